// Opens the Accessibility page of the Privacy and Security settings, where the
// user allows the program to filter input.
#pragma once

#include <string_view>

namespace macos {

inline constexpr std::string_view ACCESSIBILITY_PANE =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

// Starts the system's `open` tool with the pane's address; never fails
// outwardly and does not wait.
void open_accessibility_settings();

}  // namespace macos
