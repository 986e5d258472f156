// What engaging the input lock answers, on every backend and to the page.
#pragma once

#include <string_view>

namespace input {

// Locked (also when it already was).
inline constexpr std::string_view LOCK_OK = "ok";
// The system refused the lock; nothing changed.
inline constexpr std::string_view LOCK_NO_PERMISSION = "no_permission";
// Another program keeps the keyboard from the lock (macOS's Secure Event
// Input: a password field, Terminal's Secure Keyboard Entry); nothing changed.
inline constexpr std::string_view LOCK_SECURE_INPUT = "secure_input";

}  // namespace input
