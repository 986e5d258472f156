/*
 * Calls from the page are matched by name against one constant table, which also says whether a
 * boolean argument is needed. The result is either a plain operation value for the caller to carry
 * out or an error text for the page. The remaining functions are pure arithmetic on rectangles and
 * colours, so they keep no state and can be called in any order.
 */
#include "shell/cocoa/window_ops.h"

#include <array>
#include <charconv>
#include <cmath>

namespace shell::cocoa {
namespace {

// The size is spelled out: a row too many does not compile, while a row too few would leave an
// entry with an empty name.
constexpr std::array<WindowOpName, 26> kOps{{
    {"window:set_always_on_top", WindowOp::SetAlwaysOnTop, true},
    {"window:set_fullscreen", WindowOp::SetFullscreen, true},
    {"window:set_simple_fullscreen", WindowOp::SetSimpleFullscreen, true},
    {"window:set_resizable", WindowOp::SetResizable, true},
    {"window:center", WindowOp::Center, false},
    {"window:toggle_maximize", WindowOp::ToggleMaximize, false},
    {"window:inner_size", WindowOp::InnerSize, false},
    {"window:outer_size", WindowOp::OuterSize, false},
    {"window:inner_position", WindowOp::InnerPosition, false},
    {"window:outer_position", WindowOp::OuterPosition, false},
    {"window:scale_factor", WindowOp::ScaleFactor, false},
    {"window:cursor_position", WindowOp::CursorPosition, false},
    {"window:title", WindowOp::Title, false},
    {"window:theme", WindowOp::Theme, false},
    {"window:is_always_on_top", WindowOp::IsAlwaysOnTop, false},
    {"window:is_decorated", WindowOp::IsDecorated, false},
    {"window:is_focused", WindowOp::IsFocused, false},
    {"window:is_fullscreen", WindowOp::IsFullscreen, false},
    {"window:is_maximized", WindowOp::IsMaximized, false},
    {"window:is_minimized", WindowOp::IsMinimized, false},
    {"window:is_resizable", WindowOp::IsResizable, false},
    {"window:is_visible", WindowOp::IsVisible, false},
    {"window:is_closable", WindowOp::IsClosable, false},
    {"window:is_minimizable", WindowOp::IsMinimizable, false},
    {"window:is_maximizable", WindowOp::IsMaximizable, false},
    {"window:is_enabled", WindowOp::IsEnabled, false},
}};

}  // namespace

std::span<const WindowOpName> window_ops() { return kOps; }

std::variant<WindowCall, std::string> read_window_call(std::string_view name, const Json& args) {
    for (const auto& entry : kOps) {
        if (entry.name != name) continue;
        // The flag stays false for operations that take none, and their args are not looked at.
        WindowCall call{entry.op};
        if (entry.takes_flag) {
            // Only a JSON true or false passes; a missing value, 1 or "true" gives the error.
            auto value = args.find("value");
            if (value == args.end() || !value->is_boolean())
                return "invalid args `value` for " + std::string(name) + ": expected a boolean";
            call.flag = value->get<bool>();
        }
        return call;
    }
    return "operation " + std::string(name) + " is not supported by this shell";
}

Json page_position(Rect frame, double primary_height, double scale) {
    // AppKit's y is the bottom edge, so the height is added to reach the top edge before flipping.
    // With a primary height of 900, y 100 and height 600, top is 200, which at scale 2 becomes
    // 400.
    const double top = primary_height - (frame.y + frame.height);
    return Json{{"x", std::lround(frame.x * scale)}, {"y", std::lround(top * scale)}};
}

Json page_size(Rect frame, double scale) {
    return Json{{"width", std::lround(frame.width * scale)}, {"height", std::lround(frame.height * scale)}};
}

std::optional<Colour> parse_hex_colour(std::string_view text) {
    // The fixed length keeps the three two-digit reads below inside the text.
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    double parts[3];
    for (int i = 0; i < 3; ++i) {
        unsigned value = 0;
        const char* first = text.data() + 1 + 2 * i;
        const auto [end, error] = std::from_chars(first, first + 2, value, 16);
        // The end check refuses a pair that is only half hexadecimal: in "#1g0000" the parse
        // succeeds but stops after "1".
        if (error != std::errc() || end != first + 2) return std::nullopt;
        // "#ff8000" gives 1, about 0.502 and 0.
        parts[i] = value / 255.0;
    }
    return Colour{parts[0], parts[1], parts[2]};
}

Rect centred(Rect frame, Rect area) {
    // Rounds down to a whole point: a width of 801 in an area of 1440 from 0 gives 319.5, so 319.
    // A frame wider than the area starts to the left of it.
    frame.x = std::floor(area.x + (area.width - frame.width) / 2);
    frame.y = std::floor(area.y + (area.height - frame.height) / 2);
    return frame;
}

}  // namespace shell::cocoa
