// Opening web addresses and system panes with the desktop's opener tool.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace app {

// The address to hand to the system opener: `url` as a browser reads it (the
// scheme and host in lower case, an internationalised host in its ASCII
// form, an IPv4 address in any form dotted, the scheme's own port left out,
// a path of "/" when there is none), when `url` is valid UTF-8 without
// control, format or space characters or a backslash, and is http or https
// (any case) with no user part, not even an empty one, and a well-formed
// host: a DNS name or an IP literal. Nothing otherwise.
std::optional<std::string> openable_url(std::string_view url);

// Opens openable_url(url) with the system opener when there is one; every
// failure is silent.
void open_url_internal(const std::string& url);

}  // namespace app
