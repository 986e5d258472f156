// The lock on a real X server of its own (Xvfb), with a private message bus
// standing in for both the system bus (logind) and the session bus (the
// screen saver service). A second X connection plays the other clients: it
// tries to grab, types and clicks through XTEST, and reads the pointer and
// Caps Lock.
#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "diag/key_stream.h"
#include "linux/bus_watch.h"
#include "linux/input_lock.h"
#include "linux/logind_inhibit.h"
#include "tests/support/login_standin.h"
#include "tests/unit/linux/bus_fixture.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>

namespace {

using testing_support::Bus;

constexpr int SCREEN_W = 1280;
constexpr int SCREEN_H = 800;
constexpr unsigned CAPS_LOCK_KEY = 66;  // the X key code of Caps Lock in the default map
constexpr unsigned A_KEY = 38;

// ---- the application's side: what it emitted, and when ----

struct Emitted {
    std::string event;
    std::string payload;
    bool while_locked;
};

class Runtime : public shell::AppRuntime {
public:
    bool emit(std::string_view event, std::string payload) override {
        // Emits from the main thread (the sleep watch) may look at the lock.
        const bool locked = on_main_ && std::this_thread::get_id() == main_ ? linux_lock::is_locked() : false;
        std::lock_guard<std::mutex> guard(mutex_);
        emitted_.push_back({std::string(event), std::move(payload), locked});
        return true;
    }
    bool run_on_main_thread(std::function<void()> task) override {
        task();
        return true;
    }
    std::string set_menu(const shell::MenuModel&) override { return {}; }

