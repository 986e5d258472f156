// The messages between the injected bridge script and the shell.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace shell {

// A message is the bridge's token, a space, the call's number, a space, and a
// JSON object {"kind", "name", "args"}. The number comes first so that every
// message refused after it, whatever its body, can still settle the page's call.
inline constexpr std::size_t kMaxMessageBytes = 1 << 20;
// Levels of nesting in a message's JSON, the object itself being the first, and
// in an event's payload. The page's messages nest three levels deep; the bound
// keeps every walk over a parsed value (copy, dump, compare) shallow.
inline constexpr std::size_t kMaxJsonDepth = 128;
// Call numbers stay within the integers a JavaScript number holds exactly.
inline constexpr long long kMaxCallNumber = (1LL << 53) - 1;

enum class JsonCheck { Ok, Malformed, TooDeep };

// Whether `text` is one well-formed JSON value nested at most kMaxJsonDepth
// levels deep. Reads the text once, builds nothing and does not recurse, so it
// is safe on any input.
JsonCheck check_json(std::string_view text);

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

// A well-formed message carrying the expected token, or why it was refused. The
// arguments are moved out of the parsed text, never copied.
std::variant<BridgeMessage, BridgeError> parse_bridge_message(std::string_view text,
                                                              std::string_view token);

// The value is written out in place; it is not copied into a new document.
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
