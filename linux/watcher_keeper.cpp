/*
 * Keeps a watcher process running by following its exit through a GLib child watch, which ends any
 * lock and forks a successor, and by checking again before each lock is taken.
 */
#include "linux/watcher_keeper.h"

#include <glib.h>
#include <sys/wait.h>

#include <cstdio>

#include "linux/watchdog.h"

namespace linux_lock {
namespace {

void (*LOST)() = nullptr;
GPid FOLLOWED = -1;  // the watcher whose end counts

void follow(GPid watcher);

bool replace() {
    const pid_t watcher = Watchdog::restart();
    if (watcher < 0) {
        std::fprintf(stderr, "no watcher could be started\n");
        return false;
    }
    follow(watcher);
    return true;
}

// GLib has reaped it by now.
void ended(GPid watcher, gint status, gpointer) {
    // One already replaced (its end seen before this came) changes nothing.
    if (watcher != FOLLOWED) return;
    FOLLOWED = -1;
    if (WIFSIGNALED(status))
        std::fprintf(stderr, "the watcher was ended by signal %d: starting another\n", WTERMSIG(status));
    else
        std::fprintf(stderr, "the watcher ended: starting another\n");
    // Must come before replace(): a new watcher starts out not watching, so a lock left standing
    // would go unguarded.
    if (LOST) LOST();
    // If this fails, the next attempt comes when a lock asks watcher_ready().
    replace();
}

void follow(GPid watcher) {
    FOLLOWED = watcher;
    g_child_watch_add(watcher, ended, nullptr);
}

}  // namespace

void keep_watcher(void (*lost)()) {
    LOST = lost;
    const pid_t watcher = Watchdog::watcher();
    // The second test avoids adding two child watches for one pid.
    if (watcher > 0 && watcher != FOLLOWED) follow(watcher);
}

bool watcher_ready() {
    if (!Watchdog::in_use()) return true;
    if (Watchdog::watcher() > 0) return true;
    if (replace()) return true;
    std::fprintf(stderr, "the input is not locked without a watcher\n");
    return false;
}

}  // namespace linux_lock