    void set_main() {
        main_ = std::this_thread::get_id();
        on_main_ = true;
    }
    std::vector<Emitted> of(const std::string& event) {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<Emitted> out;
        for (const auto& e : emitted_)
            if (e.event == event) out.push_back(e);
        return out;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        emitted_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<Emitted> emitted_;
    std::thread::id main_;
    bool on_main_ = false;
};

// ---- process-wide set-up: the X server, the bus, GTK and the window ----

GPid xvfb_pid = 0;
Bus* bus = nullptr;
GDBusConnection* login = nullptr;    // owns org.freedesktop.login1
LoginStandin* logind = nullptr;      // serves its Manager there
std::vector<std::string> logind_said;
GDBusConnection* service = nullptr;  // owns org.freedesktop.ScreenSaver
GtkWidget* window = nullptr;
GtkWidget* target = nullptr;  // fills the window, like the web view
std::shared_ptr<Runtime> runtime;
Display* other = nullptr;  // another client of the same X server
std::vector<std::string> screensaver_calls;
std::string display_name;

std::string free_display() {
    for (int n = 400 + int(g_random_int_range(0, 200));; ++n) {
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        if (!g_file_test(lock.c_str(), G_FILE_TEST_EXISTS) && !g_file_test(socket.c_str(), G_FILE_TEST_EXISTS))
            return ":" + std::to_string(n);
    }
}

bool start_xvfb() {
    gchar* xvfb = g_find_program_in_path("Xvfb");
    if (!xvfb) return false;
    const std::string display = free_display();
    const std::string size = std::to_string(SCREEN_W) + "x" + std::to_string(SCREEN_H) + "x24";
    const gchar* argv[] = {xvfb, display.c_str(), "-screen", "0", size.c_str(), "-nolisten", "tcp", nullptr};
    const bool started = g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr,
                                       GSpawnFlags(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                                       nullptr, nullptr, &xvfb_pid, nullptr);
    g_free(xvfb);
    if (!started) return false;
    for (int tries = 0; tries < 400 && !other; ++tries) {
        other = XOpenDisplay(display.c_str());
        if (!other) g_usleep(25000);
    }
    display_name = display;
    return other != nullptr;
}

void on_screensaver_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    static guint32 cookie = 100;
    if (std::string(method) == "Inhibit") {
        screensaver_calls.push_back("Inhibit " + std::to_string(++cookie));
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", cookie));
        return;
    }
    guint32 released = 0;
    g_variant_get(parameters, "(u)", &released);
    screensaver_calls.push_back("UnInhibit " + std::to_string(released));
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

void serve_screensaver() {
    static const char xml[] =
        "<node><interface name='org.freedesktop.ScreenSaver'>"
        "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='u' direction='out'/></method>"
        "<method name='UnInhibit'><arg type='u' direction='in'/></method>"
        "</interface></node>";
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable{on_screensaver_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(service, linux_lock::SCREENSAVER_PATH, node->interfaces[0], &vtable, nullptr,
                                      nullptr, nullptr);
    g_dbus_node_info_unref(node);
}

// Without Xvfb the suite is skipped; any other failure to set up fails it.
bool have_xvfb() {
    gchar* xvfb = g_find_program_in_path("Xvfb");
    g_free(xvfb);
    return xvfb != nullptr;
}

bool both_buses() {
    GDBusConnection* system = linux_lock::system_bus();
    GDBusConnection* session = linux_lock::session_bus();
    const bool both = system && session;
    if (system) g_object_unref(system);
    if (session) g_object_unref(session);
    return both;
}

class XServer : public testing::Environment {
public:
    void SetUp() override {
        if (!have_xvfb()) return;
        ASSERT_TRUE(start_xvfb()) << "Xvfb did not start";
        bus = new Bus;
        ASSERT_TRUE(bus->up()) << "no private bus";
        // Both of GIO's shared buses are the private one.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", bus->address(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", bus->address(), 1);
        setenv("DISPLAY", display_name.c_str(), 1);  // the private bus took it away
        login = bus->connect();
        service = bus->connect();
        ASSERT_TRUE(Bus::own(login, linux_lock::LOGIN_NAME));
        ASSERT_TRUE(Bus::own(service, linux_lock::SCREENSAVER_NAME));
        serve_screensaver();
        logind = login_standin_new(
            login, 3000, [](const char* line, void*) { logind_said.emplace_back(line); }, nullptr);

        gdk_set_allowed_backends("x11");
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        runtime = std::make_shared<Runtime>();
        runtime->set_main();
        diag::init(shell::AppHandle(runtime));
        diag::watch_glib_main_loop();
        // The program asks for its buses at start-up and does not wait.
        linux_lock::start();
        ASSERT_TRUE(Bus::run_until([] { return both_buses(); })) << "the buses never arrived";

        // No window manager here: the window is placed and sized as asked,
        // over the whole screen like a window in full screen.
        GtkWidget* made = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(made), "Quorvelin");
        gtk_window_move(GTK_WINDOW(made), 0, 0);
        gtk_window_set_default_size(GTK_WINDOW(made), SCREEN_W, SCREEN_H);
        target = gtk_event_box_new();
        gtk_container_add(GTK_CONTAINER(made), target);
        gtk_widget_show_all(made);
        ASSERT_TRUE(Bus::run_until([&] { return gtk_widget_get_mapped(made); }));
        window = made;
    }
    void TearDown() override {
        login_standin_free(logind);
        g_clear_object(&login);
        g_clear_object(&service);
        if (bus) bus->stop();  // the program keeps its connections to the end
        delete bus;
        if (other) XCloseDisplay(other);
        // Last: GDK ends the process when its X server goes away while it
        // still listens, and nothing listens any more now.
        if (xvfb_pid) kill(xvfb_pid, SIGTERM);
    }
};

const auto* const environment = testing::AddGlobalTestEnvironment(new XServer);

// ---- what the other client sees ----

bool keyboard_grabbed_elsewhere() {
    const int status = XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (status == GrabSuccess) XUngrabKeyboard(other, CurrentTime);
    XSync(other, False);
    return status == AlreadyGrabbed;
}

bool pointer_grabbed_elsewhere() {
    const int status = XGrabPointer(other, DefaultRootWindow(other), False, ButtonPressMask, GrabModeAsync,
                                    GrabModeAsync, None, None, CurrentTime);
    if (status == GrabSuccess) XUngrabPointer(other, CurrentTime);
    XSync(other, False);
    return status == AlreadyGrabbed;
}

std::pair<int, int> pointer() {
    Window root, child;
    int x, y, wx, wy;
    unsigned mask;
    XQueryPointer(other, DefaultRootWindow(other), &root, &child, &x, &y, &wx, &wy, &mask);
    return {x, y};
}

bool caps_lock_on() {
    XkbStateRec state{};
    XkbGetState(other, XkbUseCoreKbd, &state);
    return state.locked_mods & LockMask;
}

void set_caps_lock(bool on) {
    XkbLockModifiers(other, XkbUseCoreKbd, LockMask, on ? LockMask : 0);
    XSync(other, False);
}

void key(unsigned code, bool down) {
    XTestFakeKeyEvent(other, code, down, CurrentTime);
    XSync(other, False);
}

void button(unsigned number, bool down) {
    XTestFakeButtonEvent(other, number, down, CurrentTime);
    XSync(other, False);
}

// Runs GTK's main loop until everything the X server has for it has been
// handled: a round trip on GDK's own connection, then the queue drained.
void settle() {
    XSync(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), False);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// Announces a sleep as logind and returns once the program's own system bus
// connection has handled the announcement.
void announce_sleep() {
    GDBusConnection* program = linux_lock::system_bus();
    Bus::emit_and_settle(program, login, linux_lock::LOGIN_PATH, linux_lock::LOGIN_MANAGER, "PrepareForSleep",
                         g_variant_new("(b)", TRUE));
    g_object_unref(program);
    settle();
}

// Returns once every call the program had sent to the screen saver has been
// handled by it, and the program has had the answers: a round trip through
// the bus daemon on the program's connection, then one on the service's.
void deliver_screensaver_calls() {
    if (GDBusConnection* program = linux_lock::session_bus()) {
        Bus::settle(program);
        g_object_unref(program);
    }
    if (service) Bus::settle(service);
    settle();
}

// Returns once the logind stand-in has handled every call the program had
// sent it: a peer's Ping is answered by the stand-in's connection after the
// calls before it have been handed to the stand-in.
void deliver_logind_calls() {
    GDBusConnection* program = linux_lock::system_bus();
    if (!program) return;
    bool done = false;
    g_dbus_connection_call(
        program, g_dbus_connection_get_unique_name(login), "/", "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer flag) {
            if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr))
                g_variant_unref(reply);
            *static_cast<bool*>(flag) = true;
        },
        &done);
    Bus::run_until([&] { return done; });
    g_object_unref(program);
    settle();
}

