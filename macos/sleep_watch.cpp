// The sleep watch: a system sleep releases the lock, so that the machine never
// wakes up into a locked keyboard and trackpad.
#include "diag/key_stream.h"
#include "macos/input_lock.h"
#include "macos/shims/shims.h"

namespace macos {

// Called from the observer's block on the main queue and from the tap's
// callback: nothing may unwind out.
void end_lock_for_the_system() noexcept {
    try {
        if (const shell::AppHandle* app = diag::app()) app->emit_json("auto-unlock", "null");
    } catch (...) {
        // The page misses the event; the lock is released natively all the same.
    }
    unlock_input();
    touchbar_restore();
}

extern "C" void on_workspace_will_sleep(void) noexcept { end_lock_for_the_system(); }

// Another app in front takes the pointer back (its hiding and disassociation
// hold for the frontmost app only) and would get the held press's copy.
extern "C" void on_application_resigned_active(void) noexcept {
    if (is_locked()) end_lock_for_the_system();
}

}  // namespace macos
