#include "linux/input_lock.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "diag/key_stream.h"
#include "linux/bus_watch.h"
#include "linux/display_hold.h"
#include "linux/event_filter.h"
#include "linux/logind_inhibit.h"
#include "linux/loop_beat.h"
#include "linux/watchdog.h"
#include "linux/watcher_keeper.h"
#include "linux/x11_keyboard.h"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace linux_lock {

std::atomic<std::uint8_t> PRESS_STATE{input::PRESS_IDLE};
std::atomic<std::uint8_t> PRESS_BTN{0};
std::atomic<bool> SYNTHETIC_FLAG{false};
std::atomic<bool> FILTERING{false};

namespace {

// Everything the lock holds; exists only while locked. Main thread only.
struct Lock {
    GtkWidget* window;  // a reference
    std::unique_ptr<DisplayHold> hold;
    IdleInhibit idle;
    SleepWatch sleep;
    LogindInhibit logind;
    guint heartbeat = 0;  // the main loop's beat to the watchdog
    // The page listens for the keys the lock swallows only with diagnostics
    // on; otherwise they are sent nowhere, as a key event with no listener.
    bool keys_to_page = false;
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

// Main thread. By now the lock may have gone, and with it the press. The copy
// is marked as sent rather than read off the display, which no device's press
// is; GDK queues a copy of its own, which is what the filter meets.
gboolean put_back_press(gpointer) {
    if (LOCK && HELD_PRESS) {
        LOCK->hold->aim(HELD_PRESS);
        HELD_PRESS->button.send_event = TRUE;
        gdk_event_put(HELD_PRESS);
    }
    return G_SOURCE_REMOVE;
}

// The copy put back above: marked, and of the held press's own button and time.
bool own_copy(const GdkEventButton& press) {
    return press.send_event && HELD_PRESS && HELD_PRESS->button.send_event &&
           press.button == HELD_PRESS->button.button && press.time == HELD_PRESS->button.time;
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

void offer_key(diag::KeySeen key) {
    if (LOCK && LOCK->keys_to_page) diag::offer(key);
}

void end_lock();

void pass_on(GdkEvent* event) {
    if (LOCK) {
        LOCK->hold->watch(event);
        // Watching may have ended the lock.
        if (LOCK) LOCK->hold->aim(event);
    }
    gtk_main_do_event(event);
}

void pointer_moved(const GdkEventMotion& motion) {
    if (LOCK) LOCK->hold->pointer_moved(motion);
}

// Whether the seat has nothing but a touchscreen to point with (linux_lock::touch_only).
bool touch_only_seat() {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    if (!seat) return false;
    std::vector<linux_lock::PointingDevice> devices;
    GList* slaves = gdk_seat_get_slaves(seat, GdkSeatCapabilities(GDK_SEAT_CAPABILITY_POINTER | GDK_SEAT_CAPABILITY_TOUCH));
    for (GList* item = slaves; item; item = item->next) {
        GdkDevice* device = GDK_DEVICE(item->data);
        const char* name = gdk_device_get_name(device);
        devices.push_back({gdk_device_get_source(device), name && std::strstr(name, "XTEST")});
    }
    g_list_free(slaves);
    return linux_lock::touch_only(devices);
}

const EventFilter& filter() {
    static const EventFilter instance(
        PRESS_RULE, FilterHooks{pass_on, offer_key, pointer_moved, remember_press, own_copy, touch_only_seat});
    return instance;
}

void filter_event(GdkEvent* event, gpointer) { filter()(event); }

// GTK's own handler, which the filter stood in front of.
void gtk_handler(GdkEvent* event, gpointer) { gtk_main_do_event(event); }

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

void release_on_main() {
    if (HELD_PRESS) {
        gdk_event_free(HELD_PRESS);
        HELD_PRESS = nullptr;
    }
    Lock* lock = std::exchange(LOCK, nullptr);
    if (!lock) return;
    g_source_remove(lock->heartbeat);
    Watchdog::rest();
    gdk_event_handler_set(gtk_handler, nullptr, nullptr);
    gtk_window_set_keep_above(GTK_WINDOW(lock->window), FALSE);
    lock->hold.reset();
    lock->sleep.uninstall();
    lock->idle.release();
    gdk_display_flush(gtk_widget_get_display(lock->window));
    // logind may put the machine to sleep as soon as its delay ends: by then
    // the display has let go, so a screen locker started for the sleep gets
    // the keyboard.
    if (lock->logind.holding()) gdk_display_sync(gtk_widget_get_display(lock->window));
    lock->logind.release();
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
        LOCK->logind.hold(system);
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

// While locked the main loop beats to the watchdog, which ends the program
// when the beats stop (watchdog.h), riding on the loop's own passes where it
// can (loop_beat.h).
void start_heartbeat() {
    Watchdog::watch();
    LOCK->heartbeat = attach_loop_beat(Watchdog::times().beat, &Watchdog::beat);
}

// A watcher that ends while locked takes the lock with it.
void watcher_lost() {
    if (LOCK) end_lock();
}

gboolean release_task(gpointer) {
    release_on_main();
    return G_SOURCE_REMOVE;
}

}  // namespace

input::HeldPress& press_rule() { return PRESS_RULE; }

void start() {
    restore_saved_keyboard();  // left held by a run that ended while locked
    connect_buses(join_buses);
    keep_watcher(watcher_lost);
}

// The hold of the display the program runs on: an X server's grab, or a
// Wayland compositor's inhibitors; none elsewhere.
std::unique_ptr<DisplayHold> hold_display(GtkWidget* window, GdkSeat* seat) {
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(gdk_seat_get_display(seat))) return hold_wayland(window, seat, end_lock);
#endif
    return hold_x11(window, seat, end_lock);
}

std::string_view lock_input() {
    if (LOCK) return LOCK_OK;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return LOCK_NO_PERMISSION;
    GtkWidget* window = find_main_window();
    GdkSeat* seat = gdk_display_get_default_seat(display);
    if (!window || !gtk_widget_get_window(window) || !seat) return LOCK_NO_PERMISSION;
    if (!watcher_ready()) return LOCK_NO_PERMISSION;
    std::unique_ptr<DisplayHold> hold = hold_display(window, seat);
    if (!hold) return LOCK_NO_PERMISSION;

    PRESS_RULE.reset();
    FILTERING.store(true);
    gdk_event_handler_set(filter_event, nullptr, nullptr);
    LOCK = new Lock{GTK_WIDGET(g_object_ref(window)), std::move(hold), {}, {}, {}};
    LOCK->keys_to_page = diag::is_diag_mode();
    start_heartbeat();
    // Above every other window.
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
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
