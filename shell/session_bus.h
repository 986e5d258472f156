// Whether this process has a session bus to talk to.
#pragma once

namespace shell {

// True when a session bus is configured: DBUS_SESSION_BUS_ADDRESS, or the
// user bus socket in the runtime directory. Without one, connecting through
// GIO or libdbus would launch a bus of its own that outlives the process.
bool session_bus_known();

// Makes this process, and what it starts, go without a session bus: the
// address is set to one that no library connects to, so that GTK's portals,
// the accessibility bridge and the rest fail at once instead of launching a
// bus. Call before any thread starts.
void go_without_session_bus();

}  // namespace shell
