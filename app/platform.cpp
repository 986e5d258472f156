// The platform behind the commands: the macOS input lock on Apple builds, the
// X11 one elsewhere.
#include "app/commands.h"
#include "app/opener.h"
#include "diag/key_stream.h"
#ifndef __APPLE__
#include "linux/input_lock.h"
#endif

namespace app {

#ifdef __APPLE__

Platform native_platform() { return macos_platform(); }

#else

Platform native_platform() {
    Platform p;
    p.start = [] {
        diag::watch_glib_main_loop();  // keys swallowed by the filter leave once per pass
        linux_lock::start();
    };
    p.lock_input = [] { return std::string(linux_lock::lock_input()); };
    p.unlock_input = linux_lock::unlock_input;
    p.is_locked = linux_lock::is_locked;
    // No Touch Bar, and no permission to ask for: the X server grants the grab to any client.
    p.touchbar_blank = [] {};
    p.touchbar_restore = [] {};
    p.open_accessibility_settings = [] {};
    p.open_url = open_url_internal;
    p.is_diag_mode = diag::is_diag_mode;
    p.window_menu = true;
    return p;
}

#endif

}  // namespace app
