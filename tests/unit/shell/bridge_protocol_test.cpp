#include <gtest/gtest.h>

#include "shell/bridge_protocol.h"

namespace {

constexpr const char* kToken = "0123456789abcdef";

struct Bad {
    std::string text;
    const char* why;
    bool has_id = false;
};

class MalformedMessage : public testing::TestWithParam<Bad> {};

TEST_P(MalformedMessage, IsRejectedWithAClearReason) {
    auto result = shell::parse_bridge_message(GetParam().text, kToken);
    ASSERT_TRUE(std::holds_alternative<shell::BridgeError>(result));
    const auto& error = std::get<shell::BridgeError>(result);
    EXPECT_NE(error.message.find(GetParam().why), std::string::npos) << error.message;
    // Once the call's number has been read, the error can go back to that call.
    EXPECT_EQ(error.id.has_value(), GetParam().has_id) << error.message;
}

INSTANTIATE_TEST_SUITE_P(
    Messages, MalformedMessage,
    testing::Values(
        Bad{"", "not JSON"}, Bad{"{\"token\":", "not JSON"}, Bad{"[1,2]", "not an object"},
        Bad{"\"lock\"", "not an object"},
        Bad{R"({"kind":"invoke","name":"lock","args":{}})", "not from the application"},
        Bad{R"({"token":"wrong","kind":"invoke","name":"lock","args":{}})", "not from the application"},
        Bad{R"({"token":7,"kind":"invoke","name":"lock","args":{}})", "not from the application"},
        Bad{R"({"token":"0123456789abcdef","id":4,"kind":3,"name":"lock","args":{}})", "`kind`", true},
        Bad{R"({"token":"0123456789abcdef","id":4,"kind":"eval","name":"lock","args":{}})", "unknown kind", true},
        Bad{R"({"token":"0123456789abcdef","id":4,"kind":"invoke","args":{}})", "`name`", true},
        Bad{R"({"token":"0123456789abcdef","id":4,"kind":"invoke","name":"","args":{}})", "`name`", true},
        Bad{R"({"token":"0123456789abcdef","id":4,"kind":"invoke","name":["lock"],"args":{}})", "`name`", true},
        Bad{R"({"token":"0123456789abcdef","id":4,"kind":"invoke","name":"lock"})", "`args`", true},
        Bad{R"({"token":"0123456789abcdef","id":4,"kind":"invoke","name":"lock","args":[]})", "`args`", true},
        Bad{R"({"token":"0123456789abcdef","id":4,"kind":"invoke","name":"lock","args":"x"})", "`args`", true},
        Bad{R"({"token":"0123456789abcdef","kind":"invoke","name":"lock","args":{}})", "`id`"},
        Bad{R"({"token":"0123456789abcdef","id":"4","kind":"invoke","name":"lock","args":{}})", "`id`"},
        Bad{R"({"token":"0123456789abcdef","id":0,"kind":"invoke","name":"lock","args":{}})", "`id`"},
        Bad{R"({"token":"0123456789abcdef","id":1.5,"kind":"invoke","name":"lock","args":{}})", "`id`"},
        Bad{std::string(shell::kMaxMessageBytes + 1, ' '), "too large"}));

TEST(BridgeMessage, ParsesCommandsAndBuiltins) {
    auto invoke = shell::parse_bridge_message(
        R"({"token":"0123456789abcdef","id":4,"kind":"invoke","name":"open_url","args":{"url":"https://a.b"}})", kToken);
    ASSERT_TRUE(std::holds_alternative<shell::BridgeMessage>(invoke));
    auto& m = std::get<shell::BridgeMessage>(invoke);
    EXPECT_EQ(m.kind, shell::BridgeMessage::Kind::Invoke);
    EXPECT_EQ(m.id, 4);
    EXPECT_EQ(m.name, "open_url");
    EXPECT_EQ(m.args["url"], "https://a.b");

    auto builtin = shell::parse_bridge_message(
        R"({"token":"0123456789abcdef","id":4,"kind":"builtin","name":"window:center","args":{}})", kToken);
    ASSERT_TRUE(std::holds_alternative<shell::BridgeMessage>(builtin));
    EXPECT_EQ(std::get<shell::BridgeMessage>(builtin).kind, shell::BridgeMessage::Kind::Builtin);
}

TEST(BridgeReplies, CarryValueOrError) {
    EXPECT_EQ(nlohmann::json::parse(shell::reply_ok("ok")), (nlohmann::json{{"ok", true}, {"value", "ok"}}));
    EXPECT_EQ(nlohmann::json::parse(shell::reply_ok(nullptr))["value"], nullptr);
    auto error = nlohmann::json::parse(shell::reply_error("command x not found"));
    EXPECT_EQ(error["ok"], false);
    EXPECT_EQ(error["error"], "command x not found");
}

TEST(EventNames, AllowOnlyPlainNames) {
    for (const char* good : {"auto-unlock", "hook-key", "show-help", "a:b/c_d"}) EXPECT_TRUE(shell::is_valid_event_name(good)) << good;
    for (std::string bad : {std::string(), std::string("a b"), std::string("x\");alert(1);//"),
                            std::string("\xe2\x80\xa8"), std::string(129, 'a')})
        EXPECT_FALSE(shell::is_valid_event_name(bad)) << bad;
}

TEST(ReplyScript, SettlesTheNumberedCall) {
    std::string script = shell::reply_script(kToken, 12, shell::reply_ok("ok"));
    EXPECT_NE(script.find(R"(f(12,{"ok":true,"value":"ok"}))"), std::string::npos) << script;
    EXPECT_NE(script.find(R"(Symbol.for("quorvelin.reply.0123456789abcdef"))"), std::string::npos) << script;
}

TEST(DispatchScript, EmbedsNameAndPayloadAsLiterals) {
    std::string script = shell::dispatch_script(kToken, "hook-key", R"({"vk":53,"down":true})");
    EXPECT_NE(script.find(R"(f("hook-key",{"vk":53,"down":true}))"), std::string::npos) << script;
    EXPECT_NE(script.find(R"(Symbol.for("quorvelin.dispatch.0123456789abcdef"))"), std::string::npos) << script;
}

}  // namespace
