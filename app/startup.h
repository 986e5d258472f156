// Process start-up: the definition, the hooks and the event loop.
#pragma once

#include <functional>
#include <string>

#include "shell/app_handle.h"
#include "shell/definition.h"

namespace app {

// Ends the process the way a failed start-up does: the message on standard
// error, exit status 101.
[[noreturn]] void panic(const std::string& message);

// Builds the definition on a thread of its own with an 8 MiB stack and waits
// for it. If building it fails, writes one line to standard error and ends the
// process with status 101.
shell::Definition build_definition_on_thread(const std::function<shell::Definition()>& make);

// Runs once on the main thread when the window exists; empty on success.
std::string setup(const shell::AppHandle& app);

// Assembles the application and runs it until it quits.
int run();

}  // namespace app
