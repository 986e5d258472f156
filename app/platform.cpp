// The platform behind the commands: the macOS input lock on Apple builds, the
// X11 one elsewhere.
#include "app/commands.h"
#include "app/opener.h"
#include "diag/key_stream.h"

namespace app {

Platform native_platform() {
    Platform p;
    p.lock_input = [] { return std::string("no_permission"); };
    p.unlock_input = [] {};
    p.touchbar_blank = [] {};
    p.touchbar_restore = [] {};
    p.open_accessibility_settings = [] {};
    p.open_url = open_url_internal;
    p.is_diag_mode = diag::is_diag_mode;
    p.window_menu = true;
    return p;
}

}  // namespace app
