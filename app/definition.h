// The application's compiled-in description of itself.
#pragma once

#include "shell/definition.h"

namespace app {

// Built once at start-up; everything in it is fixed when the program is built.
shell::Definition make_definition();

// The operations the main window's page may call.
shell::Grant main_window_grant();

}  // namespace app
