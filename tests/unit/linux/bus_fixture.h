// A private message bus for one test, and ways to know that what was sent
// over it has been handled: everything here runs on the default main context,
// and waits end on a message that is known to come after the one in question.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>

namespace testing_support {

class Bus {
public:
    Bus() = default;
    ~Bus() {
        // A stopped bus is left as it is: letting it go would wait for the
        // shared connections after all.
        if (!bus_ || stopped_) return;
        g_test_dbus_down(bus_);
        g_object_unref(bus_);
    }
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    bool up() {
        bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus_);
        return g_test_dbus_get_bus_address(bus_) != nullptr;
    }
    // Ends the bus without waiting for GIO's shared connections to it to go
    // away (a program that keeps one for its lifetime never lets it go).
    void stop() {
        g_test_dbus_stop(bus_);
        stopped_ = true;
    }

    const char* address() const { return g_test_dbus_get_bus_address(bus_); }

    // A new connection of its own (not one of GIO's shared ones).
    GDBusConnection* connect() const {
        GDBusConnection* c = g_dbus_connection_new_for_address_sync(
            address(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (c) g_dbus_connection_set_exit_on_close(c, FALSE);
        return c;
    }

    static bool own(GDBusConnection* c, const char* name) {
        GVariant* reply = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "RequestName",
                                                      g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"),
                                                      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        guint32 result = 0;
        if (reply) {
            g_variant_get(reply, "(u)", &result);
            g_variant_unref(reply);
        }
        return result == 1;  // primary owner
    }

    // Runs the default main context until `done`; false if it never is
    // (the limit only guards against a hang).
    static bool run_until(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
        }
        return true;
    }

    // Once this returns, every answer the bus daemon owed `c` has been handled.
    static void settle(GDBusConnection* c) {
        round_trip(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId");
    }

    // Emits a signal from `from` and returns once `watcher` has handled it,
    // whether or not anything on `watcher` wanted it.
    static void emit_and_settle(GDBusConnection* watcher, GDBusConnection* from, const char* path,
                                const char* interface, const char* member, GVariant* parameters) {
        bool arrived = false;
        const guint marker = g_dbus_connection_signal_subscribe(
            watcher, g_dbus_connection_get_unique_name(from), "org.quorvelin.Test", "Settled", "/", nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer flag) {
                *static_cast<bool*>(flag) = true;
            },
            &arrived, nullptr);
        // The bus handles a connection's messages in order: after this
        // answer, every match rule `watcher` asked for is in place.
        settle(watcher);
        g_dbus_connection_emit_signal(from, nullptr, path, interface, member, parameters, nullptr);
        g_dbus_connection_emit_signal(from, nullptr, "/", "org.quorvelin.Test", "Settled", nullptr, nullptr);
        run_until([&] { return arrived; });
        g_dbus_connection_signal_unsubscribe(watcher, marker);
    }

private:
    static void round_trip(GDBusConnection* c, const char* to, const char* path, const char* interface,
                           const char* method) {
        bool done = false;
        g_dbus_connection_call(
            c, to, path, interface, method, nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer flag) {
                if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr))
                    g_variant_unref(reply);
                *static_cast<bool*>(flag) = true;
            },
            &done);
        run_until([&] { return done; });
    }

    GTestDBus* bus_ = nullptr;
    bool stopped_ = false;
};

}  // namespace testing_support
