// The macOS input lock behind the commands.
#include "app/commands.h"
#include "app/opener.h"
#include "diag/key_stream.h"
#include "macos/input_lock.h"
#include "macos/key_stream_wake.h"
#include "macos/settings_opener.h"
#include "macos/shims/shims.h"

namespace app {

Platform macos_platform() {
    Platform p;
    p.start = [] {
        capslock_enable();  // a run that ended while locked left Caps Lock dead
        macos::release_on_termination_signals();
        macos::watch_main_run_loop();  // keys the tap swallows leave once per pass
    };
    p.lock_input = [] { return std::string(macos::lock_input()); };
    p.unlock_input = macos::unlock_input;
    p.is_locked = macos::is_locked;
    p.touchbar_blank = touchbar_blank;
    p.touchbar_restore = touchbar_restore;
    p.open_accessibility_settings = macos::open_accessibility_settings;
    p.open_url = open_url_internal;
    p.is_diag_mode = diag::is_diag_mode;
    p.window_menu = false;  // the menu lives in the system's menu bar
    return p;
}

}  // namespace app
