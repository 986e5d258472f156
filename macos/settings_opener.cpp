#include "macos/settings_opener.h"

#include <string>

#include "app/opener.h"

namespace macos {

void open_accessibility_settings() { app::spawn_detached("open", std::string(ACCESSIBILITY_PANE)); }

}  // namespace macos
