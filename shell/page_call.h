// What every platform shell does with a message from a window's page, apart
// from reading it out of the web view and running the window's own
// operations: the bridge script for the window, the checks, the built-in
// operations that are not about the window, and the hand-over of commands to
// the program.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/app_handle.h"
#include "shell/command.h"
#include "shell/definition.h"

namespace shell {

// A new random token for the bridge (32 hexadecimal digits).
std::string new_bridge_token();

// The bridge script for the window `label`, with `token`.
std::string bridge_source(std::string_view token, std::string_view label);

// A built-in operation's result: a JSON value, or an error message.
using BuiltinResult = std::variant<Json, std::string>;

// The window a message came from, as the shell sees it.
struct PageWindow {
    std::shared_ptr<WindowRef> ref;
    // The window's own operations ("window:*", "webview:size", ...). Main thread.
    std::function<BuiltinResult(std::string_view op, const Json& args)> perform;
    // Sends a reply text (reply_ok/reply_error) for call `id` to this window's
    // page. Main thread; does nothing once the window is gone.
    std::function<void(long long id, const std::string& reply_json)> answer;
};

// What the shell offers every window.
struct PageContext {
    const Definition* definition;
    std::string_view token;
    const CommandHandler* commands;
    AppHandle app;
    std::vector<std::string> window_labels;
    // The shell's listener numbers (event:listen).
    std::function<long long()> next_listener;
    // The web view library's version, "major.minor.micro".
    std::string shell_version;
};

// Handles one message text from the page of `window`, which the shell has
// checked comes from the application's own page: malformed and refused calls
// are answered with their error, built-ins are checked against the grant and
// performed, and commands go to the program, whose answer may come later and
// from any thread (it is then handed to the main thread).
void handle_page_message(std::string_view text, const PageContext& context, const PageWindow& window);

}  // namespace shell
