// The compiled-in description of the application that the shell runs: its
// identity, its window, the files of its page and what the page may call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace shell {

struct Identity {
    std::string product_name;
    std::string version;
    std::string identifier;  // reverse-domain form
};

struct WindowConfig {
    std::string label;
    std::string title;
    std::string page;  // path of the embedded file the window opens, e.g. "index.html"
    int width = 0;     // inner size, logical pixels
    int height = 0;
    bool resizable = true;
    bool centered = false;
    bool visible = true;
    bool focused = true;
    bool decorated = true;
};

// One file of the page, stored Brotli-compressed, or as it is in a build
// without Brotli (the Mac's: its system has no decoder before macOS 12).
struct EmbeddedFile {
    std::string_view path;  // request path, starting with '/'
    std::string_view content_type;
    std::span<const std::uint8_t> stored;
    bool brotli = true;  // `stored` is Brotli data
};

struct Icon {
    int width = 0;
    int height = 0;
    std::span<const std::uint8_t> rgba;  // width * height * 4 bytes
};

// Built-in operations the page of one window may call, named "facility:operation"
// (for example "window:set_always_on_top").
struct Grant {
    std::string window_label;
    std::set<std::string, std::less<>> operations;
};

struct Definition {
    Identity identity;
    std::vector<WindowConfig> windows;
    std::span<const EmbeddedFile> files;
    Icon icon;
    std::vector<Grant> grants;
};

}  // namespace shell
