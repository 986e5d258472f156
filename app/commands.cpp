/*
 * Turns the page's named commands into calls on a Platform and answers them through the request's
 * reply. Locking happens in a main-thread task while the caller waits for its outcome; unlocking
 * releases the input directly and only posts the Touch Bar restore. Page and run events reuse that
 * unlock path, but first ask is_locked, so they release nothing when no lock is held.
 */
#include "app/commands.h"

#include <future>
#include <memory>
#include <string_view>

#include "input/lock_answer.h"

namespace app {
namespace {

using shell::CommandRequest;
using shell::Json;

// The result points into request.args, so it must not outlive the request. On null the reply has
// already been rejected, and the caller must return without answering again.
const Json* argument(CommandRequest& request, const char* name, bool (Json::*is_type)() const noexcept,
                     const char* expected) {
    auto it = request.args.find(name);
    if (it != request.args.end() && ((*it).*is_type)()) return &*it;
    request.reply.reject(shell::argument_error(request.name, name, expected));
    return nullptr;
}

}  // namespace

// The lock task runs on the main thread, which owns the lock's resources; the
// command waits for its one answer. A task that never ran counts as refused.
std::string lock_command(const Platform& platform, const shell::AppHandle& app) {
    auto answer = std::make_shared<std::promise<std::string>>();
    std::future<std::string> result = answer->get_future();
    app.run_on_main_thread([answer, platform] {
        std::string outcome = platform.lock_input();
        // Blanking waits for a successful lock, so a refused one leaves the Touch Bar as it was.
        if (outcome == input::LOCK_OK) platform.touchbar_blank();
        answer->set_value(std::move(outcome));
    });
    answer.reset();  // only the task may still answer now
    try {
        // A task destroyed without running takes the last promise with it, and get() then throws
        // broken_promise instead of waiting forever.
        return result.get();
    } catch (const std::future_error&) {
        return std::string(input::LOCK_NO_PERMISSION);
    }
}

void unlock_command(const Platform& platform, const shell::AppHandle& app) {
    platform.unlock_input();
    // Captures a copy of the one function it needs, since the task may run after this call has
    // returned and platform is gone.
    app.run_on_main_thread([restore = platform.touchbar_restore] { restore(); });
}

void page_event_handler(const Platform& platform, const shell::AppHandle& app, shell::PageEvent event) {
    if (!platform.is_locked()) return;
    if (event == shell::PageEvent::Unresponsive) app.emit("auto-unlock", nullptr);
    unlock_command(platform, app);
}

void run_event_handler(const Platform& platform, const shell::AppHandle& app, shell::RunEvent event) {
    const bool ending = event == shell::RunEvent::ExitRequested || event == shell::RunEvent::Exit;
    if (ending && platform.is_locked()) unlock_command(platform, app);
}

shell::CommandHandler make_dispatcher(Platform platform) {
    return [platform = std::move(platform)](CommandRequest& request) -> bool {
        const std::string& name = request.name;
        if (name == "lock") {
            request.reply.resolve(lock_command(platform, request.app));
        } else if (name == "unlock") {
            unlock_command(platform, request.app);
            request.reply.resolve(nullptr);
        } else if (name == "is_diag_mode") {
            request.reply.resolve(platform.is_diag_mode());
        } else if (name == "set_menu_visible") {
            const Json* visible = argument(request, "visible", &Json::is_boolean, "a boolean");
            // Still true after a rejection: the name was recognised and its reply is used up.
            if (!visible) return true;
            if (platform.window_menu && request.window) request.window->set_menu_visible(visible->get<bool>());
            request.reply.resolve(nullptr);
        } else if (name == "open_url") {
            const Json* url = argument(request, "url", &Json::is_string, "a string");
            if (!url) return true;
            platform.open_url(url->get<std::string>());
            request.reply.resolve(nullptr);
        } else if (name == "open_accessibility_settings") {
            platform.open_accessibility_settings();
            request.reply.resolve(nullptr);
        } else {
            // The reply is untouched here, so the shell can still answer it.
            return false;
        }
        return true;
    };
}

}  // namespace app
