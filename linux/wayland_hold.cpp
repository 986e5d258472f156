// The hold on a Wayland display. A Wayland client cannot take the input
// away from the others; what it can do is ask the compositor for three
// things on its window's surface, and the window, full screen and focused,
// then gets every key and press:
// - its keyboard shortcuts inhibited (keyboard-shortcuts-inhibit): the
//   compositor's own key combinations go to the window as well. Whether the
//   compositor grants this decides whether there is a lock at all;
// - the pointer locked where it is (pointer-constraints), and invisible;
// - idling held off (idle-inhibit).
// A compositor may take the first two back (its escape combination, another
// surface given the focus): the lock then ends. The pointer alone may be let
// go for a while (GNOME Shell takes the pointer's focus away while the
// screen is touched): it is locked again when it comes back, and the lock
// stands. All of it belongs to the connection, so a process that dies leaves
// nothing behind.
#include <poll.h>
#include <gdk/gdkwayland.h>
#include <wayland-client.h>

#include <cstring>
#include <utility>

#include "idle-inhibit-unstable-v1-client-protocol.h"
#include "keyboard-shortcuts-inhibit-unstable-v1-client-protocol.h"
#include "linux/display_hold.h"
#include "linux/input_lock.h"
#include "pointer-constraints-unstable-v1-client-protocol.h"

namespace linux_lock {
namespace {

// The compositor's globals the hold uses; bound once, on first use.
struct Globals {
    zwp_keyboard_shortcuts_inhibit_manager_v1* shortcuts = nullptr;
    zwp_pointer_constraints_v1* constraints = nullptr;
    zwp_idle_inhibit_manager_v1* idle = nullptr;
};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto* globals = static_cast<Globals*>(data);
    auto bind = [&](const wl_interface& wanted, auto*& slot) {
        if (!slot && std::strcmp(interface, wanted.name) == 0)
            slot = static_cast<std::remove_reference_t<decltype(slot)>>(wl_registry_bind(registry, name, &wanted, 1));
    };
    bind(zwp_keyboard_shortcuts_inhibit_manager_v1_interface, globals->shortcuts);
    bind(zwp_pointer_constraints_v1_interface, globals->constraints);
    bind(zwp_idle_inhibit_manager_v1_interface, globals->idle);
}

void on_global_remove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener REGISTRY_LISTENER{on_global, on_global_remove};

// A queue of its own, so that waiting for the compositor's answer here
// dispatches nothing of GDK's.
class PrivateQueue {
public:
    explicit PrivateQueue(wl_display* display) : display_(display), queue_(wl_display_create_queue(display)) {}
    ~PrivateQueue() { wl_event_queue_destroy(queue_); }
    PrivateQueue(const PrivateQueue&) = delete;
    PrivateQueue& operator=(const PrivateQueue&) = delete;

    // A stand-in for `proxy` whose new objects have their events put on this queue.
    template <typename T>
    T* wrap(T* proxy) {
        auto* wrapper = static_cast<T*>(wl_proxy_create_wrapper(proxy));
        wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue_);
        return wrapper;
    }
    bool roundtrip() { return wl_display_roundtrip_queue(display_, queue_) >= 0; }

    // Dispatches this queue's events as they come until `done` holds or `ms`
    // milliseconds have passed. (Events of GDK's read meanwhile wait in
    // GDK's queue for its own dispatch.)
    template <typename Done>
    void dispatch_until(Done done, int ms) {
        const gint64 end = g_get_monotonic_time() + gint64(ms) * 1000;
        while (!done()) {
            if (wl_display_prepare_read_queue(display_, queue_) != 0) {
                if (wl_display_dispatch_queue_pending(display_, queue_) < 0) return;
                continue;
            }
            wl_display_flush(display_);
            const gint64 left = end - g_get_monotonic_time();
            pollfd fd{wl_display_get_fd(display_), POLLIN, 0};
            if (left <= 0 || poll(&fd, 1, int((left + 999) / 1000)) <= 0) {
                wl_display_cancel_read(display_);
                if (g_get_monotonic_time() >= end) return;
                continue;
            }
            if (wl_display_read_events(display_) < 0) return;
            if (wl_display_dispatch_queue_pending(display_, queue_) < 0) return;
        }
    }

private:
    wl_display* display_;
    wl_event_queue* queue_;
};

