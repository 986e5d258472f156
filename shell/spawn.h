// Starting a helper program (the system's opener) without waiting for it.
#pragma once

#include <string>

namespace shell {

// Starts `program`, found through the search path, with `argument` as its only
// argument and the program's standard streams; no shell is involved. Does not
// wait: a detached thread reaps the child when it ends. False when it could
// not be started.
bool spawn_detached(const char* program, const std::string& argument);

}  // namespace shell
