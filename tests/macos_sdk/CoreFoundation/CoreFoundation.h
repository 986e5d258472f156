// The CoreFoundation, CoreGraphics and IOKit names the input lock calls are
// declared once, from Apple's documented signatures, for the simulated system
// that the macOS tests drive; the syntax check reads the same declarations.
#pragma once

#include "tests/macos_standin/framework_names.h"
