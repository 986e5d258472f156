// The platform behind the commands: the macOS input lock on Apple builds, the
// Linux one (X11 or Wayland) elsewhere.
#include "app/commands.h"
#include "app/opener.h"
#include "shell/spawn.h"
#include "diag/key_stream.h"
#ifndef __APPLE__
#include "linux/input_lock.h"
#include "linux/watchdog.h"
#include "linux/x11_keyboard.h"
#endif

namespace app {

#ifdef __APPLE__

Platform native_platform() { return macos_platform(); }

#else

Platform native_platform() {
    Platform p;
    // The watcher that ends the program if its main loop stops while locked,
    // and puts back the keyboard a lock left held.
    p.prepare = [] {
        linux_lock::prepare_keyboard_restore();
        linux_lock::Watchdog::start();
    };
    p.start = [] {
        diag::watch_glib_main_loop();  // keys swallowed by the filter leave once per pass
        linux_lock::start();
    };
    p.lock_input = [] { return std::string(linux_lock::lock_input()); };
    p.unlock_input = linux_lock::unlock_input;
    p.is_locked = linux_lock::is_locked;
    // No Touch Bar. The X server grants the grab to any client; a Wayland
    // compositor may refuse, and a desktop may have a place to grant it.
    p.touchbar_blank = [] {};
    p.touchbar_restore = [] {};
    p.open_accessibility_settings = [] {
        if (auto settings = linux_lock::permission_settings())
            shell::spawn_detached(settings->program.c_str(), settings->argument);
    };
    p.open_url = open_url_internal;
    p.is_diag_mode = diag::is_diag_mode;
    p.window_menu = true;
    return p;
}

#endif

}  // namespace app
