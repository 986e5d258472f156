/*
 * Tests the text protocol between the page and the program in both directions. An incoming message
 * is a token, a call number and a JSON body, parted by single spaces; the parser returns either
 * the message or an error with a reason. Once the number has been read an error carries it, so
 * that the waiting call can be answered. The limits on size and nesting are tried on both sides of
 * their edges. For the way back, the tests check the JSON of replies, the names allowed for
 * events, and the scripts that hand both to the page.
 */
#include <gtest/gtest.h>

#include "shell/bridge_protocol.h"

namespace {

constexpr const char* kToken = "0123456789abcdef";

// A message as the bridge script writes it.
std::string message(std::string body, long long id = 4) {
    // With the default number a message begins `0123456789abcdef 4 ` and the body follows.
    return std::string(kToken) + " " + std::to_string(id) + " " + body;
}

// `levels` arrays, one inside the other.
std::string nested(size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// A message whose whole body nests `levels` deep: the body, its args and arrays inside.
std::string message_nested(size_t levels) {
    // The body and its `args` object account for two levels, so a depth of 128 puts 126 arrays
    // inside. `levels` must be at least 2, or the unsigned subtraction wraps round to a huge
    // count.
    return message(R"({"kind":"invoke","name":"x","args":{"a":)" + nested(levels - 2) + "}}");
}

struct Bad {
    std::string text;
    // A piece of the expected error text, searched for within the message so that the rest of the
    // wording may change.
    const char* why;
    // Stays false for the header cases, where the message fails before its number is known.
    bool has_id = false;
};

class MalformedMessage : public testing::TestWithParam<Bad> {};

TEST_P(MalformedMessage, IsRejectedWithAClearReason) {
    auto result = shell::parse_bridge_message(GetParam().text, kToken);
    ASSERT_TRUE(std::holds_alternative<shell::BridgeError>(result));
    const auto& error = std::get<shell::BridgeError>(result);
    EXPECT_NE(error.message.find(GetParam().why), std::string::npos) << error.message;
    // Once the call's number has been read, the error goes back to that call.
    EXPECT_EQ(error.id.has_value(), GetParam().has_id) << error.message;
    // The number is read only if present. It is 4 in each case that expects one, the default of
    // `message`.
    if (error.id) {
        EXPECT_EQ(*error.id, 4);
    }
}

// A valid body, so that in the header cases only the header can be the reason for refusal.
const std::string kLock = R"({"kind":"invoke","name":"lock","args":{}})";

// The token must match in full and be followed by a space. The number must be plain decimal: no
// sign, no fraction, no leading zero and not zero itself. 9007199254740992 is 2^53, one more than
// the largest number accepted, and the twenty nines do not even fit in 64 bits.
INSTANTIATE_TEST_SUITE_P(
    Header, MalformedMessage,
    testing::Values(
        Bad{"", "not from the application"}, Bad{kLock, "not from the application"},
        Bad{"wrong 4 " + kLock, "not from the application"},
        Bad{"0123456789abcdeX 4 " + kLock, "not from the application"},
        Bad{"0123456789abcdef4 " + kLock, "not from the application"},
        Bad{std::string(kToken), "not from the application"},
        Bad{"0123456789abcdef " + kLock, "call number"}, Bad{"0123456789abcdef  " + kLock, "call number"},
        Bad{"0123456789abcdef 4" + kLock, "call number"}, Bad{"0123456789abcdef 4", "call number"},
        Bad{"0123456789abcdef 0 " + kLock, "call number"}, Bad{"0123456789abcdef 04 " + kLock, "call number"},
        Bad{"0123456789abcdef -4 " + kLock, "call number"}, Bad{"0123456789abcdef +4 " + kLock, "call number"},
        Bad{"0123456789abcdef 1.5 " + kLock, "call number"},
        Bad{"0123456789abcdef 9007199254740992 " + kLock, "call number"},
        Bad{"0123456789abcdef 99999999999999999999 " + kLock, "call number"}));

INSTANTIATE_TEST_SUITE_P(
    Body, MalformedMessage,
    testing::Values(
        // Refused whole, yet answered by number: the page's promise settles.
        Bad{message(""), "not well-formed JSON", true}, Bad{message("{\"kind\":"), "not well-formed JSON", true},
        Bad{message(kLock + "x"), "not well-formed JSON", true},
        Bad{message(R"({"kind":"invoke","name":"x","args":{"s":"\ud800"}})"), "not well-formed JSON", true},
        Bad{message("{\"kind\":\"invoke\",\"name\":\"x\",\"args\":{\"s\":\"\xff\"}}"), "not well-formed JSON", true},
        Bad{message(kLock + std::string(shell::kMaxMessageBytes, ' ')), "larger than 1048576 bytes", true},
        Bad{message_nested(shell::kMaxJsonDepth + 1), "nested deeper than 128 levels", true},
        Bad{message(std::string(500000, '[')), "nested deeper than 128 levels", true},
        Bad{message("[1,2]"), "not an object", true}, Bad{message("\"lock\""), "not an object", true},
        Bad{message(R"({"kind":3,"name":"lock","args":{}})"), "`kind`", true},
        Bad{message(R"({"kind":"eval","name":"lock","args":{}})"), "unknown kind", true},
        Bad{message(R"({"kind":"invoke","args":{}})"), "`name`", true},
        Bad{message(R"({"kind":"invoke","name":"","args":{}})"), "`name`", true},
        Bad{message(R"({"kind":"invoke","name":["lock"],"args":{}})"), "`name`", true},
        Bad{message(R"({"kind":"invoke","name":"lock"})"), "`args`", true},
        Bad{message(R"({"kind":"invoke","name":"lock","args":[]})"), "`args`", true},
        Bad{message(R"({"kind":"invoke","name":"lock","args":"x"})"), "`args`", true}));

TEST(BridgeMessage, ParsesCommandsAndBuiltins) {
    // 9007199254740991 is 2^53 - 1, the largest integer a JavaScript number holds without doubt
    // about its neighbours, and it must come through exactly.
    auto invoke = shell::parse_bridge_message(
        message(R"({"kind":"invoke","name":"open_url","args":{"url":"https://a.b"}})", 9007199254740991), kToken);
    ASSERT_TRUE(std::holds_alternative<shell::BridgeMessage>(invoke));
    auto& m = std::get<shell::BridgeMessage>(invoke);
    EXPECT_EQ(m.kind, shell::BridgeMessage::Kind::Invoke);
    EXPECT_EQ(m.id, 9007199254740991);
    EXPECT_EQ(m.name, "open_url");
    EXPECT_EQ(m.args, (nlohmann::json{{"url", "https://a.b"}}));

    auto builtin = shell::parse_bridge_message(message(R"({"kind":"builtin","name":"window:center","args":{}})"), kToken);
    ASSERT_TRUE(std::holds_alternative<shell::BridgeMessage>(builtin));
    EXPECT_EQ(std::get<shell::BridgeMessage>(builtin).kind, shell::BridgeMessage::Kind::Builtin);
    EXPECT_EQ(std::get<shell::BridgeMessage>(builtin).id, 4);
}

TEST(BridgeMessage, TakesNestingUpToTheLimitAndSizeUpToTheCap) {
    auto deep = shell::parse_bridge_message(message_nested(shell::kMaxJsonDepth), kToken);
    ASSERT_TRUE(std::holds_alternative<shell::BridgeMessage>(deep));
    const nlohmann::json* inner = &std::get<shell::BridgeMessage>(deep).args["a"];
    // Counts what was really parsed. With a limit of 128 there are 126 arrays: the loop steps
    // through the 125 that hold another one, from 2 to 127, and the empty innermost one makes 128.
    size_t levels = 2;  // the body and its args
    for (; inner->is_array() && !inner->empty(); ++levels) inner = &(*inner)[0];
    ++levels;  // the innermost, empty array
    EXPECT_EQ(levels, shell::kMaxJsonDepth);

    std::string text = message(R"({"kind":"invoke","name":"x","args":{"s":""}})");
    // The text ends in a quote and two braces, so three characters from the end is inside the
    // empty string. The filler brings the whole message, token and number included, to exactly the
    // limit, which is still accepted.
    text.insert(text.size() - 3, shell::kMaxMessageBytes - text.size(), 'a');
    ASSERT_EQ(text.size(), shell::kMaxMessageBytes);
    EXPECT_TRUE(std::holds_alternative<shell::BridgeMessage>(shell::parse_bridge_message(text, kToken)));
}

TEST(JsonCheck, TellsMalformedFromTooDeep) {
    using shell::JsonCheck;
    EXPECT_EQ(shell::check_json(R"({"vk":53,"down":true,"s":"\u2028"})"), JsonCheck::Ok);
    EXPECT_EQ(shell::check_json("null"), JsonCheck::Ok);
    // Here the arrays are the whole text, so all 128 levels are brackets; one more is too deep.
    EXPECT_EQ(shell::check_json(nested(shell::kMaxJsonDepth)), JsonCheck::Ok);
    EXPECT_EQ(shell::check_json(nested(shell::kMaxJsonDepth + 1)), JsonCheck::TooDeep);
    // Far past the limit it stops early, on objects as on arrays, closed or not.
    EXPECT_EQ(shell::check_json(std::string(1 << 20, '[')), JsonCheck::TooDeep);
    // Makes a million characters of objects opened and never closed. As with the arrays, depth
    // must be reported before the missing ends are noticed.
    std::string objects;
    for (int i = 0; i < 200000; ++i) objects += "{\"a\":";
    EXPECT_EQ(shell::check_json(objects), JsonCheck::TooDeep);
    // In order: nothing at all, an unclosed object, two values, half a surrogate pair, a UTF-8
    // sequence cut short, a trailing comma and an incomplete literal.
    for (std::string bad : {std::string(), std::string("{"), std::string("1 2"), std::string("\"\\ud800\""),
                            std::string("\"\xc3\""), std::string("[1,]"), std::string("nul")})
        EXPECT_EQ(shell::check_json(bad), JsonCheck::Malformed) << bad;
}

TEST(BridgeReplies, CarryValueOrError) {
    // Replies are parsed before they are compared, so the order of keys and the spacing do not
    // matter.
    EXPECT_EQ(nlohmann::json::parse(shell::reply_ok("ok")), (nlohmann::json{{"ok", true}, {"value", "ok"}}));
    EXPECT_EQ(nlohmann::json::parse(shell::reply_ok(nullptr))["value"], nullptr);
    nlohmann::json value = {{"a", {1, 2, "\u00e9"}}};
    EXPECT_EQ(nlohmann::json::parse(shell::reply_ok(value))["value"], value);
    auto error = nlohmann::json::parse(shell::reply_error("command x not found"));
    EXPECT_EQ(error["ok"], false);
    EXPECT_EQ(error["error"], "command x not found");
}

// An event name is written into a script, so quotes, spaces and the line separator U+2028, here as
// its three UTF-8 bytes, are refused. The 129 letters show that length is limited too, even when
// each character is allowed.
TEST(EventNames, AllowOnlyPlainNames) {
    for (const char* good : {"auto-unlock", "hook-key", "show-help", "a:b/c_d"}) EXPECT_TRUE(shell::is_valid_event_name(good)) << good;
    for (std::string bad : {std::string(), std::string("a b"), std::string("x\");alert(1);//"),
                            std::string("\xe2\x80\xa8"), std::string(129, 'a')})
        EXPECT_FALSE(shell::is_valid_event_name(bad)) << bad;
}

// The reply is placed in the call as JSON, next to the number that tells the page which promise to
// settle. The function is looked up under a symbol whose name contains the token, so both sides
// must use the same token.
TEST(ReplyScript, SettlesTheNumberedCall) {
    std::string script = shell::reply_script(kToken, 12, shell::reply_ok("ok"));
    EXPECT_NE(script.find(R"(f(12,{"ok":true,"value":"ok"}))"), std::string::npos) << script;
    EXPECT_NE(script.find(R"(Symbol.for("quorvelin.reply.0123456789abcdef"))"), std::string::npos) << script;
}

// The payload must already be JSON text: it goes in unquoted and reaches the handler as an object,
// while the name becomes a string literal. The symbol differs from the one for replies, which
// keeps the two kinds of call apart.
TEST(DispatchScript, EmbedsNameAndPayloadAsLiterals) {
    std::string script = shell::dispatch_script(kToken, "hook-key", R"({"vk":53,"down":true})");
    EXPECT_NE(script.find(R"(f("hook-key",{"vk":53,"down":true}))"), std::string::npos) << script;
    EXPECT_NE(script.find(R"(Symbol.for("quorvelin.dispatch.0123456789abcdef"))"), std::string::npos) << script;
}

}  // namespace
