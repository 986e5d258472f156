// The hold on an X11 display: an active grab of the keyboard and the pointer
// (the X server then gives every key and pointer event to this program and
// nothing to the other clients), the pointer invisible and held at the centre
// of the window's monitor, the keyboard held still (x11_keyboard.h) and the
// screen saver held off. What it holds in the X server goes away with the
// connection; the keyboard, which outlives it, is put back by the watcher or
// the next start when the process dies.
#include <gdk/gdkx.h>

#include <cmath>
#include <utility>

#include "linux/display_hold.h"
#include "linux/x11_keyboard.h"

// Last: Xlib's macros (None, Bool, Status...) must not reach the headers above.
#include <X11/XKBlib.h>
#include <X11/extensions/scrnsaver.h>

namespace linux_lock {
namespace {

// How long a lock whose grab the X server ended (its window hidden by another
// client) tries to take it back, and how often. Another client's passing grab
// (an open menu, a drag, a screenshot tool) ends within a second or two; a
// grab still held after three seconds belongs to something that means to
// keep it (another locker), and a lock the page would go on showing as
// whole while the keys go elsewhere is worse than none: it ends.
constexpr gint64 REGRAB_PATIENCE_US = 3 * G_USEC_PER_SEC;
constexpr guint REGRAB_INTERVAL_MS = 50;

// The deepest visible window of this program's under (x, y), relative to
// `parent`; (x, y) become relative to it.
GdkWindow* window_at(GdkWindow* parent, int& x, int& y) {
    for (GList* child = gdk_window_peek_children(parent); child; child = child->next) {
        auto* window = static_cast<GdkWindow*>(child->data);
        if (!gdk_window_is_visible(window) || gdk_window_get_window_type(window) == GDK_WINDOW_FOREIGN) continue;
        int cx = 0, cy = 0;
        gdk_window_get_position(window, &cx, &cy);
        if (x < cx || y < cy || x >= cx + gdk_window_get_width(window) || y >= cy + gdk_window_get_height(window))
            continue;
        x -= cx;
        y -= cy;
        return window_at(window, x, y);
    }
    return parent;
}

// The active grab: every key and pointer event of the X server comes to this
// program. With owner events, those over its own windows are reported there,
// so that the web view under the pointer gets the held press.
bool grab(GdkSeat* seat, GdkWindow* window) {
    GdkCursor* blank = gdk_cursor_new_for_display(gdk_window_get_display(window), GDK_BLANK_CURSOR);
    const GdkGrabStatus status =
        gdk_seat_grab(seat, window, GDK_SEAT_CAPABILITY_ALL, TRUE, blank, nullptr, nullptr, nullptr);
    g_object_unref(blank);
    return status == GDK_GRAB_SUCCESS;
}

// An X server inside a Wayland session (XWayland) grants grabs over its own
// windows only: the compositor and the Wayland applications would still get
// the keys, so such a lock would hold nothing that matters.
// Newer XWayland servers say so with an extension of that name; older ones,
// Debian 12's among them, have none, and are known by the names they give
// their outputs (XWAYLAND0, XWAYLAND1...).
bool under_wayland(GdkDisplay* display) {
    int opcode = 0, event = 0, error = 0;
    if (XQueryExtension(GDK_DISPLAY_XDISPLAY(display), "XWAYLAND", &opcode, &event, &error)) return true;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        const char* model = gdk_monitor_get_model(gdk_display_get_monitor(display, i));
        if (model && g_str_has_prefix(model, "XWAYLAND")) return true;
    }
    return false;
}

GdkRectangle monitor_area(GdkDisplay* display, GdkWindow* window) {
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, window);
    GdkRectangle area{0, 0, 0, 0};
    if (monitor) gdk_monitor_get_geometry(monitor, &area);
    return area;
}

class X11Hold final : public DisplayHold {
public:
    X11Hold(GtkWidget* window, GdkSeat* seat, HoldLost lost)
        : window_(GTK_WIDGET(g_object_ref(window))), seat_(GDK_SEAT(g_object_ref(seat))), lost_(lost) {
        GdkDisplay* display = gdk_seat_get_display(seat);
        GdkWindow* gdk_window = gtk_widget_get_window(window);
        xdisplay_ = GDK_DISPLAY_XDISPLAY(display);
        find_centre();
        keyboard_ = KeyboardHold::take(xdisplay_);
        // A screen that changes its size or its monitors while locked moves
        // the centre the pointer is held at.
        screen_handler_ = g_signal_connect(gtk_widget_get_screen(window), "monitors-changed",
                                           G_CALLBACK(+[](GdkScreen*, gpointer self) {
                                               auto* hold = static_cast<X11Hold*>(self);
                                               hold->find_centre();
                                               hold->centre_pointer();
                                           }),
                                           this);
        centre_pointer();
        // Told when a window comes over it.
        gdk_window_set_events(gdk_window,
                              GdkEventMask(gdk_window_get_events(gdk_window) | GDK_VISIBILITY_NOTIFY_MASK));
        XScreenSaverSuspend(xdisplay_, True);
    }

    ~X11Hold() override {
        if (regrab_source_) g_source_remove(regrab_source_);
        gdk_seat_ungrab(seat_);
        GdkDisplay* display = gdk_seat_get_display(seat_);
        g_signal_handler_disconnect(gtk_widget_get_screen(window_), screen_handler_);
        keyboard_.reset();
        XScreenSaverSuspend(xdisplay_, False);
        gdk_display_flush(display);
        g_object_unref(seat_);
        g_object_unref(window_);
    }

