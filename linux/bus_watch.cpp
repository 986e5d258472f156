#include "linux/bus_watch.h"

#include "shell/session_bus.h"

namespace linux_lock {
namespace {

// A connection of the program's own to one of the buses, kept for the life
// of the process so that a lock does not connect anew each time (GIO's
// shared connections would hand back a closed one for as long as anybody
// holds it). Main thread only.
struct Bus {
    GBusType type;
    GDBusConnection* connection = nullptr;
    bool asked = false;  // an answer is on its way
};

Bus SYSTEM{G_BUS_TYPE_SYSTEM};
Bus SESSION{G_BUS_TYPE_SESSION};
void (*ARRIVED)() = nullptr;

void arrived(GObject*, GAsyncResult* result, gpointer data) {
    auto* bus = static_cast<Bus*>(data);
    bus->asked = false;
    bus->connection = g_dbus_connection_new_for_address_finish(result, nullptr);
    if (bus->connection && ARRIVED) ARRIVED();
}

void ask(Bus& bus) {
    if (bus.connection && g_dbus_connection_is_closed(bus.connection)) g_clear_object(&bus.connection);
    if (bus.connection || bus.asked) return;
    // Without a known address GIO would launch a session bus of its own,
    // which would outlive this process.
    if (bus.type == G_BUS_TYPE_SESSION && !shell::session_bus_known()) return;
    gchar* address = g_dbus_address_get_for_bus_sync(bus.type, nullptr, nullptr);
    if (!address) return;
    bus.asked = true;
    g_dbus_connection_new_for_address(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, arrived, &bus);
    g_free(address);
}

// A bus that went away is asked for again, and is not handed out meanwhile.
GDBusConnection* get(Bus& bus) {
    ask(bus);
    return bus.connection ? G_DBUS_CONNECTION(g_object_ref(bus.connection)) : nullptr;
}

}  // namespace

void connect_buses(void (*on_arrival)()) {
    ARRIVED = on_arrival;
    ask(SYSTEM);
    ask(SESSION);
}

GDBusConnection* system_bus() { return get(SYSTEM); }
GDBusConnection* session_bus() { return get(SESSION); }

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
