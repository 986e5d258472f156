/*
 * Looks for a session bus in the environment first, then for its socket, and can switch it off
 * through the same variable.
 */
#include "shell/session_bus.h"

#include <glib.h>

namespace shell {
namespace {

constexpr const char* kNoBus = "disabled:";

}  // namespace

bool session_bus_known() {
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    // A non-empty address decides alone; the socket is not checked.
    if (address && *address) return g_strcmp0(address, kNoBus) != 0;
    gchar* socket = g_build_filename(g_get_user_runtime_dir(), "bus", nullptr);
    const bool exists = g_file_test(socket, G_FILE_TEST_EXISTS);
    g_free(socket);
    return exists;
}

void go_without_session_bus() { g_setenv("DBUS_SESSION_BUS_ADDRESS", kNoBus, TRUE); }

}  // namespace shell
