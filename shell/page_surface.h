// The page's surface colour, "#rrggbb", read from its stylesheet when the
// program is built: what shows of a window before its page has painted.
#pragma once

#include <string_view>

namespace shell {

std::string_view page_surface_colour();

}  // namespace shell
