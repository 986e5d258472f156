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
};

Lock* LOCK = nullptr;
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

// Main thread. By now the lock may have gone, and with it the press.
gboolean put_back_press(gpointer) {
    if (LOCK && HELD_PRESS) gdk_event_put(HELD_PRESS);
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

// The X server ends a grab when its window stops being viewable: minimised,
// sent to another desktop or unmapped, at any client's request. The lock
// asks for the window back and takes the grab again once it is shown.
void keep_window(const GdkEvent* event) {
    if (!LOCK || event->any.window != gtk_widget_get_window(LOCK->window)) return;
    if (event->type == GDK_UNMAP) {
        gtk_window_deiconify(GTK_WINDOW(LOCK->window));
        gtk_window_present(GTK_WINDOW(LOCK->window));
    } else if (event->type == GDK_MAP && grab(LOCK->seat, event->any.window)) {
        centre_pointer();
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
    gdk_event_handler_set(gtk_handler, nullptr, nullptr);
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

gboolean release_task(gpointer) {
    release_on_main();
    return G_SOURCE_REMOVE;
}

}  // namespace

input::HeldPress& press_rule() { return PRESS_RULE; }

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
                          area.x + area.width / 2, area.y + area.height / 2, caps_lock_on(xdisplay), 0, {}, {}};
    lock->keymap_handler =
        g_signal_connect(gdk_keymap_get_for_display(display), "state-changed", G_CALLBACK(keep_caps_lock), nullptr);
    LOCK = lock;
    centre_pointer();

    XScreenSaverSuspend(xdisplay, True);
    if (GDBusConnection* session = session_bus()) {
        lock->idle.hold(session);
        g_object_unref(session);
    }
    if (GDBusConnection* system = system_bus()) {
        lock->sleep.install(system, &on_prepare_for_sleep);
        g_object_unref(system);
    }
    gdk_display_flush(display);
    return LOCK_OK;
}

void unlock_input() {
    PRESS_RULE.reset();
    FILTERING.store(false);
    g_main_context_invoke(nullptr, release_task, nullptr);
}

bool is_locked() { return LOCK != nullptr; }

void on_prepare_for_sleep() {
    if (const shell::AppHandle* app = diag::app()) app->emit("auto-unlock", nullptr);
    unlock_input();
}

}  // namespace linux_lock
