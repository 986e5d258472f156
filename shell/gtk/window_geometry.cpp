#include "shell/gtk/window_geometry.h"

namespace shell::gtk {
namespace {

// How many times a window is given its size back after full screen.
constexpr int RESTORE_TRIES = 5;

}  // namespace

WindowGeometry::WindowGeometry(WindowDesktop& desktop, GeometryConfig config)
    : desktop_(desktop), config_(config), resizable_(config.resizable) {}

void WindowGeometry::set_fullscreen(bool on) {
    page_fullscreen_ = on;
    go_fullscreen(on);
}

void WindowGeometry::go_fullscreen(bool on) {
    if (on && !in_or_near_fullscreen()) {
        // Without its frame by now if it goes simple full screen: measured
        // before that.
        if (!simple_fullscreen_) remember_normal_frame();
        restores_left_ = 0;
    }
    want_fullscreen_ = on;
    apply_resizable();
    if (on)
        fullscreen_once_unpinned();
    else if (!desktop_.has_window_manager() && desktop_.mapped())
        desktop_.unfullscreen_unmanaged();
    else
        desktop_.unfullscreen();
    // Asked for the state the window is in: no answer will come.
    if (!changing_fullscreen()) fullscreen_settled(false);
}

// Full screen without the window manager's frame, and back with it.
void WindowGeometry::set_simple_fullscreen(bool on) {
    page_fullscreen_ = on;
    if (on == simple_fullscreen_) return;
    simple_fullscreen_ = on;
    if (on) {
        if (!in_or_near_fullscreen()) remember_normal_frame();
        desktop_.set_decorated(false);
        go_fullscreen(true);
    } else {
        go_fullscreen(false);
        desktop_.set_decorated(config_.decorated);
    }
}

bool WindowGeometry::leave_fullscreen() {
    const bool was_fullscreen = in_or_near_fullscreen();
    page_fullscreen_ = false;
    if (simple_fullscreen_)
        set_simple_fullscreen(false);
    else if (was_fullscreen)
        go_fullscreen(false);
    return was_fullscreen;
}

void WindowGeometry::set_resizable(bool on) {
    resizable_ = on;
    apply_resizable();
}

void WindowGeometry::menu_bar_installed() {
    has_menu_bar_ = true;
    show_menu_bar();
}

// While the window manager is taking the window into or out of full screen,
// GTK would ask for the new bar's room at the window's old size, and the
// window manager would carry that size over once it is done; the change
// waits for its answer.
void WindowGeometry::set_menu_visible(bool visible) {
    menu_visible_ = visible;
    if (!changing_fullscreen()) show_menu_bar();
}

void WindowGeometry::show_menu_bar() {
    if (!has_menu_bar_) return;
    desktop_.show_menu_bar(menu_visible_);
    // A window of fixed size grows and shrinks by the bar; the page keeps its area.
    apply_resizable();
}

void WindowGeometry::state_changed(WindowState state, bool fullscreen_changed) {
    state_ = state;
    if (fullscreen_changed) {
        // The window manager has the last word, also when it acted alone.
        want_fullscreen_ = state.fullscreen;
        fullscreen_settled(true);
    }
}

// Leaving full screen, GTK may ask for the full-screen size and place before
// the window manager has answered, and the window manager grants that after
// it has restored the window. A window the user may not resize is given its
// own size and place back, RESTORE_TRIES times at most, and centred once it
// has it, if it was asked to be.
void WindowGeometry::configured(Size whole) { restore_own_size(whole); }

void WindowGeometry::restore_own_size(Size whole) {
    const Size own = own_size();
    const Size pinned = pinned_size();
    at_own_size_ = whole == pinned;
    if (center_pending_ && at_own_size_ && !in_or_near_fullscreen()) {
        center_pending_ = false;
        center();
    }
    if (restores_left_ > 0 && !resizable_ && !in_or_near_fullscreen() && !at_own_size_) {
        --restores_left_;
        // GTK sends nothing when it asked for this size and place before,
        // though the window manager has given another since: asked directly.
        desktop_.move_resize(home_, own, pinned);
    }
}

// The page's area is the size the definition gives; the menu bar, while it
// shows, is added to it.
Size WindowGeometry::own_size() const {
    return {config_.page.width, config_.page.height + desktop_.menu_bar_height()};
}

// The size the window is pinned at. Where GTK draws the title bar and the
// window's shadow itself (client-side decorations: GNOME's way, and every
// GTK 3 window under a Wayland compositor that offers GTK no decorations of
// its own), they lie inside the window, and the window's size hints count
// them: the page keeps its own size only if they are added. (The window's
// default size and its resizing count without them.)
Size WindowGeometry::pinned_size() const {
    const Size own = own_size();
    return {own.width + client_decoration_.x, own.height + client_decoration_.y};
}

// What GTK's decorations take, measured as the window's size less its
// content's, where the window shows them in full: not in full screen (no
// title bar, no shadow), not maximised or tiled (no shadow).
void WindowGeometry::allocated(Size window, Size content) {
    if (in_or_near_fullscreen() || state_.maximized || state_.tiled || state_.fullscreen) return;
    const Point measured{window.width - content.width, window.height - content.height};
    if (measured.x < 0 || measured.y < 0 || measured == client_decoration_) return;
    client_decoration_ = measured;
    if (!resizable_) apply_resizable();
}

// A window hidden by someone else and shown again (the window manager forgets
// a withdrawn window's state) comes back as the page left it.
void WindowGeometry::mapped() {
    if (page_fullscreen_ && !state_.fullscreen) go_fullscreen(true);
}

// Full screen, or asked into it or out of it and the window manager has not
// yet answered.
bool WindowGeometry::in_or_near_fullscreen() const { return want_fullscreen_ || state_.fullscreen; }

bool WindowGeometry::changing_fullscreen() const { return want_fullscreen_ != state_.fullscreen; }

// A window the user may not resize is pinned at its own size by explicit
// size hints. (GTK would pin a window it is told is not resizable at its
// content's natural size, and a web view's natural size is the laid-out
// page's: the full screen's, after a page that was full screen.)
void WindowGeometry::apply_resizable() {
    if (resizable_ || in_or_near_fullscreen())
        desktop_.unpin();
    else
        desktop_.pin(pinned_size(), own_size());
}

// A Wayland compositor takes a window's size limits with its next frame, and
// some (GNOME's) give a window that asks for full screen before that the
// size its old limits allow: a window pinned at its own size would be full
// screen in name only, small in a corner. Such a window asks once a frame
// without the pin has gone out.
void WindowGeometry::fullscreen_once_unpinned() {
    if (desktop_.on_wayland() && desktop_.realized() && !resizable_ && desktop_.mapped())
        desktop_.fullscreen_after_next_frame();
    else
        desktop_.fullscreen();
}

void WindowGeometry::frame_sent() {
    if (want_fullscreen_) desktop_.fullscreen();
}

// A window the user may not resize has its size pinned by its hints, which
// would keep it from filling the screen; the pin returns once full screen has
// been left. What waited for the window manager is done now.
void WindowGeometry::fullscreen_settled(bool answered) {
    apply_resizable();
    show_menu_bar();
    if (in_or_near_fullscreen()) return;
    // Just out of full screen, the window may not have its size back yet: it
    // goes by the frame it had before.
    const bool left = answered && normal_frame_.width > 0;
    if (left) {
        home_ = {normal_frame_.x, normal_frame_.y};
        // The screen changed while the window filled it (resized, or monitors
        // came or went): the place it had may lie off the screen now, and it
        // is centred on its monitor as it is, by the frame it had before (the
        // size it is going back to, menu bar included, which may come back
        // only after this).
        if (desktop_.monitor() != normal_monitor_) center_in_workarea(normal_frame_);
        restores_left_ = RESTORE_TRIES;
        // On Wayland the size may have come before the news of leaving full
        // screen (the compositor's answer carries both, and GTK reports the
        // size first): no later configure would set it right.
        if (desktop_.on_wayland()) {
            const Size size = desktop_.size();
            restore_own_size({size.width + client_decoration_.x, size.height + client_decoration_.y});
        }
    }
    // A window of fixed size is centred once it has its size back (see center).
    if (center_pending_ && (resizable_ || !left)) {
        center_pending_ = false;
        center_in_workarea(left ? normal_frame_ : desktop_.frame());
    }
}

// A window still full screen would be placed by its full-screen size, and the
// move would carry that size over once the window manager restores the
// window; so the centring waits until full screen has been left.
//
// A window of fixed size is placed by the size it is pinned at, which it may
// not have yet (the menu bar came in after it was first shown), with the
// frame the window manager puts around it. Just out of full screen, that
// frame is the one it had before: the window manager gives the frame back
// some time after the window, and a frame measured meanwhile can be a full-
// screen one, or none. And the window is still being given its size back:
// the centring waits until it has it (configured).
void WindowGeometry::center() {
    if (in_or_near_fullscreen() || (restores_left_ > 0 && !at_own_size_)) {
        center_pending_ = true;
        return;
    }
    Rect frame = desktop_.frame();
    if (!resizable_) {
        if (normal_frame_.width == 0) remember_normal_frame();
        const Size own = own_size();
        frame.width = own.width + decoration_.x;
        frame.height = own.height + decoration_.y;
    }
    center_in_workarea(frame);
}

// The frame of a window that is not full screen, and what the window
// manager's frame adds to the window's size. Both the frame and the size are
// asked of the display server here, not taken from what GTK last heard, so
// that they are of the same moment.
void WindowGeometry::remember_normal_frame() {
    normal_frame_ = desktop_.frame();
    normal_monitor_ = desktop_.monitor();
    const std::optional<Size> size = desktop_.server_size();
    if (!size) return;
    decoration_ = {normal_frame_.width - size->width, normal_frame_.height - size->height};
}

void WindowGeometry::center_in_workarea(Rect frame) {
    const std::optional<Rect> area = desktop_.workarea();
    if (!area) return;
    home_ = {area->x + (area->width - frame.width) / 2, area->y + (area->height - frame.height) / 2};
    desktop_.move(home_);
}

}  // namespace shell::gtk
