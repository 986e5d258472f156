// The bridge's message parser on arbitrary text: never crashes, never
// recurses past the depth bound, and whatever it accepts can be answered and
// handed on without failing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/bridge_protocol.h"

namespace {

constexpr std::string_view kToken = "0123456789abcdef";

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    using nlohmann::json;

    // The streaming check agrees with the library's own acceptance.
    const shell::JsonCheck check = shell::check_json(text);
    if (check == shell::JsonCheck::Ok) require(json::accept(text));
    if (check == shell::JsonCheck::Malformed) require(!json::accept(text));

    auto parsed = shell::parse_bridge_message(text, kToken);
    if (auto* error = std::get_if<shell::BridgeError>(&parsed)) {
        require(!error->message.empty());
        if (error->id) require(*error->id > 0 && *error->id <= shell::kMaxCallNumber);
        // A refusal is answered with a well-formed reply.
        require(json::accept(shell::reply_error(error->message)));
        return 0;
    }
    const auto& message = std::get<shell::BridgeMessage>(parsed);
    require(message.id > 0 && message.id <= shell::kMaxCallNumber);
    require(!message.name.empty());
    require(message.args.is_object());

    // An answer carrying the arguments back, and an event carrying them on,
    // pass the checks the shell applies to them.
    const std::string reply = shell::reply_ok(message.args);
    require(shell::check_json(reply) == shell::JsonCheck::Ok);
    require(json::parse(reply)["value"] == message.args);
    const std::string payload = message.args.dump(-1, ' ', false, json::error_handler_t::replace);
    require(shell::check_json(payload) == shell::JsonCheck::Ok);
    return 0;
}
