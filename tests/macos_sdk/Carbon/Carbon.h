// Carbon's one name the input lock calls (IsSecureEventInputEnabled, from
// HIToolbox) is declared with the others, from Apple's documented signature,
// for the simulated system; the syntax check reads the same declaration.
#pragma once

#include "tests/macos_standin/framework_names.h"
