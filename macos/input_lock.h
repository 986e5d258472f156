// Engaging and releasing the input lock on macOS.
#pragma once

#include <string>
#include <string_view>

#include "input/lock_answer.h"
#include "shell/app_handle.h"

namespace macos {

using input::LOCK_NO_PERMISSION;
using input::LOCK_OK;
using input::LOCK_SECURE_INPUT;

// Installs the event tap and the rest of the locked state. Main thread only
// (the tap's callback runs on the calling thread's run loop). "ok" when
// locked, also when already locked; "no_permission" when the system refused
// the tap, "secure_input" when another program holds Secure Event Input
// (which keeps keys from any tap), with nothing changed.
std::string_view lock_input();

// Releases whatever the lock holds. Never fails; any thread.
void unlock_input();

// Whether the tap is installed. Any thread.
bool is_locked();

// The system took the lock back (it is about to sleep, it turned the tap off
// for user input, another program took Secure Event Input, another app came
// to the front): the page is told with `auto-unlock`, then the lock is
// released in full and the Touch Bar restored. Main thread.
void end_lock_for_the_system() noexcept;

// From now on SIGTERM, SIGINT and SIGHUP release the lock before they end
// the process; `end` ends it (by default the signal's own action, so that
// the exit status still tells the signal).
void release_on_termination_signals(void (*end)(int) = nullptr);

// The sleep watch's handler. Main thread.
extern "C" void on_workspace_will_sleep(void) noexcept;
// The handler for another app or a system dialog coming to the front while
// locked: the lock ends for the system. Main thread.
extern "C" void on_application_resigned_active(void) noexcept;

}  // namespace macos
