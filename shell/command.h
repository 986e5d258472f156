// A command call from the page, as the shell hands it to the program.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shell/app_handle.h"

namespace shell {

// The window that sent a command. Main thread only.
class WindowRef {
public:
    virtual ~WindowRef() = default;
    virtual std::string label() const = 0;
    // Hides or shows the window's menu bar where the platform has one there.
    virtual void set_menu_visible(bool visible) = 0;
};

// Answers one call exactly once; later answers are ignored.
class Reply {
public:
    using Sink = std::function<void(bool ok, const Json& value)>;
    explicit Reply(Sink sink) : state_(std::make_shared<State>(State{std::move(sink), false})) {}

    void resolve(const Json& value) const { send(true, value); }
    void reject(const std::string& message) const { send(false, Json(message)); }
    bool answered() const { return state_->answered; }

private:
    struct State {
        Sink sink;
        bool answered;
    };
    void send(bool ok, const Json& value) const {
        if (state_->answered) return;
        state_->answered = true;
        if (state_->sink) state_->sink(ok, value);
    }
    std::shared_ptr<State> state_;
};

struct CommandRequest {
    std::string name;
    Json args;  // always a JSON object
    AppHandle app;
    std::shared_ptr<WindowRef> window;
    Reply reply;
};

// The errors the shell words for the program's commands.
inline std::string not_found_error(const std::string& command) {
    return "command " + command + " not found";
}
inline std::string argument_error(const std::string& command, const std::string& argument,
                                  const std::string& expected) {
    return "invalid args `" + argument + "` for command `" + command + "`: expected " +
           expected;
}

// Returns true when the name was the handler's and the call has been answered.
using CommandHandler = std::function<bool(CommandRequest&)>;

}  // namespace shell
