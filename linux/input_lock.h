// Engaging and releasing the input lock on a Linux desktop, X11 or Wayland.
//
// While locked, the main window holds the keyboard and the pointer (on X11 an
// active grab of the X server; on Wayland the window full screen and focused,
// the compositor's shortcuts inhibited for it and the pointer locked on it:
// display_hold.h), the filter of event_filter.h sits in front of GTK, the
// pointer is invisible and held, the screen saver and the desktop's idle
// blanking are held off, logind leaves the power and sleep keys alone, and a
// sleep announced by logind releases the lock, which logind waits for
// (logind_inhibit.h). A watcher beside the program ends it if its main loop
// stops, and no lock is taken without one (watcher_keeper.h).
// Everything the lock holds lives in the connection to the display, so a
// process that dies leaves nothing behind.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "input/held_press.h"
#include "input/lock_answer.h"

namespace linux_lock {

using input::LOCK_NO_PERMISSION;
using input::LOCK_OK;

// The title of the window that takes the grab; when no visible window has it,
// the first visible top-level window does.
inline constexpr std::string_view MAIN_WINDOW_TITLE = "Quorvelin";

// The press being tracked: input::PRESS_IDLE, PRESS_HELD or PRESS_DELIVERED.
extern std::atomic<std::uint8_t> PRESS_STATE;
// The button (0 left, 1 right) of the press that last went from idle to held.
extern std::atomic<std::uint8_t> PRESS_BTN;
// Raised just before the copy of a held press is put back into GDK's queue.
extern std::atomic<bool> SYNTHETIC_FLAG;
// True while the filter is in force.
extern std::atomic<bool> FILTERING;

// The held-press rule over the statics above.
input::HeldPress& press_rule();

// Connects to the buses the lock uses (logind's sleep announcements, the
// desktop's idle inhibitor) ahead of the first lock, without waiting. GTK's
// main thread.
void start();

// Takes the hold on the display and the rest of the locked state. GTK's main thread. "ok"
// when locked, also when already locked; "no_permission" when the lock cannot
// be had (not an X11 display, the X server of a Wayland session, no mapped
// window, or another client holds a grab), with nothing changed. While
// locked, a window that another client hides is shown again and the grab,
// which the X server ended with it, is taken again.
std::string_view lock_input();

// Releases whatever the lock holds. Never fails, and does nothing when
// nothing is held. The release itself runs on GTK's main thread: called from
// another thread, it is handed over and this returns at once.
void unlock_input();

// Whether the lock is on. GTK's main thread.
bool is_locked();

// The sleep watch's handler: tells the page (`auto-unlock`), then releases
// the lock. GTK's main thread.
void on_prepare_for_sleep();

// The desktop's own place where the lock's permission is granted, as a
// program to start with one argument: GNOME Settings' application permissions
// (where "inhibit shortcuts" is granted) in a GNOME Wayland session that has
// it installed. None elsewhere: an X server grants a grab to any client, and
// other compositors have no such place. GTK's main thread.
struct SettingsCommand {
    std::string program;
    std::string argument;
};
std::optional<SettingsCommand> permission_settings();

}  // namespace linux_lock