template <typename T>
void to_default_queue(T* proxy) {
    if (proxy) wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(proxy), nullptr);
}

const Globals& globals(wl_display* display) {
    static Globals bound;
    static bool done = false;
    if (done) return bound;
    done = true;
    PrivateQueue queue(display);
    wl_display* wrapper = queue.wrap(display);
    wl_registry* registry = wl_display_get_registry(wrapper);
    wl_proxy_wrapper_destroy(wrapper);
    wl_registry_add_listener(registry, &REGISTRY_LISTENER, &bound);
    queue.roundtrip();
    wl_registry_destroy(registry);
    to_default_queue(bound.shortcuts);
    to_default_queue(bound.constraints);
    to_default_queue(bound.idle);
    return bound;
}

// How long a lock waits for its window to cover the screen and the pointer
// to be held there. Going full screen takes a compositor a frame or two; a
// busy machine, a few hundred milliseconds.
constexpr guint COVER_PATIENCE_MS = 5000;

// How long a lock waits for the compositor's answer about the shortcuts when
// the first round trip did not bring it. GNOME Shell answers a question it
// asked the user before from its permission store, a D-Bus call away: tens of
// milliseconds, some hundreds on a busy machine. A lock that did not wait
// answered "no permission" to a user who had granted it.
constexpr int ANSWER_PATIENCE_MS = 1000;

// An inhibitor the compositor had not granted when the lock asked for it.
// Some compositors ask the user first; it is kept until they answer, so that
// the question stays up, and let go then (a grant is remembered by the
// compositor, and the next lock finds it), or when the lock asks again.
zwp_keyboard_shortcuts_inhibitor_v1* UNANSWERED = nullptr;

void drop_unanswered() {
    if (UNANSWERED) zwp_keyboard_shortcuts_inhibitor_v1_destroy(std::exchange(UNANSWERED, nullptr));
}

// Whether a button that ends the lock (left or right) is down on `pointer`.
bool button_down(GdkDevice* pointer, GdkWindow* window) {
    GdkModifierType mask{};
    gdk_device_get_state(pointer, window, nullptr, &mask);
    return mask & (GDK_BUTTON1_MASK | GDK_BUTTON3_MASK);
}

// The pointer's lock, kept past the end of the lock while the long press
// that ended it is still down. The page leaves full screen before it lets
// go of the lock, and a compositor hands the pointer back at the lock's hint
// counted from wherever the window is by then, which may be outside it: the
// release, and any drag before it, would go to the window found there. Kept
// locked on the window, they come to it, and the pointer is let go as the
// release reaches the window (its hint kept at the middle of the window as
// the window takes its own size).
class LockedUntilRelease {
public:
    LockedUntilRelease(zwp_locked_pointer_v1* locked, GtkWidget* window, GdkDevice* pointer)
        : locked_(locked), window_(GTK_WIDGET(g_object_ref(window))), pointer_(GDK_DEVICE(g_object_ref(pointer))) {
        zwp_locked_pointer_v1_set_user_data(locked_, nullptr);
        release_hook_ = g_signal_add_emission_hook(g_signal_lookup("button-release-event", GTK_TYPE_WIDGET), 0,
                                                   on_release, this, nullptr);
        watch_ = g_timeout_add(WATCH_MS, watch, this);
        hint_middle();
    }
    ~LockedUntilRelease() {
        if (release_hook_)
            g_signal_remove_emission_hook(g_signal_lookup("button-release-event", GTK_TYPE_WIDGET), release_hook_);
        if (watch_) g_source_remove(watch_);
        let_go();
        g_object_unref(pointer_);
        g_object_unref(window_);
    }
    LockedUntilRelease(const LockedUntilRelease&) = delete;
    LockedUntilRelease& operator=(const LockedUntilRelease&) = delete;

