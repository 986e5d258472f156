/*
 * Classifies characters by GLib's general category, and maps text through two GLib-allocated
 * strings, each freed here once used.
 */
#include <glib.h>

#include "app/unicode.h"

namespace app {

bool is_control_format_or_separator(char32_t c) {
    switch (g_unichar_type(gunichar(c))) {
        case G_UNICODE_CONTROL:
        case G_UNICODE_FORMAT:
        case G_UNICODE_SPACE_SEPARATOR:
        case G_UNICODE_LINE_SEPARATOR:
        case G_UNICODE_PARAGRAPH_SEPARATOR:
            return true;
        default:
            return false;
    }
}

std::optional<std::string> lower_and_normalise(std::string_view utf8) {
    gchar* lower = g_utf8_strdown(utf8.data(), gssize(utf8.size()));
    // The -1 reads up to the terminating zero; a null result, GLib's answer to invalid UTF-8,
    // becomes nullopt below.
    gchar* normal = lower ? g_utf8_normalize(lower, -1, G_NORMALIZE_NFKC) : nullptr;
    g_free(lower);
    if (!normal) return std::nullopt;
    std::string out(normal);
    g_free(normal);
    return out;
}

}  // namespace app
