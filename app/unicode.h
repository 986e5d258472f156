// The Unicode facts the web address check needs, asked of the platform's own
// Unicode library: GLib's on Linux, CoreFoundation's on Apple.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace app {

// Whether `c` is a control (Cc), format (Cf) or separator (Zs, Zl, Zp)
// character: one that a reader does not see as what it is.
bool is_control_format_or_separator(char32_t c);

// `utf8` (valid UTF-8) in lower case and then in normalisation form KC, the
// mapping IDNA gives a host name before its ASCII form is made (lower case,
// not case folding: "ß" and "ς" stay, as today's browsers keep them);
// nothing when the platform cannot convert it.
std::optional<std::string> lower_and_normalise(std::string_view utf8);

}  // namespace app
