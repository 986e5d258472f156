// Assembling and running the application on the platform's web-view shell.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/app_handle.h"
#include "shell/command.h"
#include "shell/definition.h"

namespace shell {

// Called once, on the main thread, after the windows exist. Returns an empty
// string for success, otherwise the error that ends start-up.
using SetupHook = std::function<std::string(const AppHandle&)>;
using MenuEventHandler = std::function<void(const AppHandle&, std::string_view id)>;
enum class RunEvent { Ready, ExitRequested, Exit, Other };
using RunEventHandler = std::function<void(const AppHandle&, RunEvent)>;
// What can befall a window's page: its web process ended (crashed, killed,
// out of memory; the shell then loads the page anew), or it has stopped
// answering for longer than the shell lets it. Main thread.
enum class PageEvent { Gone, Unresponsive };
using PageEventHandler = std::function<void(const AppHandle&, PageEvent)>;

class App {
public:
    virtual ~App() = default;
    virtual AppHandle handle() const = 0;
    // Runs the event loop on the calling (main) thread until the application
    // quits; returns the process's exit status.
    virtual int run(RunEventHandler on_event) = 0;
};

class Builder {
public:
    Builder& invoke_handler(CommandHandler handler) {
        commands_ = std::move(handler);
        return *this;
    }
    Builder& setup(SetupHook hook) {
        setup_ = std::move(hook);
        return *this;
    }
    Builder& on_menu_event(MenuEventHandler handler) {
        menu_events_.push_back(std::move(handler));
        return *this;
    }
    Builder& on_page_event(PageEventHandler handler) {
        page_events_.push_back(std::move(handler));
        return *this;
    }
    // Builds the application on the platform shell: nothing, with `error` set,
    // when that fails.
    std::unique_ptr<App> build(Definition definition, std::string& error);

private:
    // The defaults handle no command and set nothing up.
    CommandHandler commands_ = [](CommandRequest&) { return false; };
    SetupHook setup_ = [](const AppHandle&) { return std::string(); };
    std::vector<MenuEventHandler> menu_events_;
    std::vector<PageEventHandler> page_events_;
};

}  // namespace shell
