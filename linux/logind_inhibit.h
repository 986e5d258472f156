// What logind would do on its own while the keyboard is being wiped: it acts
// on the power, suspend and hibernate keys from the input devices themselves,
// whatever holds the display, and it puts the machine to sleep without
// waiting for anybody. While locked the program holds two of its inhibitors
// (file descriptors from Manager.Inhibit on the system bus, which end with
// the process that holds them):
//
// - `block` for handle-power-key:handle-suspend-key:handle-hibernate-key, so
//   that a wiped key neither powers off nor suspends;
// - `delay` for sleep, so that a sleep logind announces (PrepareForSleep)
//   waits until the lock has let go of the input and closed it: a screen
//   locker started at the sleep then gets the keyboard.
//
// The lid is left to logind: a closed lid sleeps as usual (README).
#pragma once

#include <gio/gio.h>

namespace linux_lock {

inline constexpr const char* INHIBIT_KEYS = "handle-power-key:handle-suspend-key:handle-hibernate-key";
inline constexpr const char* INHIBIT_KEYS_WHY = "The keyboard is being cleaned";
inline constexpr const char* INHIBIT_SLEEP = "sleep";
inline constexpr const char* INHIBIT_SLEEP_WHY = "Quorvelin lets go of the keyboard first";

// One inhibitor, asked for without waiting for the answer.
class LogindInhibitor {
public:
    LogindInhibitor() = default;
    ~LogindInhibitor() { release(); }
    LogindInhibitor(const LogindInhibitor&) = delete;
    LogindInhibitor& operator=(const LogindInhibitor&) = delete;

    // Sends Inhibit(what, "Quorvelin", why, mode) on `bus` unless already
    // holding. A null bus, no logind there or a refusal holds nothing and
    // says nothing.
    void take(GDBusConnection* bus, const char* what, const char* why, const char* mode);
    // Closes the descriptor, at once or as soon as the answer brings it.
    void release();
    bool holding() const { return request_ != nullptr; }

private:
    struct Request;
    static void on_reply(GObject* bus, GAsyncResult* result, gpointer request);

    Request* request_ = nullptr;
};

// The lock's two inhibitors. Main thread.
class LogindInhibit {
public:
    void hold(GDBusConnection* bus) {
        keys_.take(bus, INHIBIT_KEYS, INHIBIT_KEYS_WHY, "block");
        sleep_.take(bus, INHIBIT_SLEEP, INHIBIT_SLEEP_WHY, "delay");
    }
    // Call once the display has let go: logind may sleep at once after it.
    void release() {
        keys_.release();
        sleep_.release();
    }
    bool holding() const { return keys_.holding() || sleep_.holding(); }

private:
    LogindInhibitor keys_;
    LogindInhibitor sleep_;
};

}  // namespace linux_lock
