// Whether a window's page may call a built-in operation of the shell.
#pragma once

#include <string_view>

#include "shell/definition.h"

namespace shell {

bool is_granted(const Definition& definition, std::string_view window_label,
                std::string_view operation);

std::string refused_error(std::string_view operation);

}  // namespace shell
