#include "shell/bridge_protocol.h"

#include <algorithm>
#include <cctype>

namespace shell {

using nlohmann::json;

std::variant<BridgeMessage, std::string> parse_bridge_message(std::string_view text,
                                                              std::string_view token) {
    if (text.size() > kMaxMessageBytes) return std::string("invalid message: too large");
    json message = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (message.is_discarded()) return std::string("invalid message: not JSON");
    if (!message.is_object()) return std::string("invalid message: not an object");

    auto field = [&](const char* key) -> const json* {
        auto it = message.find(key);
        return it == message.end() ? nullptr : &*it;
    };
    const json* tok = field("token");
    if (!tok || !tok->is_string() || tok->get_ref<const std::string&>() != token)
        return std::string("invalid message: not from the application's page");
    const json* kind = field("kind");
    if (!kind || !kind->is_string()) return std::string("invalid message: `kind` must be a string");
    const json* name = field("name");
    if (!name || !name->is_string() || name->get_ref<const std::string&>().empty())
        return std::string("invalid message: `name` must be a non-empty string");
    const json* args = field("args");
    if (!args || !args->is_object()) return std::string("invalid message: `args` must be an object");

    BridgeMessage out;
    const auto& k = kind->get_ref<const std::string&>();
    if (k == "invoke")
        out.kind = BridgeMessage::Kind::Invoke;
    else if (k == "builtin")
        out.kind = BridgeMessage::Kind::Builtin;
    else
        return std::string("invalid message: unknown kind");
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
