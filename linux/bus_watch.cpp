#include "linux/bus_watch.h"

#include <cstdlib>

namespace linux_lock {
namespace {

GDBusConnection* connect(GBusType type) {
    GDBusConnection* bus = g_bus_get_sync(type, nullptr, nullptr);
    // GIO ends the process when a bus it handed out goes away; a lock must
    // not die with a bus.
    if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
    return bus;
}

bool session_bus_known() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    gchar* socket = g_build_filename(g_get_user_runtime_dir(), "bus", nullptr);
    const bool exists = g_file_test(socket, G_FILE_TEST_EXISTS);
    g_free(socket);
    return exists;
}

// Kept for the life of the process, like GIO's own shared connections, so
// that a lock does not connect anew each time. A bus that went away is
// connected to again at the next lock. Main thread only.
GDBusConnection* shared(GBusType type, GDBusConnection*& kept) {
    if (kept && g_dbus_connection_is_closed(kept)) g_clear_object(&kept);
    if (!kept) kept = connect(type);
    return kept ? G_DBUS_CONNECTION(g_object_ref(kept)) : nullptr;
}

GDBusConnection* SYSTEM_BUS = nullptr;
GDBusConnection* SESSION_BUS = nullptr;

}  // namespace

GDBusConnection* system_bus() { return shared(G_BUS_TYPE_SYSTEM, SYSTEM_BUS); }

// Without a known address GIO would launch a bus of its own, which would
// outlive this process.
GDBusConnection* session_bus() { return session_bus_known() ? shared(G_BUS_TYPE_SESSION, SESSION_BUS) : nullptr; }

void SleepWatch::install(GDBusConnection* bus, Callback callback) {
    if (watching() || !bus) return;
    bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
    callback_ = callback;
    // The sender is named so that nobody but logind can end a lock this way.
    subscription_ = g_dbus_connection_signal_subscribe(bus_, LOGIN_NAME, LOGIN_MANAGER, "PrepareForSleep",
                                                       LOGIN_PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                       &SleepWatch::on_signal, this, nullptr);
}

void SleepWatch::uninstall() {
    if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    subscription_ = 0;
    callback_ = nullptr;
    g_clear_object(&bus_);
}

void SleepWatch::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer self) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    gboolean going_to_sleep = FALSE;
    g_variant_get(parameters, "(b)", &going_to_sleep);
    // `false` announces the wake-up, when the lock is long gone.
    if (!going_to_sleep) return;
    const Callback callback = static_cast<SleepWatch*>(self)->callback_;
    if (callback) callback();
}

// Shared by the inhibitor and the pending call: whichever of release and the
// answer to Inhibit comes second sends UnInhibit and frees it.
struct IdleInhibit::Request {
    GDBusConnection* bus;
    bool answered = false;
    bool released = false;
    bool has_cookie = false;
    std::uint32_t cookie = 0;
};

void IdleInhibit::hold(GDBusConnection* bus) {
    if (holding() || !bus) return;
    request_ = new Request{G_DBUS_CONNECTION(g_object_ref(bus))};
    g_dbus_connection_call(bus, SCREENSAVER_NAME, SCREENSAVER_PATH, SCREENSAVER_NAME, "Inhibit",
                           g_variant_new("(ss)", INHIBIT_APP, INHIBIT_REASON), G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &IdleInhibit::on_reply, request_);
}

void IdleInhibit::release() {
    Request* request = request_;
    request_ = nullptr;
    if (!request) return;
    if (!request->answered) {
        request->released = true;
        return;
    }
    if (request->has_cookie) uninhibit(request->bus, request->cookie);
    g_object_unref(request->bus);
    delete request;
}

void IdleInhibit::on_reply(GObject* bus, GAsyncResult* result, gpointer data) {
    auto* request = static_cast<Request*>(data);
    request->answered = true;
    if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr)) {
        g_variant_get(reply, "(u)", &request->cookie);
        request->has_cookie = true;
        g_variant_unref(reply);
    }
    if (!request->released) return;
    if (request->has_cookie) uninhibit(request->bus, request->cookie);
    g_object_unref(request->bus);
    delete request;
}

// The pending answer keeps the connection alive until the call has gone out;
// without one, a connection dropped right after would take the call with it.
void IdleInhibit::uninhibit(GDBusConnection* bus, std::uint32_t cookie) {
    g_dbus_connection_call(
        bus, SCREENSAVER_NAME, SCREENSAVER_PATH, SCREENSAVER_NAME, "UnInhibit", g_variant_new("(u)", cookie),
        nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr))
                g_variant_unref(reply);
        },
        nullptr);
}

}  // namespace linux_lock
