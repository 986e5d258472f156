#include <gtest/gtest.h>

#include "shell/bridge_protocol.h"

namespace {

constexpr const char* kToken = "0123456789abcdef";

struct Bad {
    std::string text;
    const char* why;
};

class MalformedMessage : public testing::TestWithParam<Bad> {};

TEST_P(MalformedMessage, IsRejectedWithAClearReason) {
    auto result = shell::parse_bridge_message(GetParam().text, kToken);
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_NE(std::get<std::string>(result).find(GetParam().why), std::string::npos)
        << std::get<std::string>(result);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, MalformedMessage,
    testing::Values(
        Bad{"", "not JSON"}, Bad{"{\"token\":", "not JSON"}, Bad{"[1,2]", "not an object"},
        Bad{"\"lock\"", "not an object"},
        Bad{R"({"kind":"invoke","name":"lock","args":{}})", "not from the application"},
        Bad{R"({"token":"wrong","kind":"invoke","name":"lock","args":{}})", "not from the application"},
        Bad{R"({"token":7,"kind":"invoke","name":"lock","args":{}})", "not from the application"},
        Bad{R"({"token":"0123456789abcdef","kind":3,"name":"lock","args":{}})", "`kind`"},
        Bad{R"({"token":"0123456789abcdef","kind":"eval","name":"lock","args":{}})", "unknown kind"},
        Bad{R"({"token":"0123456789abcdef","kind":"invoke","args":{}})", "`name`"},
        Bad{R"({"token":"0123456789abcdef","kind":"invoke","name":"","args":{}})", "`name`"},
        Bad{R"({"token":"0123456789abcdef","kind":"invoke","name":["lock"],"args":{}})", "`name`"},
        Bad{R"({"token":"0123456789abcdef","kind":"invoke","name":"lock"})", "`args`"},
        Bad{R"({"token":"0123456789abcdef","kind":"invoke","name":"lock","args":[]})", "`args`"},
        Bad{R"({"token":"0123456789abcdef","kind":"invoke","name":"lock","args":"x"})", "`args`"},
        Bad{std::string(shell::kMaxMessageBytes + 1, ' '), "too large"}));

TEST(BridgeMessage, ParsesCommandsAndBuiltins) {
    auto invoke = shell::parse_bridge_message(
        R"({"token":"0123456789abcdef","kind":"invoke","name":"open_url","args":{"url":"https://a.b"}})", kToken);
    ASSERT_TRUE(std::holds_alternative<shell::BridgeMessage>(invoke));
    auto& m = std::get<shell::BridgeMessage>(invoke);
    EXPECT_EQ(m.kind, shell::BridgeMessage::Kind::Invoke);
    EXPECT_EQ(m.name, "open_url");
    EXPECT_EQ(m.args["url"], "https://a.b");

    auto builtin = shell::parse_bridge_message(
        R"({"token":"0123456789abcdef","kind":"builtin","name":"window:center","args":{}})", kToken);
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

TEST(DispatchScript, EmbedsNameAndPayloadAsLiterals) {
    std::string script = shell::dispatch_script(kToken, "hook-key", R"({"vk":53,"down":true})");
    EXPECT_NE(script.find(R"(f("hook-key",{"vk":53,"down":true}))"), std::string::npos) << script;
    EXPECT_NE(script.find(R"(Symbol.for("quorvelin.dispatch.0123456789abcdef"))"), std::string::npos) << script;
}

}  // namespace
