// The window operations the Cocoa shell offers the page, read from a call's
// name and arguments without AppKit, and the arithmetic between AppKit's
// screen coordinates (origin at the bottom left of the primary screen, in
// points) and the page's (top left, physical pixels).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "shell/app_handle.h"

namespace shell::cocoa {

enum class WindowOp {
    SetAlwaysOnTop, SetFullscreen, SetSimpleFullscreen, SetResizable,  // take {"value": bool}
    Center, ToggleMaximize,
    InnerSize, OuterSize, InnerPosition, OuterPosition, ScaleFactor, CursorPosition,
    Title, Theme,
    IsAlwaysOnTop, IsDecorated, IsFocused, IsFullscreen, IsMaximized, IsMinimized, IsResizable, IsVisible,
    IsClosable, IsMinimizable, IsMaximizable, IsEnabled,
};

struct WindowOpName {
    std::string_view name;
    WindowOp op;
    bool takes_flag;
};

// Every operation, by its name in the page's calls ("window:set_always_on_top").
std::span<const WindowOpName> window_ops();

struct WindowCall {
    WindowOp op;
    bool flag = false;  // the value of a setter
};

// The call for `name` and `args`, or the error the page is answered with.
std::variant<WindowCall, std::string> read_window_call(std::string_view name, const Json& args);

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
};

// The position of `frame` (AppKit coordinates) for the page: its top left
// corner measured from the top left of the primary screen, whose height is
// `primary_height`, in pixels at `scale`.
Json page_position(Rect frame, double primary_height, double scale);
Json page_size(Rect frame, double scale);

struct Colour {
    double red = 0, green = 0, blue = 0;  // 0 to 1
};

// "#rrggbb" as components, or nothing for anything else.
std::optional<Colour> parse_hex_colour(std::string_view text);

// Where a window of size `frame` goes to stand in the middle of `area` (a
// screen's visible frame), in AppKit coordinates, on whole points.
Rect centred(Rect frame, Rect area);

}  // namespace shell::cocoa
