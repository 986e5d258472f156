// Engaging and releasing the input lock on macOS.
#pragma once

#include <string>
#include <string_view>

#include "shell/app_handle.h"

namespace macos {

inline constexpr std::string_view LOCK_OK = "ok";
inline constexpr std::string_view LOCK_NO_PERMISSION = "no_permission";

// Installs the event tap and the rest of the locked state. Main thread only
// (the tap's callback runs on the calling thread's run loop). "ok" when
// locked, also when already locked; "no_permission" when the system refused
// the tap, with nothing changed.
std::string_view lock_input();

// Releases whatever the lock holds. Never fails; any thread.
void unlock_input();

// The `lock` command: runs lock_input (and, on "ok", touchbar_blank) on the
// main thread and answers what it said, or "no_permission" when the task could
// not be handed over. Waits for the main thread unless called on it.
std::string lock_command(const shell::AppHandle& app);

// The `unlock` command: unlock_input here, then touchbar_restore handed to the
// main thread without waiting. The command answers null.
void unlock_command(const shell::AppHandle& app);

// The sleep watch's handler: tells the page, releases the lock, restores the
// Touch Bar. Main thread.
extern "C" void on_workspace_will_sleep(void) noexcept;

}  // namespace macos