    // The one kept, if any, let go at once (a new lock takes the pointer).
    static void end() { delete std::exchange(kept, nullptr); }
    static void keep(zwp_locked_pointer_v1* locked, GtkWidget* window, GdkDevice* pointer) {
        end();
        kept = new LockedUntilRelease(locked, window, pointer);
    }

private:
    // How often the window's size and the button are looked at, and for how
    // long at most: a release that the window never hears of (the compositor
    // gave the pointer to another surface after all) leaves nothing held.
    static constexpr guint WATCH_MS = 20;
    static constexpr int PATIENCE_MS = 30000;

    void let_go() {
        if (!locked_) return;
        zwp_locked_pointer_v1_destroy(std::exchange(locked_, nullptr));
        gdk_display_flush(gtk_widget_get_display(window_));
    }

    // The hint is taken with the window's next frame, which its change of
    // size brings.
    void hint_middle() {
        GdkWindow* window = gtk_widget_get_window(window_);
        if (!window || !locked_) return;
        const int width = gdk_window_get_width(window), height = gdk_window_get_height(window);
        if (width == hinted_width_ && height == hinted_height_) return;
        hinted_width_ = width, hinted_height_ = height;
        zwp_locked_pointer_v1_set_cursor_position_hint(locked_, wl_fixed_from_int(width / 2),
                                                       wl_fixed_from_int(height / 2));
        gdk_window_invalidate_rect(window, nullptr, FALSE);
    }

    static gboolean watch(gpointer self) {
        auto* kept_lock = static_cast<LockedUntilRelease*>(self);
        kept_lock->waited_ms_ += WATCH_MS;
        kept_lock->hint_middle();
        GdkWindow* window = gtk_widget_get_window(kept_lock->window_);
        if (window && button_down(kept_lock->pointer_, window) && kept_lock->waited_ms_ < PATIENCE_MS)
            return G_SOURCE_CONTINUE;
        kept_lock->watch_ = 0;
        end();
        return G_SOURCE_REMOVE;
    }

    // Any widget's release, seen as GTK hands it out: the last button of the
    // press up, in this window.
    static gboolean on_release(GSignalInvocationHint*, guint count, const GValue* values, gpointer self) {
        auto* kept_lock = static_cast<LockedUntilRelease*>(self);
        if (count < 2) return TRUE;
        auto* widget = static_cast<GtkWidget*>(g_value_get_object(&values[0]));
        auto* event = static_cast<GdkEventButton*>(g_value_get_boxed(&values[1]));
        if (!widget || !event || gtk_widget_get_toplevel(widget) != kept_lock->window_) return TRUE;
        const guint others = (GDK_BUTTON1_MASK | GDK_BUTTON3_MASK) & ~(GDK_BUTTON1_MASK << (event->button - 1));
        if (event->state & others) return TRUE;
        kept_lock->release_hook_ = 0;  // removed by returning false
        kept_lock->let_go();
        g_idle_add([](gpointer self) -> gboolean {
            if (kept == self) end();  // unless a new lock has ended it already
            return G_SOURCE_REMOVE;
        }, kept_lock);
        return FALSE;
    }

    static inline LockedUntilRelease* kept = nullptr;
    zwp_locked_pointer_v1* locked_;
    GtkWidget* window_;   // a reference
    GdkDevice* pointer_;  // a reference
    gulong release_hook_ = 0;
    guint watch_ = 0;
    int waited_ms_ = 0;
    int hinted_width_ = -1;
    int hinted_height_ = -1;
};

class WaylandHold final : public DisplayHold {
public:
    WaylandHold(GtkWidget* window, GdkSeat* seat, HoldLost lost)
        : window_(GTK_WIDGET(g_object_ref(window))), seat_(GDK_SEAT(g_object_ref(seat))), lost_(lost) {}

