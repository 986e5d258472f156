#include "shell/bridge_protocol.h"

#include <algorithm>
#include <cctype>

namespace shell {

using nlohmann::json;

std::variant<BridgeMessage, BridgeError> parse_bridge_message(std::string_view text,
                                                              std::string_view token) {
    std::optional<long long> id;
    auto error = [&id](const char* why) { return BridgeError{id, std::string("invalid message: ") + why}; };
    if (text.size() > kMaxMessageBytes) return error("too large");
    json message = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (message.is_discarded()) return error("not JSON");
    if (!message.is_object()) return error("not an object");

    auto field = [&](const char* key) -> const json* {
        auto it = message.find(key);
        return it == message.end() ? nullptr : &*it;
    };
    const json* tok = field("token");
    if (!tok || !tok->is_string() || tok->get_ref<const std::string&>() != token)
        return error("not from the application's page");
    const json* call = field("id");
    if (!call || !call->is_number_integer() || call->get<long long>() <= 0)
        return error("`id` must be a positive integer");
    id = call->get<long long>();
    const json* kind = field("kind");
    if (!kind || !kind->is_string()) return error("`kind` must be a string");
    const json* name = field("name");
    if (!name || !name->is_string() || name->get_ref<const std::string&>().empty())
        return error("`name` must be a non-empty string");
    const json* args = field("args");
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
    out.name = name->get<std::string>();
    out.args = *args;
    return out;
}

std::string reply_ok(const json& value) {
    return json{{"ok", true}, {"value", value}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string reply_error(std::string_view message) {
    return json{{"ok", false}, {"error", std::string(message)}}.dump(
        -1, ' ', false, json::error_handler_t::replace);
}

bool is_valid_event_name(std::string_view name) {
    if (name.empty() || name.size() > 128) return false;
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
    });
}

std::string reply_script(std::string_view token, long long id, std::string_view reply_json) {
    std::string key = json("quorvelin.reply." + std::string(token)).dump();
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
    script += payload_json;
    script += ");})();";
    return script;
}

}  // namespace shell
