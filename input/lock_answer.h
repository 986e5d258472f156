// What engaging the input lock answers, on every backend and to the page.
#pragma once

#include <string_view>

namespace input {

// Locked (also when it already was).
inline constexpr std::string_view LOCK_OK = "ok";
// The system refused the lock; nothing changed.
inline constexpr std::string_view LOCK_NO_PERMISSION = "no_permission";

}  // namespace input