    ~WaylandHold() override {
        if (focus_check_) g_source_remove(focus_check_);
        if (refill_) g_source_remove(refill_);
        if (refill_frame_)
            g_signal_handler_disconnect(gdk_window_get_frame_clock(gtk_widget_get_window(window_)), refill_frame_);
        if (cover_deadline_) g_source_remove(cover_deadline_);
        if (after_paint_)
            g_signal_handler_disconnect(gdk_window_get_frame_clock(gtk_widget_get_window(window_)), after_paint_);
        if (locked_pointer_) {
            GdkDevice* pointer = gdk_seat_get_pointer(seat_);
            GdkWindow* window = gtk_widget_get_window(window_);
            if (pointer && window && button_down(pointer, window))
                LockedUntilRelease::keep(locked_pointer_, window_, pointer);
            else
                zwp_locked_pointer_v1_destroy(locked_pointer_);
        }
        if (idle_) zwp_idle_inhibitor_v1_destroy(idle_);
        if (inhibitor_) zwp_keyboard_shortcuts_inhibitor_v1_destroy(inhibitor_);
        if (grabbed_) gdk_seat_ungrab(seat_);
        gdk_display_flush(gdk_seat_get_display(seat_));
        g_object_unref(seat_);
        g_object_unref(window_);
    }

    // Asks for the shortcuts and waits for the compositor's answer; with it,
    // takes the rest. False, with nothing held, when the compositor has not
    // granted it.
    bool take(const Globals& globals) {
        GdkDisplay* display = gdk_seat_get_display(seat_);
        wl_display* wl = gdk_wayland_display_get_wl_display(display);
        wl_surface* surface = gdk_wayland_window_get_wl_surface(gtk_widget_get_window(window_));
        wl_seat* seat = gdk_wayland_seat_get_wl_seat(seat_);
        GdkDevice* pointer = gdk_seat_get_pointer(seat_);
        wl_pointer* wl_pointer = pointer ? gdk_wayland_device_get_wl_pointer(pointer) : nullptr;
        if (!surface || !seat) return false;

        drop_unanswered();  // one inhibitor per surface and seat
        LockedUntilRelease::end();  // one pointer lock per surface and pointer
        {
            PrivateQueue queue(wl);
            auto* manager = queue.wrap(globals.shortcuts);
            inhibitor_ = zwp_keyboard_shortcuts_inhibit_manager_v1_inhibit_shortcuts(manager, surface, seat);
            wl_proxy_wrapper_destroy(manager);
            zwp_keyboard_shortcuts_inhibitor_v1_add_listener(inhibitor_, &INHIBITOR_LISTENER, this);
            bool answered = queue.roundtrip();
            if (answered && !shortcuts_active_)
                queue.dispatch_until([this] { return shortcuts_active_ || shortcuts_refused_; }, ANSWER_PATIENCE_MS);
            to_default_queue(inhibitor_);
            if (!answered || !shortcuts_active_) {
                // Not granted yet: the user may be being asked.
                UNANSWERED = std::exchange(inhibitor_, nullptr);
                wl_proxy_set_user_data(reinterpret_cast<wl_proxy*>(UNANSWERED), nullptr);
                return false;
            }
        }
        taken_ = true;

        constraints_ = globals.constraints;
        wl_pointer_ = wl_pointer;
        watch_frames();
        cover_deadline_ = g_timeout_add(COVER_PATIENCE_MS, never_covered, this);
        if (globals.idle) idle_ = zwp_idle_inhibit_manager_v1_create_inhibitor(globals.idle, surface);

        // The pointer, invisible over the window; the grab is GDK's own (the
        // compositor knows nothing of it) and keeps the keyboard out of it:
        // GDK would otherwise ask for a second inhibitor of its own.
        GdkWindow* gdk_window = gtk_widget_get_window(window_);
        GdkCursor* blank = gdk_cursor_new_for_display(display, GDK_BLANK_CURSOR);
        grabbed_ = gdk_seat_grab(seat_, gdk_window, GDK_SEAT_CAPABILITY_ALL_POINTING, TRUE, blank, nullptr, nullptr,
                                 nullptr) == GDK_GRAB_SUCCESS;
        g_object_unref(blank);
        gdk_display_flush(display);
        return true;
    }

