#include "linux/input_lock.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "diag/key_stream.h"
#include "linux/bus_watch.h"
#include "linux/event_filter.h"

// Last: Xlib's macros (None, Bool, Status...) must not reach the headers above.
#include <X11/XKBlib.h>
#include <X11/extensions/scrnsaver.h>

namespace linux_lock {

std::atomic<std::uint8_t> PRESS_STATE{input::PRESS_IDLE};
std::atomic<std::uint8_t> PRESS_BTN{0};
std::atomic<bool> SYNTHETIC_FLAG{false};
std::atomic<bool> FILTERING{false};

namespace {

// Everything the lock holds; exists only while locked. Main thread only.
struct Lock {
    GtkWidget* window;  // a reference
    GdkSeat* seat;      // a reference
    Display* xdisplay;
    int centre_x;
    int centre_y;
    bool caps_locked;  // the keyboard's Caps Lock state when the lock began
    gulong keymap_handler;
    IdleInhibit idle;
    SleepWatch sleep;
    guint regrab_source;    // while the grab is being taken back
    gint64 regrab_deadline; // monotonic µs; past it the lock gives up
};

Lock* LOCK = nullptr;

// How long a lock whose grab the X server ended (its window hidden by another
// client) tries to take it back, and how often. Another client's passing grab
// (an open menu, a drag, a screenshot tool) ends within a second or two; a
// grab still held after three seconds belongs to something that means to
// keep it (another locker), and a lock the page would go on showing as
// whole while the keys go elsewhere is worse than none: it ends.
constexpr gint64 REGRAB_PATIENCE_US = 3 * G_USEC_PER_SEC;
constexpr guint REGRAB_INTERVAL_MS = 50;
// A copy of the press being held, put back into GDK's queue once the hold is
// over. Main thread only.
GdkEvent* HELD_PRESS = nullptr;

void run_press_thread(input::Press press);

void start_press_thread(input::Press press) {
    try {
        std::thread(run_press_thread, press).detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
        std::abort();
    }
}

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

// While locked, the pointer's presses and moves that go through are meant
// for the page, wherever the pointer is held and whatever lies over it there:
// with another client's window on top, the X server reports them to the
// window holding the grab, which is not the page's. They are aimed at what
// of the main window lies under the held pointer, or at the window's middle
// when the pointer is held outside it.
void aim_at_page(GdkEvent* event) {
    if (!LOCK || (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE &&
                  event->type != GDK_MOTION_NOTIFY))
        return;
    GdkWindow* top = gtk_widget_get_window(LOCK->window);
    if (!top) return;
    int ox = 0, oy = 0;
    gdk_window_get_origin(top, &ox, &oy);
    int x = LOCK->centre_x - ox, y = LOCK->centre_y - oy;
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

// Main thread. By now the lock may have gone, and with it the press.
gboolean put_back_press(gpointer) {
    if (LOCK && HELD_PRESS) {
        aim_at_page(HELD_PRESS);
        gdk_event_put(HELD_PRESS);
    }
    return G_SOURCE_REMOVE;
}

// Press thread: GDK belongs to the main thread, so the copy is put back there.
bool post_press(input::Press) {
    g_idle_add_full(G_PRIORITY_HIGH, put_back_press, nullptr, nullptr);
    return true;
}

bool filtering() { return FILTERING.load(); }

constinit input::HeldPress PRESS_RULE{{PRESS_STATE, PRESS_BTN, SYNTHETIC_FLAG},
                                      {&start_press_thread, &post_press, &filtering}};

void run_press_thread(input::Press press) { PRESS_RULE.deliver(press); }

void remember_press(const GdkEventButton& press) {
    if (HELD_PRESS) gdk_event_free(HELD_PRESS);
    HELD_PRESS = gdk_event_copy(reinterpret_cast<const GdkEvent*>(&press));
}

void offer_key(diag::KeySeen key) { diag::offer(key); }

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

void centre_pointer() {
    gdk_device_warp(gdk_seat_get_pointer(LOCK->seat), gtk_widget_get_screen(LOCK->window), LOCK->centre_x,
                    LOCK->centre_y);
}

void end_lock();

void show_again() {
    gtk_window_deiconify(GTK_WINDOW(LOCK->window));
    gtk_window_present(GTK_WINDOW(LOCK->window));
}

// Takes the grab back if it can (the window shown again and no other client
// holding a grab), or ends the lock once it has waited long enough. True when
// settled either way.
bool settle_grab() {
    GdkWindow* window = gtk_widget_get_window(LOCK->window);
    const bool viewable = window && gdk_window_is_viewable(window);
    if (viewable && grab(LOCK->seat, window)) {
        centre_pointer();
        return true;
    }
    if (g_get_monotonic_time() >= LOCK->regrab_deadline) {
        end_lock();
        return true;
    }
    if (!viewable) show_again();
    return false;
}

gboolean retake_grab(gpointer) {
    if (!LOCK) return G_SOURCE_REMOVE;
    const guint self = std::exchange(LOCK->regrab_source, 0);
    if (settle_grab()) return G_SOURCE_REMOVE;
    LOCK->regrab_source = self;
    return G_SOURCE_CONTINUE;
}

void grab_lost() {
    if (LOCK->regrab_source) return;
    LOCK->regrab_deadline = g_get_monotonic_time() + REGRAB_PATIENCE_US;
    LOCK->regrab_source = g_timeout_add(REGRAB_INTERVAL_MS, retake_grab, nullptr);
}

// The X server ends a grab when its window stops being viewable: minimised,
// sent to another desktop or unmapped, at any client's request. The lock
// asks for the window back and takes the grab again as soon as it can. A
// window raised or activated over it is put under it again.
void keep_window(const GdkEvent* event) {
    if (!LOCK || event->any.window != gtk_widget_get_window(LOCK->window)) return;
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
        if (const guint source = std::exchange(LOCK->regrab_source, 0)) {
            if (settle_grab())
                g_source_remove(source);
            else
                LOCK->regrab_source = source;
        }
        break;
    case GDK_VISIBILITY_NOTIFY:
        if (event->visibility.state != GDK_VISIBILITY_UNOBSCURED) {
            gdk_window_raise(event->any.window);
            gtk_window_present(GTK_WINDOW(LOCK->window));
        }
        break;
    case GDK_FOCUS_CHANGE:
        if (!event->focus_change.in) gtk_window_present(GTK_WINDOW(LOCK->window));
        break;
    default:
        break;
    }
}

// Every motion, real or a warp's echo, brings the pointer back to the centre;
// the echo of a warp finds it there already.
void hold_pointer(const GdkEventMotion& motion) {
    if (!LOCK) return;
    if (std::lround(motion.x_root) == LOCK->centre_x && std::lround(motion.y_root) == LOCK->centre_y) return;
    centre_pointer();
}

void pass_on(GdkEvent* event) {
    keep_window(event);
    aim_at_page(event);
    gtk_main_do_event(event);
}

const EventFilter& filter() {
    static const EventFilter instance(PRESS_RULE, FilterHooks{pass_on, offer_key, hold_pointer, remember_press});
    return instance;
}

void filter_event(GdkEvent* event, gpointer) { filter()(event); }

// GTK's own handler, which the filter stood in front of.
void gtk_handler(GdkEvent* event, gpointer) { gtk_main_do_event(event); }

bool caps_lock_on(Display* xdisplay) {
    XkbStateRec state{};
    XkbGetState(xdisplay, XkbUseCoreKbd, &state);
    return state.locked_mods & LockMask;
}

void set_caps_lock(Display* xdisplay, bool on) {
    XkbLockModifiers(xdisplay, XkbUseCoreKbd, LockMask, on ? LockMask : 0);
    XFlush(xdisplay);
}

// The X server turns Caps Lock on or off as the key goes down, grab or no
// grab; the lock turns it back as soon as GDK hears of the change, so that
// it is never left changed for long, even by a process that dies.
void keep_caps_lock(GdkKeymap* keymap, gpointer) {
    if (LOCK && bool(gdk_keymap_get_caps_lock_state(keymap)) != LOCK->caps_locked)
        set_caps_lock(LOCK->xdisplay, LOCK->caps_locked);
}

// An X server inside a Wayland session (XWayland) grants grabs over its own
// windows only: the compositor and the Wayland applications would still get
// the keys, so such a lock would hold nothing that matters.
bool under_wayland(Display* xdisplay) {
    int opcode = 0, event = 0, error = 0;
    return XQueryExtension(xdisplay, "XWAYLAND", &opcode, &event, &error);
}

GtkWidget* find_main_window() {
    GList* toplevels = gtk_window_list_toplevels();
    GtkWidget* titled = nullptr;
    GtkWidget* first = nullptr;
    for (GList* item = toplevels; item && !titled; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        if (gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL || !gtk_widget_get_mapped(GTK_WIDGET(window)))
            continue;
        const char* title = gtk_window_get_title(window);
        if (title && MAIN_WINDOW_TITLE == title) titled = GTK_WIDGET(window);
        if (!first) first = GTK_WIDGET(window);
    }
    g_list_free(toplevels);
    return titled ? titled : first;
}

GdkRectangle monitor_area(GdkDisplay* display, GdkWindow* window) {
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, window);
    GdkRectangle area{0, 0, 0, 0};
    if (monitor) gdk_monitor_get_geometry(monitor, &area);
    return area;
}

void release_on_main() {
    if (HELD_PRESS) {
        gdk_event_free(HELD_PRESS);
        HELD_PRESS = nullptr;
    }
    Lock* lock = std::exchange(LOCK, nullptr);
    if (!lock) return;
    if (lock->regrab_source) g_source_remove(lock->regrab_source);
    gdk_event_handler_set(gtk_handler, nullptr, nullptr);
    gtk_window_set_keep_above(GTK_WINDOW(lock->window), FALSE);
    gdk_seat_ungrab(lock->seat);
    GdkDisplay* display = gdk_seat_get_display(lock->seat);
    g_signal_handler_disconnect(gdk_keymap_get_for_display(display), lock->keymap_handler);
    // A change made just now may not have reached GDK yet.
    set_caps_lock(lock->xdisplay, lock->caps_locked);
    lock->sleep.uninstall();
    XScreenSaverSuspend(lock->xdisplay, False);
    lock->idle.release();
    gdk_display_flush(display);
    g_object_unref(lock->seat);
    g_object_unref(lock->window);
    delete lock;
}

// The lock's companions on the buses that are there; called again as each
// bus arrives, so a lock taken before then gets them as soon as it can.
void join_buses() {
    if (!LOCK) return;
    if (GDBusConnection* session = session_bus()) {
        LOCK->idle.hold(session);
        g_object_unref(session);
    }
    if (GDBusConnection* system = system_bus()) {
        LOCK->sleep.install(system, &on_prepare_for_sleep);
        g_object_unref(system);
    }
}

// Tells the page that the lock has ended without it, then releases it.
void end_lock() {
    if (const shell::AppHandle* app = diag::app()) app->emit("auto-unlock", nullptr);
    PRESS_RULE.reset();
    FILTERING.store(false);
    release_on_main();
}

gboolean release_task(gpointer) {
    release_on_main();
    return G_SOURCE_REMOVE;
}

}  // namespace

