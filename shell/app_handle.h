// The program's handle to the running application: cheap to copy, usable from
// any thread. The platform shell provides the implementation behind it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/menu_model.h"

namespace shell {

using Json = nlohmann::json;

// What a platform shell offers to the program. Implementations must be safe to
// call from any thread unless a method says otherwise.
class AppRuntime {
public:
    virtual ~AppRuntime() = default;
    // Sends `event` with a JSON text payload to every listener of every window.
    // False when the event could not be queued (bad name, application gone).
    virtual bool emit(std::string_view event, std::string payload_json) = 0;
    // Runs `task` at once when called on the main thread, otherwise queues it
    // to the main loop and wakes the loop. False when the task could not be
    // handed over; it has then been dropped without running.
    virtual bool run_on_main_thread(std::function<void()> task) = 0;
    // Replaces the application menu. Main thread only. Empty string on success,
    // otherwise what went wrong.
    virtual std::string set_menu(const MenuModel& menu) = 0;
};

class AppHandle {
public:
    AppHandle() = default;
    explicit AppHandle(std::shared_ptr<AppRuntime> runtime) : runtime_(std::move(runtime)) {}

    bool emit(std::string_view event, const Json& payload) const {
        return runtime_ && runtime_->emit(event, payload.dump());
    }
    // For callers that already hold the payload as JSON text.
    bool emit_json(std::string_view event, std::string payload_json) const {
        return runtime_ && runtime_->emit(event, std::move(payload_json));
    }
    bool run_on_main_thread(std::function<void()> task) const {
        return runtime_ && runtime_->run_on_main_thread(std::move(task));
    }
    std::string set_menu(const MenuModel& menu) const {
        return runtime_ ? runtime_->set_menu(menu) : std::string("no application");
    }
    explicit operator bool() const { return static_cast<bool>(runtime_); }

private:
    std::shared_ptr<AppRuntime> runtime_;
};

}  // namespace shell
