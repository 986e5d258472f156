// With QUORVELIN_GEOMETRY_TRACE naming a file, the window adds to it what its
// window manager reports, the desktop as it was then, and what the geometry
// asked for: one line each, in the form the geometry's tests replay
// (tests/unit/shell/geometry_fixtures/). A diagnostic for the developer.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "shell/gtk/window_geometry.h"

namespace shell::gtk {

class GeometryTrace {
public:
    GeometryTrace(const WindowDesktop& desktop, const GeometryConfig& config) : desktop_(desktop) {
        const char* path = std::getenv("QUORVELIN_GEOMETRY_TRACE");
        if (!path || !*path) return;
        out_ = std::fopen(path, "a");
        if (!out_) return;
        std::setvbuf(out_, nullptr, _IOLBF, 0);
        line("", "config", config.page.width, config.page.height, config.resizable, config.decorated);
    }
    ~GeometryTrace() {
        if (out_) std::fclose(out_);
    }
    GeometryTrace(const GeometryTrace&) = delete;
    GeometryTrace& operator=(const GeometryTrace&) = delete;

    // An event, after a line with the desktop as it is when it comes.
    template <typename... Numbers>
    void event(const char* name, Numbers... numbers) const {
        if (!out_) return;
        at();
        line("", name, numbers...);
    }
    void state(const WindowState& s, bool fullscreen_changed) const {
        event("state", int(s.fullscreen), int(s.maximized), int(s.tiled), int(s.iconified), int(fullscreen_changed));
    }
    template <typename... Numbers>
    void order(const char* name, Numbers... numbers) const {
        if (out_) line("> ", name, numbers...);
    }

private:
    void at() const {
        const Rect f = desktop_.frame(), m = desktop_.monitor();
        const auto server = desktop_.server_size();
        const auto area = desktop_.workarea();
        const Size size = desktop_.size();
        std::string text = "at frame=" + rect(f) + " server=" +
                           (server ? std::to_string(server->width) + "," + std::to_string(server->height) : "-") +
                           " size=" + std::to_string(size.width) + "," + std::to_string(size.height) +
                           " monitor=" + rect(m) + " workarea=" + (area ? rect(*area) : "-") +
                           " menu=" + std::to_string(desktop_.menu_bar_height()) +
                           " wayland=" + flag(desktop_.on_wayland()) + " wm=" + flag(desktop_.has_window_manager()) +
                           " realized=" + flag(desktop_.realized()) + " mapped=" + flag(desktop_.mapped());
        // Unchanged since the last event: the line before holds.
        if (text == last_at_) return;
        std::fprintf(out_, "%s\n", text.c_str());
        last_at_ = std::move(text);
    }
    template <typename... Numbers>
    void line(const char* prefix, const char* name, Numbers... numbers) const {
        std::string text = std::string(prefix) + name;
        ((text += " " + std::to_string(int(numbers))), ...);
        std::fprintf(out_, "%s\n", text.c_str());
    }
    static std::string rect(const Rect& r) {
        return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
               std::to_string(r.height);
    }
    static std::string flag(bool on) { return on ? "1" : "0"; }

    const WindowDesktop& desktop_;
    std::FILE* out_ = nullptr;
    mutable std::string last_at_;
};

}  // namespace shell::gtk