input::HeldPress& press_rule() { return PRESS_RULE; }

void start() { connect_buses(join_buses); }

std::string_view lock_input() {
    if (LOCK) return LOCK_OK;
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return LOCK_NO_PERMISSION;
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    if (under_wayland(xdisplay)) return LOCK_NO_PERMISSION;
    GtkWidget* window = find_main_window();
    GdkWindow* gdk_window = window ? gtk_widget_get_window(window) : nullptr;
    if (!gdk_window) return LOCK_NO_PERMISSION;
    GdkSeat* seat = gdk_display_get_default_seat(display);
    if (!seat || !grab(seat, gdk_window)) return LOCK_NO_PERMISSION;

    PRESS_RULE.reset();
    FILTERING.store(true);
    gdk_event_handler_set(filter_event, nullptr, nullptr);

    const GdkRectangle area = monitor_area(display, gdk_window);
    auto* lock = new Lock{GTK_WIDGET(g_object_ref(window)), GDK_SEAT(g_object_ref(seat)), xdisplay,
                          area.x + area.width / 2, area.y + area.height / 2, caps_lock_on(xdisplay), 0, {}, {}, 0, 0};
    lock->keymap_handler =
        g_signal_connect(gdk_keymap_get_for_display(display), "state-changed", G_CALLBACK(keep_caps_lock), nullptr);
    LOCK = lock;
    centre_pointer();
    // Above every other window, and told when one comes over it anyway.
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    gdk_window_set_events(gdk_window, GdkEventMask(gdk_window_get_events(gdk_window) | GDK_VISIBILITY_NOTIFY_MASK));

    XScreenSaverSuspend(xdisplay, True);
    connect_buses(join_buses);
    join_buses();
    gdk_display_flush(display);
    return LOCK_OK;
}

void unlock_input() {
    PRESS_RULE.reset();
    FILTERING.store(false);
    g_main_context_invoke(nullptr, release_task, nullptr);
}

bool is_locked() { return LOCK != nullptr; }

void on_prepare_for_sleep() { end_lock(); }

}  // namespace linux_lock