    // The window losing the keyboard focus to another window: the keys now
    // go there, and the lock is over. A compositor also takes the keyboard
    // away from the window that keeps the focus: for a moment when the seat
    // changes keyboards (one plugged in), and for as long as it holds the
    // input for itself (GNOME Shell's overview, opened by a swipe of three
    // fingers on the touchscreen whatever a program asks). The window stays
    // the active one then (xdg-shell's "activated", GDK's focused state) and
    // gets the keys back when the compositor is done; the lock outlives it.
    // So the focus counts as lost once neither is left, looked at when
    // either goes and the events that came with it are done. (A compositor
    // that never tells the window it is active ends the lock at the first
    // leave, as before.)
    void watch(const GdkEvent* event) override {
        if (event->any.window != gtk_widget_get_window(window_)) return;
        const bool deactivated = event->type == GDK_WINDOW_STATE &&
                                 (event->window_state.changed_mask & GDK_WINDOW_STATE_FOCUSED) &&
                                 !(event->window_state.new_window_state & GDK_WINDOW_STATE_FOCUSED);
        if (((event->type == GDK_FOCUS_CHANGE && !event->focus_change.in) || deactivated) && !focus_check_)
            focus_check_ = g_idle_add(check_focus, this);
        if (event->type == GDK_CONFIGURE) hint_centre(event->configure.width, event->configure.height);
        if (event->type == GDK_WINDOW_STATE) keep_fullscreen(event->window_state);
    }

private:
    // A compositor may take the window out of full screen on its own, for a
    // gesture of its own that no program can stop (GNOME Shell's swipe down
    // from the top edge of a touchscreen): the window fills the screen again.
    // The page itself leaves full screen only at the end of the long press
    // (its copy delivered, the button still down) or once the lock has
    // ended, and is let go then.
    void keep_fullscreen(const GdkEventWindowState& state) {
        const bool left = (state.changed_mask & GDK_WINDOW_STATE_FULLSCREEN) &&
                          !(state.new_window_state & GDK_WINDOW_STATE_FULLSCREEN);
        if (!left || PRESS_STATE.load() == input::PRESS_DELIVERED || refill_) return;
        refill_ = g_idle_add(refill, this);
    }

    // Out of full screen the window is pinned at its own size again (once
    // GTK has seen the news), and a compositor answers full screen by the
    // limits of the window's last frame: the pin is lifted first, as it is
    // kept off while in full screen, and full screen asked for once a frame
    // without it has gone out.
    static gboolean refill(gpointer self) {
        auto* hold = static_cast<WaylandHold*>(self);
        hold->refill_ = 0;
        gtk_window_set_geometry_hints(GTK_WINDOW(hold->window_), nullptr, nullptr, GdkWindowHints(0));
        GdkWindow* window = gtk_widget_get_window(hold->window_);
        GdkGeometry none{};
        gdk_window_set_geometry_hints(window, &none, GdkWindowHints(0));
        if (GdkFrameClock* clock = gdk_window_get_frame_clock(window); clock && !hold->refill_frame_)
            hold->refill_frame_ = g_signal_connect(clock, "after-paint", G_CALLBACK(on_unpinned_frame), hold);
        gtk_widget_queue_draw(hold->window_);
        return G_SOURCE_REMOVE;
    }
    static void on_unpinned_frame(GdkFrameClock* clock, gpointer self) {
        auto* hold = static_cast<WaylandHold*>(self);
        g_signal_handler_disconnect(clock, std::exchange(hold->refill_frame_, 0));
        gtk_window_fullscreen(GTK_WINDOW(hold->window_));
    }

