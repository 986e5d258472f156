/*
 * Looks a built-in operation up in the definition's grants by exact window label and operation
 * name, refuses whatever no grant lists, and words the refusal.
 */
#include "shell/grant.h"

#include <string>

namespace shell {

bool is_granted(const Definition& definition, std::string_view window_label,
                std::string_view operation) {
    for (const auto& grant : definition.grants)
        if (grant.window_label == window_label && grant.operations.contains(operation))
            return true;
    return false;
}

std::string refused_error(std::string_view operation) {
    return std::string(operation) + " not allowed: the window's grant does not include it";
}

}  // namespace shell
