// The messages between the injected bridge script and the shell.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace shell {

inline constexpr std::size_t kMaxMessageBytes = 1 << 20;

struct BridgeMessage {
    enum class Kind { Invoke, Builtin };
    long long id;  // the page's number for the call, echoed in the answer
    Kind kind;
    std::string name;
    nlohmann::json args;  // always an object
};

struct BridgeError {
    std::optional<long long> id;  // known when the message got that far
    std::string message;
};

// A well-formed message carrying the expected token, or why it was refused.
std::variant<BridgeMessage, BridgeError> parse_bridge_message(std::string_view text,
                                                              std::string_view token);

std::string reply_ok(const nlohmann::json& value);
std::string reply_error(std::string_view message);

// The script that settles the page's call `id` with a reply_ok/reply_error text.
std::string reply_script(std::string_view token, long long id, std::string_view reply_json);

// Event names: non-empty, at most 128 characters of letters, digits, '-', '/', ':', '_'.
bool is_valid_event_name(std::string_view name);

// The script that hands one event to the page's listeners.
std::string dispatch_script(std::string_view token, std::string_view event,
                            std::string_view payload_json);

}  // namespace shell
