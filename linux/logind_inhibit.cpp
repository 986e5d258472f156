#include "linux/logind_inhibit.h"

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "linux/bus_watch.h"

namespace linux_lock {

// Shared by the inhibitor and the pending call: whichever of release and the
// answer comes second closes the descriptor and frees it.
struct LogindInhibitor::Request {
    std::string what;
    bool answered = false;
    bool released = false;
    int fd = -1;
};

void LogindInhibitor::take(GDBusConnection* bus, const char* what, const char* why, const char* mode) {
    if (holding() || !bus) return;
    request_ = new Request{what};
    g_dbus_connection_call_with_unix_fd_list(bus, LOGIN_NAME, LOGIN_PATH, LOGIN_MANAGER, "Inhibit",
                                             g_variant_new("(ssss)", what, INHIBIT_APP, why, mode),
                                             G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr,
                                             nullptr, &LogindInhibitor::on_reply, request_);
}

void LogindInhibitor::release() {
    Request* request = request_;
    request_ = nullptr;
    if (!request) return;
    if (!request->answered) {
        // The answer closes what it brings.
        request->released = true;
        return;
    }
    if (request->fd >= 0) close(request->fd);
    delete request;
}

namespace {

// Quiet when there is no logind to ask (a container, a test's bus) or the
// call went with a connection that closed; anything else is worth a line.
bool worth_saying(const GError* error) {
    return !g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) &&
           !g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) &&
           !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED);
}

}  // namespace

void LogindInhibitor::on_reply(GObject* bus, GAsyncResult* result, gpointer data) {
    auto* request = static_cast<Request*>(data);
    GUnixFDList* fds = nullptr;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(bus), &fds, result, &error);
    if (!reply) {
        if (worth_saying(error)) {
            g_dbus_error_strip_remote_error(error);
            std::fprintf(stderr, "logind did not inhibit %s: %s\n", request->what.c_str(), error->message);
        }
        g_error_free(error);
    }
    int fd = -1;
    if (reply && fds) {
        gint index = -1;
        g_variant_get(reply, "(h)", &index);
        gint count = 0;
        gint* owned = g_unix_fd_list_steal_fds(fds, &count);
        for (gint i = 0; i < count; ++i) {
            if (i == index)
                fd = owned[i];
            else
                close(owned[i]);
        }
        g_free(owned);
    }
    if (reply) g_variant_unref(reply);
    if (fds) g_object_unref(fds);

    if (request->released) {
        if (fd >= 0) close(fd);
        delete request;
        return;
    }
    // Still wanted: the descriptor stays with the request until release.
    request->fd = fd;
    request->answered = true;
}

}  // namespace linux_lock
