// The application menu and what its own items do.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "shell/app_handle.h"
#include "shell/menu_model.h"

namespace app {

// The product web site's support page for this platform.
std::string support_url();

shell::MenuModel build_menu();

// Acts on the program's own items; every other id is left alone.
void handle_menu_event(const shell::AppHandle& app, std::string_view id,
                       const std::function<void(const std::string&)>& open_url);

}  // namespace app
