// Opening web addresses and system panes with the desktop's opener tool.
#pragma once

#include <string>
#include <string_view>

namespace app {

// True for an absolute http or https address (scheme in any case) naming a
// host, with no whitespace or control characters and no leading hyphen.
bool is_openable_url(std::string_view url);

// Starts `program`, found through the search path, with `argument` as its only
// argument and the program's standard streams; no shell is involved. Does not
// wait: a detached thread reaps the child when it ends. False when it could
// not be started.
bool spawn_detached(const char* program, const std::string& argument);

// Opens `url` with the system opener when is_openable_url() allows it; every
// failure is silent.
void open_url_internal(const std::string& url);

}  // namespace app