std::vector<std::string> logind_lines(const std::string& start) {
    std::vector<std::string> out;
    for (const auto& line : logind_said)
        if (line.rfind(start, 0) == 0) out.push_back(line);
    return out;
}

int count_calls(const std::string& method) {
    int n = 0;
    for (const auto& call : screensaver_calls) n += call.rfind(method + " ", 0) == 0;
    return n;
}

std::vector<std::string> hook_keys() {
    std::vector<std::string> out;
    for (const auto& e : runtime->of("hook-key")) out.push_back(e.payload);
    return out;
}

// ---- the window's side: presses that got past the filter ----

std::vector<std::string> window_saw;

gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer) {
    window_saw.push_back(std::string(event->type == GDK_BUTTON_PRESS ? "press:" : "release:") +
                         std::to_string(event->button));
    return FALSE;
}

// ---- the hold: the test decides when it is over ----

std::mutex hold_mutex;
std::condition_variable hold_changed;
bool hold_over = false;

void wait_for_test(std::chrono::nanoseconds) {
    std::unique_lock<std::mutex> lock(hold_mutex);
    hold_changed.wait(lock, [] { return hold_over; });
}

class Lock : public testing::Test {
protected:
    void SetUp() override {
        if (!have_xvfb()) GTEST_SKIP() << "no Xvfb here";
        ASSERT_NE(window, nullptr) << "the X server, the bus or GTK could not be set up";
        runtime->clear();
        screensaver_calls.clear();
        logind_said.clear();
        window_saw.clear();
        hold_over = false;
        linux_lock::press_rule().set_hold_wait(wait_for_test);
        handlers_[0] = g_signal_connect(target, "button-press-event", G_CALLBACK(on_button), nullptr);
        handlers_[1] = g_signal_connect(target, "button-release-event", G_CALLBACK(on_button), nullptr);
        set_caps_lock(false);
        settle();
    }
    void TearDown() override {
        if (!window) return;
        end_hold();
        linux_lock::unlock_input();
        linux_lock::press_rule().wait_for_press_threads();
        settle();
        // Nothing of this test may reach the next one: the calls to the
        // screen saver are on their way still, and UnInhibit follows only
        // the answer to Inhibit.
        for (int hop = 0; hop < 3; ++hop) deliver_screensaver_calls();
        Bus::run_until([] { return count_calls("Inhibit") == count_calls("UnInhibit"); });
        deliver_logind_calls();
        Bus::run_until([] { return login_standin_open(logind) == 0; });
        login_standin_refuse(logind, FALSE);
        for (gulong handler : handlers_) g_signal_handler_disconnect(target, handler);
    }

