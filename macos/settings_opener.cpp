/*
 * Copies the constant view into an owned string for `open`.
 */
#include "macos/settings_opener.h"

#include <string>

#include "shell/spawn.h"

namespace macos {

void open_accessibility_settings() { shell::spawn_detached("open", std::string(ACCESSIBILITY_PANE)); }

}  // namespace macos
