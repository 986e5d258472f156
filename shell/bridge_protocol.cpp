/*
 * Incoming text is split into token, call number and body, and the body is checked for depth
 * before a JSON tree is built from it. Outgoing values become JSON text first, and that text is
 * then placed inside a small script for the page. Each script looks up a function on
 * window.__QUORVELIN__ under a symbol whose name contains the token, so both sides must hold the
 * same token.
 */
#include "shell/bridge_protocol.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace shell {

using nlohmann::json;

namespace {

// Counts the nesting while the parser reads and stops it at the first level too
// deep; nlohmann's parser keeps its own state on the heap, so nothing recurses.
class DepthCheck final : public json::json_sax_t {
public:
    bool too_deep = false;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return enter(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override { return leave(); }
    // Returning false with too_deep still unset is what lets check_json tell malformed text from
    // deep text.
    bool parse_error(std::size_t, const std::string&, const json::exception&) override { return false; }

private:
    std::size_t depth_ = 0;
    bool enter() {
        // The level is counted before the comparison, so 128 nested arrays pass and the 129th is
        // refused. That refusal ends the parse, so no later call overwrites too_deep.
        too_deep = ++depth_ > kMaxJsonDepth;
        return !too_deep;
    }
    bool leave() {
        --depth_;
        return true;
    }
};

// The call number: decimal digits without sign or leading zero, at most
// kMaxCallNumber.
std::optional<long long> call_number(std::string_view digits) {
    unsigned long long n = 0;
    // from_chars would accept leading zeros, so "007" has to be stopped here; "0" fails the same
    // test.
    if (digits.empty() || digits.front() < '1' || digits.front() > '9') return std::nullopt;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // Three different failures: a number too big for the type, trailing characters as in "12x",
    // and a value past the limit, such as 9007199254740992.
    if (error != std::errc() || end != digits.data() + digits.size() || n > kMaxCallNumber) return std::nullopt;
    return static_cast<long long>(n);
}

}  // namespace

JsonCheck check_json(std::string_view text) {
    DepthCheck check;
    if (json::sax_parse(text, &check)) return JsonCheck::Ok;
    return check.too_deep ? JsonCheck::TooDeep : JsonCheck::Malformed;
}

std::variant<BridgeMessage, BridgeError> parse_bridge_message(std::string_view text,
                                                              std::string_view token) {
    std::optional<long long> id;
    // Captures id by reference, so each refusal carries what is known at that moment: nothing
    // before the number is read, the number afterwards.
    auto error = [&id](std::string why) { return BridgeError{id, "invalid message: " + why}; };

    // "<token> <id> <body>"
    if (token.empty() || !text.starts_with(token) || text.substr(token.size(), 1) != " ")
        return error("not from the application's page");
    // The test above proved that a space follows the token, so this offset is within the text.
    // With token "ab", the text "ab 7 {}" leaves "7 {}".
    std::string_view rest = text.substr(token.size() + 1);
    const size_t space = rest.find(' ');
    // Without a second space, find gives npos and substr takes all that is left. "7" alone then
    // reads as a number but is still refused below, with the id cleared.
    id = call_number(rest.substr(0, space));
    if (!id || space == std::string_view::npos) {
        id.reset();
        return error("the call number must be a positive integer");
    }
    std::string_view body = rest.substr(space + 1);

    // The limit covers the whole text, token and number included, and is applied before any JSON
    // is read.
    if (text.size() > kMaxMessageBytes)
        return error("larger than " + std::to_string(kMaxMessageBytes) + " bytes");
    switch (check_json(body)) {
        case JsonCheck::Ok:
            break;
        case JsonCheck::TooDeep:
            return error("nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
        case JsonCheck::Malformed:
            return error("not well-formed JSON");
    }
    // A second pass over the body, now building the tree. With exceptions off, a failure shows as
    // a discarded value instead of a throw.
    json message = json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (message.is_discarded()) return error("not well-formed JSON");
    if (!message.is_object()) return error("not an object");

    // Gives a pointer into message, not a copy, so that name and args can be moved out at the end.
    auto field = [&](const char* key) -> json* {
        auto it = message.find(key);
        return it == message.end() ? nullptr : &*it;
    };
    const json* kind = field("kind");
    if (!kind || !kind->is_string()) return error("`kind` must be a string");
    json* name = field("name");
    if (!name || !name->is_string() || name->get_ref<const std::string&>().empty())
        return error("`name` must be a non-empty string");
    json* args = field("args");
    if (!args || !args->is_object()) return error("`args` must be an object");

    BridgeMessage out;
    out.id = *id;
    const auto& k = kind->get_ref<const std::string&>();
    if (k == "invoke")
        out.kind = BridgeMessage::Kind::Invoke;
    else if (k == "builtin")
        out.kind = BridgeMessage::Kind::Builtin;
    else
        return error("unknown kind");
    // The moves come after the last possible refusal and leave the string behind k untouched.
    out.name = std::move(name->get_ref<std::string&>());
    out.args = std::move(*args);
    return out;
}

std::string reply_ok(const json& value) {
    // Invalid UTF-8 in a string is written as the replacement character; the default handler would
    // throw. The value 5 gives {"ok":true,"value":5}.
    return R"({"ok":true,"value":)" + value.dump(-1, ' ', false, json::error_handler_t::replace) + "}";
}

std::string reply_error(std::string_view message) {
    // Each inner pair starts with a string, so the library reads the list as an object, not an
    // array.
    return json{{"ok", false}, {"error", std::string(message)}}.dump(
        -1, ' ', false, json::error_handler_t::replace);
}

bool is_valid_event_name(std::string_view name) {
    if (name.empty() || name.size() > 128) return false;
    // The parameter is unsigned char because isalnum is undefined for negative values, which a
    // plain char above 127 can be.
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
    });
}

std::string reply_script(std::string_view token, long long id, std::string_view reply_json) {
    // Dumping the name as JSON adds the quotes and escapes that make it a JavaScript string
    // literal.
    std::string key = json("quorvelin.reply." + std::string(token)).dump();
    // reply_json goes in as it stands, as the second argument, so it must be a complete JSON
    // value. If the page has no such function, the script does nothing.
    return "(function(){var q=window.__QUORVELIN__;var f=q&&q[Symbol.for(" + key + ")];if(f)f(" +
           std::to_string(id) + "," + std::string(reply_json) + ");})();";
}

std::string dispatch_script(std::string_view token, std::string_view event,
                            std::string_view payload_json) {
    // Both the name and the payload arrive as JSON literals, which are valid
    // JavaScript expressions, so nothing from them can change the script.
    std::string key = json("quorvelin.dispatch." + std::string(token)).dump();
    std::string script = "(function(){var q=window.__QUORVELIN__;var f=q&&q[Symbol.for(";
    script += key;
    script += ")];if(f)f(";
    script += json(std::string(event)).dump();
    script += ",";
    // Unlike the event name, which is quoted just above, the payload is inserted verbatim, so the
    // caller must pass one well-formed JSON value.
    script += payload_json;
    script += ");})();";
    return script;
}

}  // namespace shell