    static void end_hold() {
        {
            std::lock_guard<std::mutex> lock(hold_mutex);
            hold_over = true;
        }
        hold_changed.notify_all();
    }

    gulong handlers_[2] = {0, 0};
};

TEST_F(Lock, TakesKeyboardAndPointerAndGivesThemBack) {
    ASSERT_EQ(linux_lock::lock_input(), linux_lock::LOCK_OK);
    EXPECT_TRUE(linux_lock::is_locked());
    EXPECT_TRUE(linux_lock::FILTERING.load());
    EXPECT_TRUE(keyboard_grabbed_elsewhere());
    EXPECT_TRUE(pointer_grabbed_elsewhere());
    EXPECT_EQ(pointer(), std::make_pair(SCREEN_W / 2, SCREEN_H / 2));

    linux_lock::unlock_input();
    settle();
    EXPECT_FALSE(linux_lock::is_locked());
    EXPECT_FALSE(linux_lock::FILTERING.load());
    EXPECT_FALSE(keyboard_grabbed_elsewhere());
    EXPECT_FALSE(pointer_grabbed_elsewhere());
}

TEST_F(Lock, LockingTwiceHoldsOneLockThatOneUnlockReleases) {
    ASSERT_EQ(linux_lock::lock_input(), linux_lock::LOCK_OK);
    ASSERT_EQ(linux_lock::lock_input(), linux_lock::LOCK_OK);
    settle();
    linux_lock::unlock_input();
    settle();
    EXPECT_FALSE(keyboard_grabbed_elsewhere());
    ASSERT_TRUE(Bus::run_until([] { return count_calls("UnInhibit") == 1; }));
    EXPECT_EQ(count_calls("Inhibit"), 1);
}

TEST_F(Lock, UnlockWithNothingHeldDoesNothing) {
    linux_lock::unlock_input();
    linux_lock::unlock_input();
    settle();
    EXPECT_FALSE(linux_lock::is_locked());
    EXPECT_TRUE(screensaver_calls.empty());
    ASSERT_EQ(linux_lock::lock_input(), linux_lock::LOCK_OK) << "and a lock still works after it";
}

struct Holder {
    const char* name;
    bool keyboard;  // else the pointer
};
void PrintTo(const Holder& c, std::ostream* os) { *os << c.name; }

class Refused : public Lock, public testing::WithParamInterface<Holder> {};

