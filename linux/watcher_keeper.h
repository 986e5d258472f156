// Never a lock without its watcher (watchdog.h). A watcher that ends while
// the program runs (killed, or out of memory) is noticed from the main loop:
// it is reaped, a lock under way ends as one that ended by itself (the input
// given back while nothing watches it), and a new watcher is started. A lock
// about to be taken checks that a watcher runs, and starts one first if the
// last has gone. Main thread only.
#pragma once

namespace linux_lock {

// Follows the running watcher from now on; `lost` runs when it has ended,
// before the new one starts.
void keep_watcher(void (*lost)());

// Whether a lock may be taken: a watcher runs (started anew here if the last
// has gone), or this process runs without a watchdog at all. False, and a
// line on stderr, when none can be started.
bool watcher_ready();

}  // namespace linux_lock