    // While locked, the pointer's presses and moves that go through are meant
    // for the page, wherever the pointer is held and whatever lies over it
    // there: with another client's window on top, the X server reports them
    // to the window holding the grab, which is not the page's. They are aimed
    // at what of the main window lies under the held pointer, or at the
    // window's middle when the pointer is held outside it.
    void aim(GdkEvent* event) override {
        if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE && event->type != GDK_MOTION_NOTIFY)
            return;
        GdkWindow* top = gtk_widget_get_window(window_);
        if (!top) return;
        int ox = 0, oy = 0;
        gdk_window_get_origin(top, &ox, &oy);
        int x = centre_x_ - ox, y = centre_y_ - oy;
        if (x < 0 || y < 0 || x >= gdk_window_get_width(top) || y >= gdk_window_get_height(top)) {
            x = gdk_window_get_width(top) / 2;
            y = gdk_window_get_height(top) / 2;
        }
        GdkWindow* target = window_at(top, x, y);
        if (event->any.window != target) {
            if (event->any.window) g_object_unref(event->any.window);
            event->any.window = GDK_WINDOW(g_object_ref(target));
        }
        int tx = 0, ty = 0;
        gdk_window_get_origin(target, &tx, &ty);
        if (event->type == GDK_MOTION_NOTIFY) {
            event->motion.x = x;
            event->motion.y = y;
            event->motion.x_root = tx + x;
            event->motion.y_root = ty + y;
        } else {
            event->button.x = x;
            event->button.y = y;
            event->button.x_root = tx + x;
            event->button.y_root = ty + y;
        }
    }

    // The X server ends a grab when its window stops being viewable:
    // minimised, sent to another desktop or unmapped, at any client's
    // request. The lock asks for the window back and takes the grab again as
    // soon as it can. A window raised or activated over it is put under it
    // again.
    void watch(const GdkEvent* event) override {
        if (event->any.window != gtk_widget_get_window(window_)) return;
        switch (event->type) {
        case GDK_UNMAP:
            show_again();
            grab_lost();
            break;
        case GDK_GRAB_BROKEN:
            grab_lost();
            break;
        case GDK_MAP:
            // Shown again: the grab is tried at once rather than at the next tick.
            if (const guint source = std::exchange(regrab_source_, 0)) {
                if (settle_grab())
                    g_source_remove(source);  // `this` may be gone by now
                else
                    regrab_source_ = source;
            }
            break;
        case GDK_VISIBILITY_NOTIFY:
            if (event->visibility.state != GDK_VISIBILITY_UNOBSCURED) {
                gdk_window_raise(event->any.window);
                gtk_window_present(GTK_WINDOW(window_));
            }
            break;
        case GDK_FOCUS_CHANGE:
            if (!event->focus_change.in) gtk_window_present(GTK_WINDOW(window_));
            break;
        default:
            break;
        }
    }

    // Every motion, real or a warp's echo, brings the pointer back to the
    // centre; the echo of a warp finds it there already.
    void pointer_moved(const GdkEventMotion& motion) override {
        if (std::lround(motion.x_root) == centre_x_ && std::lround(motion.y_root) == centre_y_) return;
        centre_pointer();
    }

private:
    // The middle of the monitor that holds the window.
    void find_centre() {
        const GdkRectangle area = monitor_area(gdk_seat_get_display(seat_), gtk_widget_get_window(window_));
        centre_x_ = area.x + area.width / 2;
        centre_y_ = area.y + area.height / 2;
    }

    void centre_pointer() {
        gdk_device_warp(gdk_seat_get_pointer(seat_), gtk_widget_get_screen(window_), centre_x_, centre_y_);
    }

    void show_again() {
        gtk_window_deiconify(GTK_WINDOW(window_));
        gtk_window_present(GTK_WINDOW(window_));
    }

    // Takes the grab back if it can (the window shown again and no other
    // client holding a grab), or gives the lock up once it has waited long
    // enough (and then this hold is gone). True when settled either way.
    bool settle_grab() {
        GdkWindow* window = gtk_widget_get_window(window_);
        const bool viewable = window && gdk_window_is_viewable(window);
        if (viewable && grab(seat_, window)) {
            centre_pointer();
            return true;
        }
        if (g_get_monotonic_time() >= regrab_deadline_) {
            lost_();
            return true;
        }
        if (!viewable) show_again();
        return false;
    }

    static gboolean retake_grab(gpointer self) {
        auto* hold = static_cast<X11Hold*>(self);
        const guint source = std::exchange(hold->regrab_source_, 0);
        if (hold->settle_grab()) return G_SOURCE_REMOVE;
        hold->regrab_source_ = source;
        return G_SOURCE_CONTINUE;
    }

    void grab_lost() {
        if (regrab_source_) return;
        regrab_deadline_ = g_get_monotonic_time() + REGRAB_PATIENCE_US;
        regrab_source_ = g_timeout_add(REGRAB_INTERVAL_MS, retake_grab, this);
    }

    GtkWidget* window_;  // a reference
    GdkSeat* seat_;      // a reference
    HoldLost lost_;
    Display* xdisplay_ = nullptr;
    int centre_x_ = 0;
    int centre_y_ = 0;
    std::unique_ptr<KeyboardHold> keyboard_;  // null where the server has no XKB keyboard
    gulong screen_handler_ = 0;
    guint regrab_source_ = 0;    // while the grab is being taken back
    gint64 regrab_deadline_ = 0; // monotonic µs; past it the hold gives up
};

}  // namespace

std::unique_ptr<DisplayHold> hold_x11(GtkWidget* window, GdkSeat* seat, HoldLost lost) {
    GdkDisplay* display = gdk_seat_get_display(seat);
    if (!GDK_IS_X11_DISPLAY(display) || under_wayland(display)) return nullptr;
    if (!grab(seat, gtk_widget_get_window(window))) return nullptr;
    return std::make_unique<X11Hold>(window, seat, lost);
}

}  // namespace linux_lock
