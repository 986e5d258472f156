/*
 * Runs the command dispatcher and the page event handler against a recording platform, a fake
 * runtime and a fake window, then checks the answers, the platform calls in order and the emitted
 * events. The Dispatcher fixture holds the shared state: platform() builds callbacks that append
 * to `calls`, and call() sends one request and catches its reply. DispatcherTable and PageEvents
 * add parameters to that fixture for the tables of cases. A test sets the fixture's fields first
 * and makes its call after that.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "shell/command.h"
#include "tests/support/fake_app.h"

namespace {

using shell::Json;
using testing_support::FakeRuntime;

// Keeps the values in the order they came, so a test can tell one call from two, and hiding from
// showing.
struct FakeWindow : shell::WindowRef {
    std::vector<bool> menu_visible;
    std::string label() const override { return "main"; }
    void set_menu_visible(bool visible) override { menu_visible.push_back(visible); }
};

struct Answer {
    bool ok;
    Json value;
};

class Dispatcher : public testing::Test {
protected:
    std::vector<std::string> calls;
    // What lock_input returns. With "ok" the touch bar is blanked next; with "no_permission" it is
    // not.
    std::string lock_answer = "ok";
    bool diag = false;
    std::shared_ptr<FakeRuntime> runtime = std::make_shared<FakeRuntime>();
    std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
    // Copied into the Platform when platform() runs, while `locked` and `diag` are read through
    // callbacks. As call() builds a new Platform each time, a change counts from the next call on.
    bool window_menu = true;
    bool locked = false;

    // The callbacks capture `this`, so the returned Platform must not be used after the fixture is
    // gone.
    app::Platform platform() {
        app::Platform p;
        p.lock_input = [this] {
            calls.push_back("lock_input");
            return lock_answer;
        };
        p.unlock_input = [this] { calls.push_back("unlock_input"); };
        p.is_locked = [this] { return locked; };
        p.touchbar_blank = [this] { calls.push_back("touchbar_blank"); };
        p.touchbar_restore = [this] { calls.push_back("touchbar_restore"); };
        p.open_accessibility_settings = [this] { calls.push_back("open_accessibility_settings"); };
        p.open_url = [this](const std::string& url) { calls.push_back("open_url " + url); };
        p.is_diag_mode = [this] { return diag; };
        p.window_menu = window_menu;
        return p;
    }

    // Returns whether the dispatcher took the call, and the answer it gave.
    std::pair<bool, std::optional<Answer>> call(const std::string& name, Json args = Json::object()) {
        std::optional<Answer> answer;
        // The callback writes to the local `answer` by reference, so the dispatcher has to reply
        // before call() returns. `answer` stays empty when no reply comes.
        shell::Reply reply([&](bool ok, const Json& value) { answer = Answer{ok, value}; });
        shell::CommandRequest request{name, std::move(args), shell::AppHandle(runtime), window, reply};
        bool handled = app::make_dispatcher(platform())(request);
        return {handled, answer};
    }
};

struct Case {
    const char* name;
    Json args;
    bool ok;
    Json value;                       // the answer, or a fragment of the error
    std::vector<std::string> calls;   // what reached the platform, in order
};

class DispatcherTable : public Dispatcher, public testing::WithParamInterface<Case> {};

TEST_P(DispatcherTable, AnswersEachCommand) {
    const Case& c = GetParam();
    auto [handled, answer] = call(c.name, c.args);
    EXPECT_TRUE(handled);
    // Stops the test here, since the lines below read through the optional.
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->ok, c.ok);
    if (c.ok) {
        EXPECT_EQ(answer->value, c.value);
    } else {
        // An error is a JSON string, matched by content and not as a whole: its wording may change
        // as long as it holds the fragment and the command's name.
        std::string error = answer->value.get<std::string>();
        EXPECT_NE(error.find(c.value.get<std::string>()), std::string::npos) << error;
        EXPECT_NE(error.find(c.name), std::string::npos) << error;
    }
    EXPECT_EQ(calls, c.calls);
}

// Arguments are not converted: the string "true" and the number 1 are both refused where a boolean
// is wanted. For open_url the dispatcher asks only for a string, so even a file: address reaches
// the platform unchanged. An expected nullptr is the JSON null that commands without a result
// answer with.
INSTANTIATE_TEST_SUITE_P(
    Commands, DispatcherTable,
    testing::Values(
        Case{"lock", Json::object(), true, "ok", {"lock_input", "touchbar_blank"}},
        Case{"unlock", Json::object(), true, nullptr, {"unlock_input", "touchbar_restore"}},
        Case{"is_diag_mode", Json::object(), true, false, {}},
        Case{"set_menu_visible", {{"visible", true}}, true, nullptr, {}},
        Case{"set_menu_visible", Json::object(), false, "visible", {}},
        Case{"set_menu_visible", {{"visible", "true"}}, false, "visible", {}},
        Case{"set_menu_visible", {{"visible", 1}}, false, "visible", {}},
        Case{"open_url", {{"url", "https://example.com/x"}}, true, nullptr, {"open_url https://example.com/x"}},
        Case{"open_url", {{"url", "file:///etc/passwd"}}, true, nullptr, {"open_url file:///etc/passwd"}},
        Case{"open_url", Json::object(), false, "url", {}},
        Case{"open_url", {{"url", nullptr}}, false, "url", {}},
        Case{"open_url", {{"url", Json::array({"https://a.b"})}}, false, "url", {}},
        Case{"open_accessibility_settings", Json::object(), true, nullptr, {"open_accessibility_settings"}},
        // arguments a command does not take are ignored
        Case{"lock", {{"force", true}}, true, "ok", {"lock_input", "touchbar_blank"}}));

TEST_F(Dispatcher, LeavesUnknownAndWrongCaseNamesToTheShell) {
    // Names match exactly: other case, a trailing space or a hyphen for the underscore makes an
    // unknown command. "lock_input" names a platform callback, not a command. An unhandled call
    // must leave the reply unused, so that the shell can still answer it.
    for (const char* name : {"Lock", "LOCK", "unlock ", "lock_input", "", "open-url"}) {
        auto [handled, answer] = call(name);
        EXPECT_FALSE(handled) << name;
        EXPECT_FALSE(answer.has_value()) << name;
    }
    EXPECT_TRUE(calls.empty());
}

TEST_F(Dispatcher, RefusedLockDoesNotBlankTheTouchBar) {
    lock_answer = "no_permission";
    auto [handled, answer] = call("lock");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->value, "no_permission");
    EXPECT_EQ(calls, std::vector<std::string>{"lock_input"});
}

TEST_F(Dispatcher, LockWhileLockedBlanksAgain) {
    call("lock");
    call("lock");
    // `locked` stays false through both calls, as the fake lock_input does not set it. What shows
    // here is that the second lock goes through the same two steps as the first.
    EXPECT_EQ(calls, (std::vector<std::string>{"lock_input", "touchbar_blank", "lock_input", "touchbar_blank"}));
}

TEST_F(Dispatcher, LockTaskNotHandedOverAnswersNoPermission) {
    runtime->set_main_thread(FakeRuntime::MainThread::refuse);
    auto [handled, answer] = call("lock");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->value, "no_permission");
    // The lock runs as a main-thread task. When the runtime does not take the task, no platform
    // callback is reached, and the caller still gets an answer.
    EXPECT_TRUE(calls.empty());
}

TEST_F(Dispatcher, UnlockStillAnswersWhenTheTouchBarTaskIsRefused) {
    runtime->set_main_thread(FakeRuntime::MainThread::refuse);
    auto [handled, answer] = call("unlock");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->value, nullptr);
    // unlock_input runs although tasks are refused, so input is released without the main thread's
    // help. Only touchbar_restore is lost.
    EXPECT_EQ(calls, std::vector<std::string>{"unlock_input"});
}

TEST_F(Dispatcher, LockFromAnotherThreadWaitsForTheMainThread) {
    // The runtime queues instead of running at once: the command must block
    // until the "main thread" runs the task.
    runtime->set_main_thread(FakeRuntime::MainThread::queue);
    std::optional<Answer> answer;
    std::thread caller([&] { answer = call("lock").second; });
    // Waits until the task is queued; otherwise the empty answer below could just mean that the
    // thread had not started yet.
    ASSERT_TRUE(runtime->wait_for_queued(1));
    EXPECT_FALSE(answer.has_value());
    // One queued task is enough to let the caller go on.
    EXPECT_EQ(runtime->run_queued(), 1);
    // The join puts the thread's write to `answer` before the reads below.
    caller.join();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->value, "ok");
}

TEST_F(Dispatcher, DiagModeComesFromThePlatformAtEachCall) {
    EXPECT_EQ(call("is_diag_mode").second->value, false);
    diag = true;
    EXPECT_EQ(call("is_diag_mode").second->value, true);
}

TEST_F(Dispatcher, MenuVisibilityGoesToTheSendersWindowOnlyWhereTheMenuLivesThere) {
    call("set_menu_visible", {{"visible", false}});
    call("set_menu_visible", {{"visible", true}});
    EXPECT_EQ(window->menu_visible, (std::vector<bool>{false, true}));

    window_menu = false;  // the menu is in the system's menu bar
    auto [handled, answer] = call("set_menu_visible", {{"visible", false}});
    EXPECT_EQ(answer->value, nullptr);
    // Still the two values from above: the third call was answered with null but not passed to the
    // window.
    EXPECT_EQ(window->menu_visible.size(), 2u);
}

// One page event with the lock state it meets. `emitted` holds each event as its name, a space and
// its payload, such as "auto-unlock null".
struct PageCase {
    const char* what;
    bool locked;
    shell::PageEvent event;
    std::vector<std::string> calls;
    std::vector<std::string> emitted;
};

class PageEvents : public Dispatcher, public testing::WithParamInterface<PageCase> {};

// Nobody is left to end a lock whose page is gone or hung: it is released,
// and a page that may still answer hears why.
TEST_P(PageEvents, ReleaseALockThePageCanNoLongerEnd) {
    const PageCase& c = GetParam();
    // Reaches the handler through the is_locked callback, so it is set before the handler runs.
    locked = c.locked;
    app::page_event_handler(platform(), shell::AppHandle(runtime), c.event);
    EXPECT_EQ(calls, c.calls);
    std::vector<std::string> events;
    for (const auto& e : runtime->emitted()) events.push_back(e.event + " " + e.payload);
    EXPECT_EQ(events, c.emitted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PageEvents,
    testing::Values(
        PageCase{"gone while locked", true, shell::PageEvent::Gone, {"unlock_input", "touchbar_restore"}, {}},
        PageCase{"hung while locked", true, shell::PageEvent::Unresponsive, {"unlock_input", "touchbar_restore"},
                 {"auto-unlock null"}},
        PageCase{"gone while unlocked", false, shell::PageEvent::Gone, {}, {}},
        PageCase{"hung while unlocked", false, shell::PageEvent::Unresponsive, {}, {}}),
    [](const testing::TestParamInfo<PageCase>& info) {
        // GoogleTest allows only letters, digits and underscores in these names, so "gone while
        // locked" becomes "gone_while_locked". They must also differ from one another.
        std::string name = info.param.what;
        for (char& ch : name)
            if (ch == ' ') ch = '_';
        return name;
    });

}  // namespace
