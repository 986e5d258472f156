// A message from a window's page, as every shell handles it: refused calls are
// answered with their error, built-ins are checked against the grant, and
// commands reach the program, whose answer may come later from any thread.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/bridge_protocol.h"
#include "shell/grant.h"
#include "shell/page_call.h"
#include "tests/support/fake_app.h"

namespace {

using shell::Json;
using testing_support::FakeRuntime;

// Has the shape new_bridge_token gives: 32 lower-case hex digits.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

class Label final : public shell::WindowRef {
public:
    explicit Label(std::string label) : label_(std::move(label)) {}
    std::string label() const override { return label_; }
    void set_menu_visible(bool) override {}

private:
    std::string label_;
};

// Builds the text a page sends: the token, the call number and a JSON body, separated by single
// spaces. The kind is "builtin" for the shell's own operations and "invoke" for the program's
// commands.
std::string message(long long id, const char* kind, const char* name, const Json& args = Json::object()) {
    return std::string(kToken) + " " + std::to_string(id) + " " +
           Json{{"kind", kind}, {"name", name}, {"args", args}}.dump();
}

class PageCall : public testing::Test {
protected:
    PageCall() {
        definition_.identity = {"Quorvelin", "1.2.3", "app.quorvelin.desktop"};
        // A small grant for these tests, not the application's. window:set_size is left out so
        // that a refusal can be tested.
        definition_.grants.push_back({"main", {"window:center", "app:version", "event:listen", "event:emit"}});
    }

    // Sends `text` from the window `label`; answers land in answers_.
    void send(const std::string& text, const std::string& label = "main") {
        shell::PageWindow window{std::make_shared<Label>(label),
                                 [this](std::string_view op, const Json& args) -> shell::BuiltinResult {
                                     // Records what reached the window, so an empty performed_
                                     // shows that a call was refused or answered elsewhere.
                                     performed_.push_back(std::string(op) + " " + args.dump());
                                     return Json("done");
                                 },
                                 [this](long long id, const std::string& reply) { answers_[id] = Json::parse(reply); }};
        // Built anew for each message from the fixture's members, so a test can replace commands_
        // before it sends.
        shell::PageContext context{&definition_, kToken, &commands_, shell::AppHandle(runtime_),
                                   {"main"}, [this] { return next_listener_++; }, "2.44.0"};
        shell::handle_page_message(text, context, window);
    }