TEST_P(Refused, WhenAnotherClientHoldsAGrabAndNothingChanges) {
    const bool keyboard = GetParam().keyboard;
    XWarpPointer(other, None, DefaultRootWindow(other), 0, 0, 0, 0, 10, 20);
    const int held = keyboard ? XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync,
                                              CurrentTime)
                              : XGrabPointer(other, DefaultRootWindow(other), False, ButtonPressMask,
                                             GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    XSync(other, False);
    ASSERT_EQ(held, GrabSuccess);

    EXPECT_EQ(linux_lock::lock_input(), linux_lock::LOCK_NO_PERMISSION);
    settle();
    EXPECT_FALSE(linux_lock::is_locked());
    EXPECT_FALSE(linux_lock::FILTERING.load());
    EXPECT_EQ(pointer(), std::make_pair(10, 20)) << "the pointer was not moved";
    EXPECT_TRUE(screensaver_calls.empty());

    if (keyboard)
        XUngrabKeyboard(other, CurrentTime);
    else
        XUngrabPointer(other, CurrentTime);
    XSync(other, False);
    // Neither half of the grab was kept.
    EXPECT_FALSE(keyboard_grabbed_elsewhere());
    EXPECT_FALSE(pointer_grabbed_elsewhere());
    announce_sleep();  // no sleep watch either
    EXPECT_TRUE(runtime->of("auto-unlock").empty());
    ASSERT_EQ(linux_lock::lock_input(), linux_lock::LOCK_OK) << "a later lock tries again";
}

INSTANTIATE_TEST_SUITE_P(Grabs, Refused, testing::Values(Holder{"keyboard", true}, Holder{"pointer", false}),
                         [](const testing::TestParamInfo<Holder>& info) { return std::string(info.param.name); });

TEST_F(Lock, AWindowHiddenByAnotherClientComesBackWithTheGrab) {
    ASSERT_EQ(linux_lock::lock_input(), linux_lock::LOCK_OK);
    XUnmapWindow(other, GDK_WINDOW_XID(gtk_widget_get_window(window)));
    XSync(other, False);
    ASSERT_TRUE(Bus::run_until([] {
        settle();
        return gtk_widget_get_mapped(window) && keyboard_grabbed_elsewhere() && pointer_grabbed_elsewhere();
    }));
    XWindowAttributes attributes{};
    XGetWindowAttributes(other, GDK_WINDOW_XID(gtk_widget_get_window(window)), &attributes);
    EXPECT_EQ(attributes.map_state, IsViewable);
    EXPECT_EQ(pointer(), std::make_pair(SCREEN_W / 2, SCREEN_H / 2));
}

// The page listens for the swallowed keys only with diagnostics on; without,
// they go nowhere, however many come.
struct KeysCase {
    const char* name;
    bool diagnostics;
    std::vector<std::string> offered;
};
void PrintTo(const KeysCase& c, std::ostream* os) { *os << c.name; }

class SwallowedKeys : public Lock, public testing::WithParamInterface<KeysCase> {};

TEST_P(SwallowedKeys, AreOfferedToTheKeyStreamOnlyWhenThePageListens) {
    if (GetParam().diagnostics) setenv("QUORVELIN_DIAG", "1", 1);
    const auto lock = linux_lock::lock_input();
    unsetenv("QUORVELIN_DIAG");
    ASSERT_EQ(lock, linux_lock::LOCK_OK);
    key(A_KEY, true);
    key(A_KEY, false);
    settle();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    Bus::run_until([&] { return hook_keys().size() >= 2 || std::chrono::steady_clock::now() > until; });
    EXPECT_EQ(hook_keys(), GetParam().offered);
}

INSTANTIATE_TEST_SUITE_P(
    Diagnostics, SwallowedKeys,
    testing::Values(KeysCase{"on", true, {R"({"vk":38,"down":true})", R"({"vk":38,"down":false})"}},
                    KeysCase{"off", false, {}}),
    [](const testing::TestParamInfo<KeysCase>& info) { return std::string(info.param.name); });

struct CapsCase {
    const char* name;
    bool before;
    int presses;
};
void PrintTo(const CapsCase& c, std::ostream* os) { *os << c.name; }

class CapsLock : public Lock, public testing::WithParamInterface<CapsCase> {};

