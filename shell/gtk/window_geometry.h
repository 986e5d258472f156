// Where the window is and how big: its size pin, full screen and simple full
// screen, the menu bar's room, centring and the place it goes back to, the
// title bar and shadow GTK may draw itself. No GTK in here: the window feeds
// it the desktop's events and carries out what it asks for (window.cpp), so
// that the orders each window manager sends can be replayed in a test.
#pragma once

#include <optional>

namespace shell::gtk {

struct Point {
    int x = 0, y = 0;
    bool operator==(const Point&) const = default;
};
struct Size {
    int width = 0, height = 0;
    bool operator==(const Size&) const = default;
};
struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

// The window's state as the window manager last reported it.
struct WindowState {
    bool fullscreen = false;
    bool maximized = false;
    bool tiled = false;
    bool iconified = false;
    bool operator==(const WindowState&) const = default;
};

// What the geometry asks of the desktop, answered as things are at the
// moment of asking, and the orders it gives the window.
class WindowDesktop {
public:
    virtual ~WindowDesktop() = default;

    // The window's outer frame, the window manager's decorations included;
    // its own size at 0,0 before it has a window on the display.
    virtual Rect frame() const = 0;
    // The window's size as the display server has it now (decorations of
    // the window manager not counted); none before it has a window there.
    virtual std::optional<Size> server_size() const = 0;
    // The window's size as GTK knows it, without client-side decorations.
    virtual Size size() const = 0;
    // The monitor the window is on, and the part of it windows may use;
    // none when the display has no monitor.
    virtual Rect monitor() const = 0;
    virtual std::optional<Rect> workarea() const = 0;
    // The room the menu bar takes now: 0 without one or while it is hidden.
    virtual int menu_bar_height() const = 0;
    virtual bool on_wayland() const = 0;
    // Whether a window manager is there to act on the window's state.
    virtual bool has_window_manager() const = 0;
    virtual bool realized() const = 0;
    virtual bool mapped() const = 0;

    // Pins the window at `pinned` (its whole size, client-side decorations
    // included) and asks for `own` (without them).
    virtual void pin(Size pinned, Size own) = 0;
    virtual void unpin() = 0;
    virtual void move(Point at) = 0;
    // Asks for a size and place at once, also ones asked for before.
    virtual void move_resize(Point at, Size own, Size pinned) = 0;
    virtual void fullscreen() = 0;
    // Asks for full screen once the next frame has gone out; the window
    // calls WindowGeometry::frame_sent then.
    virtual void fullscreen_after_next_frame() = 0;
    virtual void unfullscreen() = 0;
    // Out of full screen without a window manager to ask.
    virtual void unfullscreen_unmanaged() = 0;
    virtual void set_decorated(bool on) = 0;
    virtual void show_menu_bar(bool visible) = 0;
};

struct GeometryConfig {
    Size page;  // the page's area
    bool resizable = false;
    bool decorated = true;
};

class WindowGeometry {
public:
    WindowGeometry(WindowDesktop& desktop, GeometryConfig config);

    // What the page asks for.
    void set_fullscreen(bool on);
    void set_simple_fullscreen(bool on);
    void set_resizable(bool on);
    void set_menu_visible(bool visible);
    void center();
    // Leaves whatever full screen the page had asked for; whether the window
    // was in full screen or on its way there.
    bool leave_fullscreen();

    // What the desktop reports.
    void menu_bar_installed();
    // `width` and `height` are the window's whole size, client-side
    // decorations included.
    void configured(Size whole);
    void state_changed(WindowState state, bool fullscreen_changed);
    // The window's size and its content's, as GTK laid them out.
    void allocated(Size window, Size content);
    void mapped();
    void frame_sent();

    bool resizable() const { return resizable_; }
    const WindowState& state() const { return state_; }
    // The size the window is pinned at (see pinned_size in the .cpp).
    Size pinned_size() const;

private:
    void go_fullscreen(bool on);
    void apply_resizable();
    void show_menu_bar();
    bool in_or_near_fullscreen() const;
    bool changing_fullscreen() const;
    void fullscreen_settled(bool answered);
    void fullscreen_once_unpinned();
    void restore_own_size(Size whole);
    void remember_normal_frame();
    void center_in_workarea(Rect frame);
    Size own_size() const;

    WindowDesktop& desktop_;
    GeometryConfig config_;
    bool resizable_;
    WindowState state_;
    bool want_fullscreen_ = false;
    bool page_fullscreen_ = false;  // the page asked for full screen, simple or not
    bool simple_fullscreen_ = false;
    bool has_menu_bar_ = false;
    bool menu_visible_ = true;     // as the page last asked
    bool center_pending_ = false;  // asked for while full screen; done once it is left
    Rect normal_frame_;            // the frame before full screen
    Rect normal_monitor_;          // and its monitor then
    Point decoration_;             // what the frame adds to the width and height
    Point client_decoration_;      // what GTK's own title bar and shadow add (see pinned_size)
    Point home_;                   // where the frame was last put
    int restores_left_ = 0;        // see configured
    bool at_own_size_ = true;      // as the last configure event had it
};

}  // namespace shell::gtk
