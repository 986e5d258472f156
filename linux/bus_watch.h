// The lock's two D-Bus companions: the sleep watch on logind's
// `PrepareForSleep` (system bus) and the desktop's idle inhibitor
// (org.freedesktop.ScreenSaver on the session bus). Both live on the calling
// thread's default main context and never wait for the bus.
#pragma once

#include <gio/gio.h>

#include <cstdint>

namespace linux_lock {

inline constexpr const char* LOGIN_NAME = "org.freedesktop.login1";
inline constexpr const char* LOGIN_PATH = "/org/freedesktop/login1";
inline constexpr const char* LOGIN_MANAGER = "org.freedesktop.login1.Manager";
inline constexpr const char* SCREENSAVER_NAME = "org.freedesktop.ScreenSaver";
inline constexpr const char* SCREENSAVER_PATH = "/org/freedesktop/ScreenSaver";
inline constexpr const char* INHIBIT_APP = "Quorvelin";
inline constexpr const char* INHIBIT_REASON = "Quorvelin is active";

// Asks for the system bus (DBUS_SYSTEM_BUS_ADDRESS, else the standard socket)
// and the session bus (only where one is known: none is ever started)
// without waiting for them; `on_arrival` runs on the main context each time
// one of them is there, also when one that went away comes back. Main thread.
void connect_buses(void (*on_arrival)());
// A new reference to the bus's connection once it is there, else null (and a
// connection that has gone away is asked for again). Main thread.
GDBusConnection* system_bus();
GDBusConnection* session_bus();

// Calls back when logind announces that the system is about to sleep
// (`PrepareForSleep` with true, sent by the owner of org.freedesktop.login1).
class SleepWatch {
public:
    using Callback = void (*)();

    SleepWatch() = default;
    ~SleepWatch() { uninstall(); }
    SleepWatch(const SleepWatch&) = delete;
    SleepWatch& operator=(const SleepWatch&) = delete;

    // Watches `bus` (a reference is kept) unless already watching; a second
    // install keeps the first callback. A null bus watches nothing.
    void install(GDBusConnection* bus, Callback callback);
    // Stops watching; may be called from within the callback.
    void uninstall();
    bool watching() const { return subscription_ != 0; }

private:
    static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer self);

    GDBusConnection* bus_ = nullptr;
    guint subscription_ = 0;
    Callback callback_ = nullptr;
};

// Asks the desktop to hold off idle blanking and the screen saver until released.
class IdleInhibit {
public:
    IdleInhibit() = default;
    ~IdleInhibit() { release(); }
    IdleInhibit(const IdleInhibit&) = delete;
    IdleInhibit& operator=(const IdleInhibit&) = delete;

    // Sends Inhibit on `bus` unless already holding; a null bus or no such
    // service holds nothing (and reports nothing).
    void hold(GDBusConnection* bus);
    // Sends UnInhibit for the cookie, at once or as soon as the answer to
    // Inhibit arrives.
    void release();
    bool holding() const { return request_ != nullptr; }

private:
    struct Request;
    static void on_reply(GObject* bus, GAsyncResult* result, gpointer request);
    static void uninhibit(GDBusConnection* bus, std::uint32_t cookie);

    Request* request_ = nullptr;
};

}  // namespace linux_lock