TEST_P(CapsLock, ComesOutOfTheLockAsItWentIn) {
    const CapsCase& c = GetParam();
    set_caps_lock(c.before);
    settle();
    ASSERT_EQ(linux_lock::lock_input(), linux_lock::LOCK_OK);
    for (int i = 0; i < c.presses; ++i) {
        key(CAPS_LOCK_KEY, true);
        key(CAPS_LOCK_KEY, false);
        settle();
        settle();  // the state change GDK heard of, and the lock's answer to it
        EXPECT_EQ(caps_lock_on(), c.before) << "during the lock, after press " << i + 1;
    }
    linux_lock::unlock_input();
    settle();
    EXPECT_EQ(caps_lock_on(), c.before);
    key(CAPS_LOCK_KEY, true);
    key(CAPS_LOCK_KEY, false);
    EXPECT_EQ(caps_lock_on(), !c.before) << "after the lock the key works again";
}

INSTANTIATE_TEST_SUITE_P(States, CapsLock,
                         testing::Values(CapsCase{"off_pressed_once", false, 1}, CapsCase{"off_pressed_thrice", false, 3},
                                         CapsCase{"on_pressed_once", true, 1}, CapsCase{"on_pressed_twice", true, 2}),
                         [](const testing::TestParamInfo<CapsCase>& info) { return std::string(info.param.name); });

TEST_F(Lock, ThePointerIsHeldAtTheCentre) {
    ASSERT_EQ(linux_lock::lock_input(), linux_lock::LOCK_OK);
    XTestFakeMotionEvent(other, -1, 15, 25, CurrentTime);
    XSync(other, False);
    ASSERT_TRUE(Bus::run_until([] {
        settle();
        return pointer() == std::make_pair(SCREEN_W / 2, SCREEN_H / 2);
    }));
    linux_lock::unlock_input();
    settle();
    XTestFakeMotionEvent(other, -1, 15, 25, CurrentTime);
    XSync(other, False);
    settle();
    EXPECT_EQ(pointer(), std::make_pair(15, 25)) << "after the lock the pointer moves freely";
}

TEST_F(Lock, AShortClickReachesNothing) {
    ASSERT_EQ(linux_lock::lock_input(), linux_lock::LOCK_OK);
    button(1, true);
    button(1, false);
    settle();
    end_hold();
    linux_lock::press_rule().wait_for_press_threads();
    settle();
    EXPECT_TRUE(window_saw.empty());
}

struct PressCase {
    const char* name;
    unsigned button;
};
void PrintTo(const PressCase& c, std::ostream* os) { *os << c.name; }

class HeldPress : public Lock, public testing::WithParamInterface<PressCase> {};

TEST_P(HeldPress, ACopyOfThePressAndItsReleaseReachTheWindow) {
    const unsigned b = GetParam().button;
    ASSERT_EQ(linux_lock::lock_input(), linux_lock::LOCK_OK);
    button(b, true);
    settle();
    EXPECT_TRUE(window_saw.empty()) << "nothing before the hold is over";
    end_hold();
    linux_lock::press_rule().wait_for_press_threads();
    ASSERT_TRUE(Bus::run_until([] { return !window_saw.empty(); }));
    button(2, true);  // the middle button meanwhile
    button(2, false);
    button(b, false);
    settle();
    const std::string n = std::to_string(b);
    EXPECT_EQ(window_saw, (std::vector<std::string>{"press:" + n, "release:" + n}));
    EXPECT_EQ(linux_lock::PRESS_STATE.load(), input::PRESS_IDLE);
}

INSTANTIATE_TEST_SUITE_P(Buttons, HeldPress, testing::Values(PressCase{"left", 1}, PressCase{"right", 3}),
                         [](const testing::TestParamInfo<PressCase>& info) { return std::string(info.param.name); });

TEST_F(Lock, AnUnlockDuringTheHoldPutsNothingBack) {
    ASSERT_EQ(linux_lock::lock_input(), linux_lock::LOCK_OK);
    button(1, true);
    settle();
    linux_lock::unlock_input();
    end_hold();
    linux_lock::press_rule().wait_for_press_threads();
    settle();
    button(1, false);
    settle();
    EXPECT_EQ(window_saw, (std::vector<std::string>{"release:1"})) << "only the release, after the lock";
}

