// Punycode (RFC 3492): the ASCII form of an internationalised host name's
// labels.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace app {

// The Punycode encoding of `label` (code points, not yet prefixed with
// "xn--"); nothing when a code point is not a Unicode scalar value or the
// encoding would overflow.
std::optional<std::string> punycode_encode(std::u32string_view label);

}  // namespace app