    // The pointer is held once the window has been drawn over the whole
    // screen. A compositor moves the pointer's focus to whatever lies under
    // it as the window grows, and takes it away while the surface has not
    // yet grown to cover it; a pointer held then stays without a focus, and
    // no press, not even the long one that ends the lock, would reach the
    // window.
    void watch_frames() {
        GdkFrameClock* clock = gdk_window_get_frame_clock(gtk_widget_get_window(window_));
        if (clock) after_paint_ = g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), this);
        gtk_widget_queue_draw(window_);  // a window already full screen is painted once more
    }

    static void on_after_paint(GdkFrameClock* clock, gpointer self) {
        auto* hold = static_cast<WaylandHold*>(self);
        GdkWindow* window = gtk_widget_get_window(hold->window_);
        GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(window), window);
        if (!monitor || !(gdk_window_get_state(window) & GDK_WINDOW_STATE_FULLSCREEN)) return;
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        if (gdk_window_get_width(window) < area.width || gdk_window_get_height(window) < area.height) return;
        g_signal_handler_disconnect(clock, std::exchange(hold->after_paint_, 0));
        hold->covered_ = true;
        hold->lock_pointer();
    }

    // Locked where it is, over the window that fills the screen: the
    // pointer goes nowhere, and its presses come to the window. The lock
    // outlives the pointer's leaving the window: the compositor locks it
    // again as soon as the pointer is back over it.
    void lock_pointer() {
        if (locked_pointer_ || !constraints_ || !wl_pointer_) return;
        wl_surface* surface = gdk_wayland_window_get_wl_surface(gtk_widget_get_window(window_));
        locked_pointer_ = zwp_pointer_constraints_v1_lock_pointer(constraints_, surface, wl_pointer_, nullptr,
                                                                  ZWP_POINTER_CONSTRAINTS_V1_LIFETIME_PERSISTENT);
        zwp_locked_pointer_v1_add_listener(locked_pointer_, &LOCKED_POINTER_LISTENER, this);
        hint_centre(gtk_widget_get_allocated_width(window_), gtk_widget_get_allocated_height(window_));
    }

    // Where the compositor puts the pointer when the lock lets it go: the
    // window's middle, which stays over the window once it is back at its
    // own size in the middle of the screen (a press that ends the lock is
    // released there, not over another client's window).
    void hint_centre(int width, int height) {
        if (!locked_pointer_) return;
        zwp_locked_pointer_v1_set_cursor_position_hint(locked_pointer_, wl_fixed_from_int(width / 2),
                                                       wl_fixed_from_int(height / 2));
        gdk_window_invalidate_rect(gtk_widget_get_window(window_), nullptr, FALSE);  // committed with the next frame
    }

    // The keys are held, but a window that has not come to cover the screen
    // (the compositor kept it at another size) leaves the pointer free to
    // click other windows: a lock in name only, which ends. So does one
    // whose pointer is still free on another monitor. A window that covers
    // the only monitor has the pointer over it wherever it is, only not yet
    // held: a compositor gives a still pointer to the surface that came
    // under it at its next move (mutter does), and the lock was perhaps
    // asked for by a touch of the screen, with the mouse left elsewhere, or
    // on a seat with no pointer at all. The persistent lock takes it then.
    static gboolean never_covered(gpointer self) {
        auto* hold = static_cast<WaylandHold*>(self);
        hold->cover_deadline_ = 0;
        if (!hold->pointer_held_ && !hold->covers_the_only_monitor()) hold->lost_();  // and this hold is gone
        return G_SOURCE_REMOVE;
    }

    bool covers_the_only_monitor() const {
        return covered_ && gdk_display_get_n_monitors(gtk_widget_get_display(window_)) == 1;
    }

    static gboolean check_focus(gpointer self) {
        auto* hold = static_cast<WaylandHold*>(self);
        hold->focus_check_ = 0;
        const bool active = gdk_window_get_state(gtk_widget_get_window(hold->window_)) & GDK_WINDOW_STATE_FOCUSED;
        if (!gtk_window_has_toplevel_focus(GTK_WINDOW(hold->window_)) && !active) hold->lost_();  // and this hold is gone
        return G_SOURCE_REMOVE;
    }

    // Without a hold, the inhibitor is one left unanswered: answered now.
    static void shortcuts_active(void* self, zwp_keyboard_shortcuts_inhibitor_v1*) {
        if (!self) return drop_unanswered();
        static_cast<WaylandHold*>(self)->shortcuts_active_ = true;
    }
    static void shortcuts_inactive(void* self, zwp_keyboard_shortcuts_inhibitor_v1*) {
        if (!self) return drop_unanswered();
        auto* hold = static_cast<WaylandHold*>(self);
        if (!hold->taken_) hold->shortcuts_refused_ = true;
        // Taken back after it was granted, while the lock stands.
        if (std::exchange(hold->shortcuts_active_, false) && hold->taken_) hold->lost_();
    }
    static constexpr zwp_keyboard_shortcuts_inhibitor_v1_listener INHIBITOR_LISTENER{shortcuts_active,
                                                                                       shortcuts_inactive};

    static void pointer_locked(void* self, zwp_locked_pointer_v1*) {
        if (!self) return;  // kept until a release (LockedUntilRelease)
        auto* hold = static_cast<WaylandHold*>(self);
        hold->pointer_held_ = true;
        if (hold->cover_deadline_) g_source_remove(std::exchange(hold->cover_deadline_, 0));
    }
    // The pointer's focus has gone from the window, and is not taken for the
    // compositor ending the lock. A compositor that takes the lock away for
    // good gives the keyboard's focus to another surface or takes the
    // shortcuts back, which end it (check_focus, shortcuts_inactive); one
    // that only moves the pointer's focus for a while (GNOME Shell while the
    // screen is touched) gives the pointer back to the window, still full
    // screen on top and the only place it can come back to, and the
    // persistent lock takes hold of it again there.
    static void pointer_unlocked(void*, zwp_locked_pointer_v1*) {}
    static constexpr zwp_locked_pointer_v1_listener LOCKED_POINTER_LISTENER{pointer_locked, pointer_unlocked};

    GtkWidget* window_;  // a reference
    GdkSeat* seat_;      // a reference
    HoldLost lost_;
    zwp_keyboard_shortcuts_inhibitor_v1* inhibitor_ = nullptr;
    zwp_pointer_constraints_v1* constraints_ = nullptr;
    wl_pointer* wl_pointer_ = nullptr;
    zwp_locked_pointer_v1* locked_pointer_ = nullptr;
    gulong after_paint_ = 0;
    zwp_idle_inhibitor_v1* idle_ = nullptr;
    bool shortcuts_active_ = false;
    bool shortcuts_refused_ = false;  // told so before the lock was taken
    bool pointer_held_ = false;
    bool covered_ = false;  // drawn once over the whole of its monitor
    bool grabbed_ = false;
    bool taken_ = false;
    guint focus_check_ = 0;
    guint cover_deadline_ = 0;
    guint refill_ = 0;
    gulong refill_frame_ = 0;
};

}  // namespace

