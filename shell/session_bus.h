// Whether this process has a session bus to talk to.
#pragma once

namespace shell {

// True when a session bus is configured: DBUS_SESSION_BUS_ADDRESS, or the
// user bus socket in the runtime directory. Without one, connecting through
// GIO or libdbus would launch a bus of its own that outlives the process.
bool session_bus_known();

}  // namespace shell
