// What the process tells the desktop about itself before GTK starts.
#pragma once

#include "shell/definition.h"

namespace shell::gtk {

// Starts GTK on the display; false when it cannot be opened. The process is
// named after the application identifier, so that its windows carry it as
// their X11 class and Wayland application id and the desktop finds the
// desktop entry, name and icon of that name. Without a session bus it
// launches none, and leaves out the accessibility bridge unless the display
// names an accessibility bus.
bool open_display(const Identity& identity);

// Brings the application's windows to the front and gives them the focus,
// with the launch's startup id when there is one. Main thread, GTK running.
void present_windows(const char* startup_id);

}  // namespace shell::gtk