std::unique_ptr<DisplayHold> hold_wayland(GtkWidget* window, GdkSeat* seat, HoldLost lost) {
    const Globals& bound = globals(gdk_wayland_display_get_wl_display(gdk_seat_get_display(seat)));
    if (!bound.shortcuts) return nullptr;
    auto hold = std::make_unique<WaylandHold>(window, seat, lost);
    if (!hold->take(bound)) return nullptr;
    return hold;
}

// GNOME Settings has a page of each application's permissions, where the
// shortcuts inhibitor that GNOME asked the user about is granted or taken
// back; other Wayland desktops have no such place.
std::optional<SettingsCommand> permission_settings() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_WAYLAND_DISPLAY(display)) return std::nullopt;
    const char* desktops = g_getenv("XDG_CURRENT_DESKTOP");
    if (!desktops) return std::nullopt;
    bool gnome = false;
    gchar** names = g_strsplit(desktops, ":", -1);
    for (gchar** name = names; *name && !gnome; ++name) gnome = g_ascii_strcasecmp(*name, "GNOME") == 0;
    g_strfreev(names);
    if (!gnome) return std::nullopt;
    gchar* program = g_find_program_in_path("gnome-control-center");
    if (!program) return std::nullopt;
    SettingsCommand command{program, "applications"};
    g_free(program);
    return command;
}

}  // namespace linux_lock