TEST_F(Lock, ASleepTellsThePageThenReleasesTheLock) {
    ASSERT_EQ(linux_lock::lock_input(), linux_lock::LOCK_OK);
    settle();
    announce_sleep();
    const auto events = runtime->of("auto-unlock");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, "null");
    EXPECT_TRUE(events[0].while_locked) << "the page hears of it before the lock goes";
    EXPECT_FALSE(linux_lock::is_locked());
    EXPECT_FALSE(keyboard_grabbed_elsewhere());

    linux_lock::unlock_input();  // what the page sends next finds nothing to release
    settle();
    EXPECT_FALSE(linux_lock::is_locked());
}

TEST_F(Lock, ASleepWhileUnlockedDoesNothing) {
    ASSERT_EQ(linux_lock::lock_input(), linux_lock::LOCK_OK);
    linux_lock::unlock_input();
    settle();
    announce_sleep();
    EXPECT_TRUE(runtime->of("auto-unlock").empty());
}

TEST_F(Lock, ASleepAfterRelockingSendsOneEvent) {
    ASSERT_EQ(linux_lock::lock_input(), linux_lock::LOCK_OK);
    linux_lock::unlock_input();
    ASSERT_EQ(linux_lock::lock_input(), linux_lock::LOCK_OK);
    settle();
    announce_sleep();
    EXPECT_EQ(runtime->of("auto-unlock").size(), 1u);
    EXPECT_FALSE(linux_lock::is_locked());
}

TEST_F(Lock, TheDesktopIdleInhibitorIsHeldWhileLocked) {
    ASSERT_EQ(linux_lock::lock_input(), linux_lock::LOCK_OK);
    ASSERT_TRUE(Bus::run_until([] { return screensaver_calls.size() == 1; }));
    const std::string cookie = screensaver_calls[0].substr(screensaver_calls[0].find(' ') + 1);
    EXPECT_EQ(screensaver_calls[0], "Inhibit " + cookie);
    linux_lock::unlock_input();
    ASSERT_TRUE(Bus::run_until([] { return screensaver_calls.size() == 2; }));
    EXPECT_EQ(screensaver_calls[1], "UnInhibit " + cookie);
}

// The buses come when they come: a lock taken while the system bus is away
// (here: the program's connection closed under it) holds at once, and the
// sleep watch joins it as soon as the bus is back.
TEST_F(Lock, ALockTakenBeforeTheSystemBusIsThereGetsItsSleepWatchWhenItArrives) {
    GDBusConnection* gone = linux_lock::system_bus();
    ASSERT_NE(gone, nullptr);
    ASSERT_TRUE(g_dbus_connection_close_sync(gone, nullptr, nullptr));
    g_object_unref(gone);

    ASSERT_EQ(linux_lock::lock_input(), linux_lock::LOCK_OK);
    EXPECT_TRUE(keyboard_grabbed_elsewhere()) << "locked without waiting for the bus";
    ASSERT_TRUE(Bus::run_until([] { return both_buses(); })) << "the system bus never came back";
    settle();
    announce_sleep();
    EXPECT_EQ(runtime->of("auto-unlock").size(), 1u);
    EXPECT_FALSE(linux_lock::is_locked());
}

// ---- logind: the power and sleep keys held off, a sleep delayed until the lock has let go ----

const std::string KEYS_INHIBITOR = std::string(linux_lock::INHIBIT_KEYS) + " Quorvelin block";
const std::string SLEEP_INHIBITOR = std::string(linux_lock::INHIBIT_SLEEP) + " Quorvelin delay";

