// The way out when the program itself stops answering while locked.
//
// The X server keeps the grab of a client that is stopped, deadlocked or
// lost in an endless loop, and a Wayland compositor keeps its inhibitor and
// pointer lock: only the client's end gives the input back, and nothing
// inside the process can bring that about once its main loop has stopped (a
// thread of its own is stopped too by SIGSTOP, and a deadlock may hold what
// it needs). So a small process forked at start-up watches the main loop from
// outside: while the input is locked the loop beats at least once a second,
// and when the beats stop for `limit` the watcher kills the
// program with SIGKILL, which ends its grabs, inhibitors and pointer lock at
// once. The watcher holds nothing of the display, shares nothing with GTK,
// and ends when the program ends (it reads the end of their socket).
#pragma once

#include <sys/types.h>

#include <chrono>

namespace linux_lock {

struct WatchdogTimes {
    // The longest the main loop goes between beats while locked. It beats
    // sooner on a pass it makes for something else anyway (loop_beat.h).
    std::chrono::milliseconds beat{1000};
    // How long without a beat before the program is ended. Well above the
    // longest the loop is held up on a busy machine, and short enough that
    // the input is back within about five seconds.
    std::chrono::milliseconds limit{3000};
};

// One watcher per process. All but start() are for the thread that runs the
// main loop, and do nothing when there is no watcher.
class Watchdog {
public:
    // Forks the watcher; its pid, or -1 when it could not be started (the
    // program then runs without one and says so). Call while the process has
    // a single thread: the watcher copies the process as it is at that
    // moment, and little has been written to by then.
    static pid_t start(WatchdogTimes times = {});

    static WatchdogTimes times();

    // Whether this process runs with a watcher at all (start() was called).
    static bool in_use();
    // The running watcher, or -1 when there is none: never started, or gone
    // (its end of their socket has closed; it is the caller's to reap).
    static pid_t watcher();
    // A new watcher in place of one that has gone, with the same times;
    // forked like the first, so it copies the program as it is now. Its pid,
    // or -1.
    static pid_t restart();
    // What the watcher runs once the program has ended while locked (killed
    // by the watcher or by anything else): puts back what the lock changed
    // outside the process. Set before start().
    static void put_back_with(void (*put_back)());

    // The lock is on: from now on the main loop must beat.
    static void watch();
    static void beat();
    // The lock is off: the loop may rest.
    static void rest();
};

}  // namespace linux_lock
