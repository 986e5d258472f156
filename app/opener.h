// Opening web addresses and system panes with the desktop's opener tool.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace app {

// The address to hand to the system opener: `url` as libcurl's parser writes
// it back (an internationalised host in its ASCII form), when `url` is valid
// UTF-8 without control, format or space characters or a backslash, and
// parses to http or https (any case) with no user part, not even an empty one,
// and a well-formed host: a DNS name or an IP literal. Nothing otherwise.
std::optional<std::string> openable_url(std::string_view url);

// Starts `program`, found through the search path, with `argument` as its only
// argument and the program's standard streams; no shell is involved. Does not
// wait: a detached thread reaps the child when it ends. False when it could
// not be started.
bool spawn_detached(const char* program, const std::string& argument);

// Opens openable_url(url) with the system opener when there is one; every
// failure is silent.
void open_url_internal(const std::string& url);

}  // namespace app