    shell::Definition definition_;
    std::shared_ptr<FakeRuntime> runtime_ = std::make_shared<FakeRuntime>();
    // Returning false means the command was not handled, which the page hears as not found.
    shell::CommandHandler commands_ = [](shell::CommandRequest&) { return false; };
    // By call number. A second answer to the same call would overwrite the first, so a repeated
    // answer shows up as a wrong value.
    std::map<long long, Json> answers_;
    std::vector<std::string> performed_;
    long long next_listener_ = 7;
};

TEST_F(PageCall, AMessageWithoutACallNumberIsNotAnswered) {
    // Empty, without structure, with a wrong token, and with the right token but no number. The
    // third does carry a number, yet gets no answer either.
    for (std::string text : {std::string(), std::string("garbage"), std::string("wrong-token 1 {}"),
                             std::string(kToken) + " x {}"})
        send(text);
    EXPECT_TRUE(answers_.empty());
    EXPECT_TRUE(performed_.empty());
}

TEST_F(PageCall, ARefusedBodyIsAnsweredByItsCallNumber) {
    // The call number is read before the body, so even a body that is not JSON can be answered
    // under 4.
    send(std::string(kToken) + " 4 {not json");
    // Checked first because answers_[4] would itself insert an empty entry.
    ASSERT_EQ(answers_.count(4), 1u);
    EXPECT_EQ(answers_[4], (Json{{"ok", false}, {"error", "invalid message: not well-formed JSON"}}));
}

TEST_F(PageCall, ABuiltinOutsideTheGrantIsRefusedAndNotPerformed) {
    send(message(1, "builtin", "window:set_size", {{"width", 1}, {"height", 1}}));
    send(message(2, "builtin", "window:center"), "other");  // granted, but to another window
    EXPECT_TRUE(performed_.empty());
    EXPECT_EQ(answers_[1]["error"], shell::refused_error("window:set_size"));
    EXPECT_EQ(answers_[2]["error"], shell::refused_error("window:center"));
}

TEST_F(PageCall, TheWindowsOwnOperationsGoToTheWindow) {
    send(message(3, "builtin", "window:center", {{"x", 1}}));
    // The arguments are passed on as they came, although center has no use for x.
    EXPECT_EQ(performed_, std::vector<std::string>{R"(window:center {"x":1})"});
    EXPECT_EQ(answers_[3], (Json{{"ok", true}, {"value", "done"}}));
}

TEST_F(PageCall, TheApplicationAndEventBuiltinsAreAnsweredHere) {
    send(message(1, "builtin", "app:version"));
    send(message(2, "builtin", "event:listen", {{"event", "auto-unlock"}}));
    send(message(3, "builtin", "event:listen", {{"event", "auto-unlock"}}));
    send(message(4, "builtin", "event:listen", {{"event", "no spaces"}}));
    send(message(5, "builtin", "event:emit", {{"event", "show-help"}, {"payload", {{"a", 1}}}}));
    // None of these reaches the window, not even the ones that succeed.
    EXPECT_TRUE(performed_.empty());
    EXPECT_EQ(answers_[1]["value"], "1.2.3");
    EXPECT_EQ(answers_[2]["value"], 7);
    // Listening to the same event twice gives two listeners, each with its own number from
    // next_listener_, 7 and then 8.
    EXPECT_EQ(answers_[3]["value"], 8);
    EXPECT_EQ(answers_[4]["error"], "invalid args `event` for event:listen: expected an event name");
    EXPECT_EQ(answers_[5], (Json{{"ok", true}, {"value", nullptr}}));
    ASSERT_EQ(runtime_->emitted().size(), 1u);
    EXPECT_EQ(runtime_->emitted()[0].event, "show-help");
    // The payload is emitted as JSON text, not as a parsed value.
    EXPECT_EQ(runtime_->emitted()[0].payload, R"({"a":1})");
}

TEST_F(PageCall, ACommandNobodyHandlesIsNotFound) {
    send(message(9, "invoke", "format_disk"));
    EXPECT_EQ(answers_[9], (Json{{"ok", false}, {"error", shell::not_found_error("format_disk")}}));
}

TEST_F(PageCall, ACommandReachesTheProgramWithItsWindowAndArguments) {
    std::string seen;
    commands_ = [&](shell::CommandRequest& request) {
        seen = request.name + " " + request.args.dump() + " from " + request.window->label();
        // Resolved inside the handler, so the answer is already there when send() returns.
        request.reply.resolve(Json{{"answer", 42}});
        return true;
    };
    send(message(6, "invoke", "lock", {{"force", true}}));
    EXPECT_EQ(seen, R"(lock {"force":true} from main)");
    EXPECT_EQ(answers_[6], (Json{{"ok", true}, {"value", {{"answer", 42}}}}));
}

// An answer given later, from another thread, is handed to the main thread
// and delivered there, once.
TEST_F(PageCall, ALaterAnswerFromAnotherThreadIsDeliveredOnTheMainThread) {
    std::unique_ptr<shell::Reply> kept;
    commands_ = [&](shell::CommandRequest& request) {
        // The copy outlives the handler. Returning true without answering leaves the call open
        // instead of making it not found.
        kept = std::make_unique<shell::Reply>(request.reply);
        return true;
    };
    // Tasks for the main thread now wait until run_queued(), so the test can look at the state
    // before delivery.
    runtime_->set_main_thread(FakeRuntime::MainThread::queue);
    send(message(11, "invoke", "slow"));
    ASSERT_TRUE(kept);
    EXPECT_TRUE(answers_.empty());
    std::thread([&] {
        kept->reject("no_permission");
        // Comes after the rejection and must change nothing: one task is run below, and the answer
        // is still the error.
        kept->resolve("ignored: a call is answered once");
    }).join();
    EXPECT_TRUE(answers_.empty()) << "not answered off the main thread";
    ASSERT_TRUE(runtime_->wait_for_queued(1));
    EXPECT_EQ(runtime_->run_queued(), 1);
    EXPECT_EQ(answers_[11], (Json{{"ok", false}, {"error", "no_permission"}}));
}

TEST(BridgeSource, CarriesTheTokenAndTheWindowsLabel) {
    const std::string token = shell::new_bridge_token();
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Two tokens in a row must differ; a fixed one would pass the checks on length and digits.
    EXPECT_NE(token, shell::new_bridge_token());
    const std::string source = shell::bridge_source(token, "main");
    EXPECT_NE(source.find("const TOKEN = \"" + token + "\";"), std::string::npos);
    EXPECT_NE(source.find("const LABEL = \"main\";"), std::string::npos);
    // The placeholders must be gone everywhere in the source, not only in the two lines found
    // above.
    EXPECT_EQ(source.find("@TOKEN@"), std::string::npos);
    EXPECT_EQ(source.find("@LABEL@"), std::string::npos);
}

}  // namespace
