// The commands the page may call, and the dispatcher that answers them.
#pragma once

#include <functional>
#include <string>

#include "shell/builder.h"
#include "shell/command.h"

namespace app {

// What the commands reach on the platform: the input lock and its companions.
struct Platform {
    // Runs first, while the process still has a single thread; may be empty.
    std::function<void()> prepare;
    // Gets ready for the first lock without waiting; may be empty.
    std::function<void()> start;
    std::function<std::string()> lock_input;  // "ok" or "no_permission"
    std::function<void()> unlock_input;
    std::function<bool()> is_locked;
    std::function<void()> touchbar_blank;
    std::function<void()> touchbar_restore;
    std::function<void()> open_accessibility_settings;
    std::function<void(const std::string&)> open_url;
    std::function<bool()> is_diag_mode;
    // Whether set_menu_visible acts on the sender's window (it does not where
    // the menu lives in the system's menu bar).
    bool window_menu = true;
};

// The platform this program is built for.
Platform native_platform();

// The macOS input lock as a platform (built everywhere: off Apple it runs on
// the simulated macOS that its tests drive).
Platform macos_platform();

// The `lock` command's steps: the lock task runs on the main thread (at once
// when called there) and the command waits for its one answer; a task that
// could not be handed over counts as "no_permission".
std::string lock_command(const Platform& platform, const shell::AppHandle& app);

// The `unlock` command's steps: release here, restore the Touch Bar on the
// main thread without waiting.
void unlock_command(const Platform& platform, const shell::AppHandle& app);

// When the page is lost or stops answering while the lock is on, nobody is
// left to end the lock: it is released here. A page that may answer again is
// told with `auto-unlock`, as after a sleep, so that it leaves its locked view.
void page_event_handler(const Platform& platform, const shell::AppHandle& app, shell::PageEvent event);

// The program is asked to end (the Quit item, log out, restart, shut down)
// or is ending: the lock never outlives it, and the system must be let end it.
void run_event_handler(const Platform& platform, const shell::AppHandle& app, shell::RunEvent event);

// Answers lock, unlock, is_diag_mode, set_menu_visible, open_url and
// open_accessibility_settings; any other name is left to the shell.
shell::CommandHandler make_dispatcher(Platform platform);

}  // namespace app