TEST_F(Lock, LogindsKeysAndSleepAreInhibitedWhileLockedAndNoLonger) {
    ASSERT_EQ(linux_lock::lock_input(), linux_lock::LOCK_OK);
    deliver_logind_calls();
    ASSERT_TRUE(Bus::run_until([] { return login_standin_open(logind) == 2; }));
    EXPECT_EQ(logind_said, (std::vector<std::string>{"inhibit " + KEYS_INHIBITOR, "inhibit " + SLEEP_INHIBITOR}));

    linux_lock::unlock_input();
    ASSERT_TRUE(Bus::run_until([] { return login_standin_open(logind) == 0; }));
    auto closed = logind_lines("closed ");
    std::sort(closed.begin(), closed.end());
    EXPECT_EQ(closed, (std::vector<std::string>{"closed " + KEYS_INHIBITOR, "closed " + SLEEP_INHIBITOR}));
}

// What another client (a screen locker started for the sleep) finds at the
// moment the machine sleeps.
struct AtSleep {
    bool came = false;
    bool keyboard_held = true;
    bool pointer_held = true;
    bool locked = true;
};

void look_at_sleep(void* data) {
    auto* seen = static_cast<AtSleep*>(data);
    seen->came = true;
    seen->keyboard_held = keyboard_grabbed_elsewhere();
    seen->pointer_held = pointer_grabbed_elsewhere();
    seen->locked = linux_lock::is_locked();
}

TEST_F(Lock, ASleepWaitsUntilTheLockHasLetGoAndAnotherClientCanTakeTheKeyboard) {
    ASSERT_EQ(linux_lock::lock_input(), linux_lock::LOCK_OK);
    deliver_logind_calls();  // whatever the lock asked logind for, it has
    logind_said.clear();

    AtSleep seen;
    login_standin_suspend(logind, look_at_sleep, &seen);
    ASSERT_TRUE(Bus::run_until([&] { return seen.came; }));
    EXPECT_FALSE(seen.keyboard_held) << "the keyboard was still held when the machine went to sleep";
    EXPECT_FALSE(seen.pointer_held);
    EXPECT_FALSE(seen.locked);
    EXPECT_EQ(logind_lines("asleep"), (std::vector<std::string>{"asleep after closed"}))
        << "logind waited for the lock's delay inhibitor, and not to its limit";
    EXPECT_EQ(logind_said.front(), "prepare-for-sleep true");
    EXPECT_EQ(runtime->of("auto-unlock").size(), 1u);
    ASSERT_TRUE(Bus::run_until([] { return login_standin_open(logind) == 0; })) << "the key inhibitor went too";
}

TEST_F(Lock, ALockThatLogindRefusesStillHolds) {
    login_standin_refuse(logind, TRUE);
    ASSERT_EQ(linux_lock::lock_input(), linux_lock::LOCK_OK);
    deliver_logind_calls();
    ASSERT_TRUE(Bus::run_until([] { return logind_lines("inhibit ").size() == 2; }));
    settle();
    EXPECT_TRUE(linux_lock::is_locked());
    EXPECT_TRUE(keyboard_grabbed_elsewhere());
    linux_lock::unlock_input();
    settle();
    EXPECT_FALSE(keyboard_grabbed_elsewhere());
    EXPECT_EQ(login_standin_open(logind), 0u);
}

// No logind on the system bus, as in a container: the lock holds, and
// nothing is said about it.
TEST_F(Lock, WithoutLogindTheLockHoldsAndSaysNothing) {
    auto name_call = [](const char* method) {
        GVariant* reply = g_dbus_connection_call_sync(login, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", method,
                                                      g_variant_new("(s)", linux_lock::LOGIN_NAME), nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
    };
    name_call("ReleaseName");
    testing::internal::CaptureStderr();
    ASSERT_EQ(linux_lock::lock_input(), linux_lock::LOCK_OK);
    deliver_logind_calls();
    if (GDBusConnection* program = linux_lock::system_bus()) {
        Bus::settle(program);  // the error answers are back by now
        g_object_unref(program);
    }
    settle();
    EXPECT_TRUE(keyboard_grabbed_elsewhere());
    linux_lock::unlock_input();
    settle();
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(Bus::own(login, linux_lock::LOGIN_NAME));
    EXPECT_FALSE(keyboard_grabbed_elsewhere());
    EXPECT_TRUE(logind_said.empty());
    EXPECT_EQ(said, "");
}

}  // namespace
