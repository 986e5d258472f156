// The `lock` and `unlock` commands, beside `is_diag_mode`, a command that
// does nothing: all three through the program's own dispatcher on GTK's main
// thread, as the page's calls arrive there. On X11, what the keyboard's
// save, take-away and put-back add to the lock and the unlock (on an Xvfb of
// its own, with a desktop's keymap). Last, the CPU time the process uses in
// 10 s while locked and idle. Runs on the display GDK opens (Wayland
// when WAYLAND_DISPLAY is set), or on an Xvfb of its own when there is none.
//
// The lock is seen from outside the process:
// - on X11, another client with a window of its own that has the input focus
//   hears FocusOut/NotifyGrab when the lock takes the keyboard and
//   FocusIn/NotifyUngrab when the input comes back;
// - on Wayland nothing another client is sent changes: the window already has
//   the focus, and the shortcuts inhibitor and the pointer lock are told to
//   this client alone. What the compositor does tell others is whether the
//   window holds idling off, which the lock asks for as soon as the compositor
//   has granted the shortcuts inhibitor: sway's IPC ($SWAYSOCK), asked about
//   its windows 0.2 ms after each answer while a change is awaited, sees the
//   window's idle inhibited and free again. `lock` answers only once the
//   compositor has granted the inhibitor, so its answer is a moment the
//   compositor has had its say too. Without $SWAYSOCK, only the answers are
//   measured.
// The percentiles of each measured step are its counters (µs); on Wayland,
// ipc_answer_us is the mean time sway took to answer, which with the pause
// between questions is the grain of "seen".
#include <benchmark/benchmark.h>

#include <gtk/gtk.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gdk/gdkx.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/commands.h"
#include "diag/key_stream.h"
#include "linux/x11_keyboard.h"

#include <X11/Xlib.h>

namespace {

using Clock = std::chrono::steady_clock;

class BenchRuntime : public shell::AppRuntime {
public:
    bool emit(std::string_view, std::string) override { return true; }
    bool run_on_main_thread(std::function<void()> task) override {
        task();
        return true;
    }
    std::string set_menu(const shell::MenuModel&) override { return {}; }
};

shell::AppHandle APP(std::make_shared<BenchRuntime>());
shell::CommandHandler DISPATCH;
GtkWidget* WINDOW = nullptr;
bool WAYLAND = false;

// ---- the other client ----

std::atomic<Clock::rep> HOLD_SEEN{0};  // when the lock was last seen to take hold
std::atomic<Clock::rep> FREE_SEEN{0};  // when the input was last seen to come back
// Whether anything outside sees the lock; the answers alone are measured if not.
bool OBSERVED = false;

Clock::rep now_rep() { return Clock::now().time_since_epoch().count(); }

// Told when a change is awaited, and when it no longer is.
void (*ARM)(bool) = [](bool) {};

// On X11: a window of another connection, focused.
Window OBSERVER_WINDOW = 0;

void observe_x11(Display* display) {
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        const Clock::rep now = now_rep();
        if (event.type == FocusOut && event.xfocus.mode == NotifyGrab) HOLD_SEEN.store(now);
        if (event.type == FocusIn && event.xfocus.mode == NotifyUngrab) FREE_SEEN.store(now);
    }
}

void start_x11_observer() {
    XInitThreads();
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open the display\n");
        std::exit(2);
    }
    const Window window = OBSERVER_WINDOW =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 8, 8, 0, 0, 0);
    XSelectInput(display, window, FocusChangeMask | StructureNotifyMask);
    XMapWindow(display, window);
    for (XEvent event;;) {
        XNextEvent(display, &event);
        if (event.type == MapNotify) break;
    }
    // Under the program's window, so that the lock does not find its window
    // obscured (it would raise it and take the focus), and focused.
    gdk_window_raise(gtk_widget_get_window(WINDOW));
    gdk_display_sync(gdk_display_get_default());
    XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    XSync(display, False);
    std::thread(observe_x11, display).detach();
    OBSERVED = true;
}

// On sway: its IPC, asked for its tree of windows (i3's protocol: "i3-ipc",
// the payload's length and the message's type, native byte order).
class SwayIpc {
public:
    explicit SwayIpc(const char* path) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
        if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            std::fprintf(stderr, "cannot reach sway's IPC at %s\n", path);
            std::exit(2);
        }
    }

    // Whether the window of process `pid` holds idling off; nothing when
    // sway shows no such window.
    std::optional<bool> idle_inhibited(pid_t pid) {
        const shell::Json tree = shell::Json::parse(ask(GET_TREE), nullptr, false);
        return find(tree, pid);
    }

private:
    static constexpr std::uint32_t GET_TREE = 4;
    static constexpr char MAGIC[] = "i3-ipc";
    static constexpr std::size_t MAGIC_SIZE = sizeof MAGIC - 1;

    std::string ask(std::uint32_t type) {
        char header[MAGIC_SIZE + 8];
        std::memcpy(header, MAGIC, MAGIC_SIZE);
        const std::uint32_t length = 0;
        std::memcpy(header + MAGIC_SIZE, &length, 4);
        std::memcpy(header + MAGIC_SIZE + 4, &type, 4);
        if (write(fd_, header, sizeof header) != ssize_t(sizeof header)) fail();
        read_all(header, sizeof header);
        std::uint32_t size = 0;
        std::memcpy(&size, header + MAGIC_SIZE, 4);
        std::string payload(size, '\0');
        read_all(payload.data(), size);
        return payload;
    }

    void read_all(char* into, std::size_t size) {
        while (size > 0) {
            const ssize_t got = read(fd_, into, size);
            if (got <= 0) fail();
            into += got;
            size -= std::size_t(got);
        }
    }

    [[noreturn]] static void fail() {
        std::fprintf(stderr, "sway's IPC went away\n");
        std::exit(2);
    }

    static std::optional<bool> find(const shell::Json& node, pid_t pid) {
        if (!node.is_object()) return std::nullopt;
        if (node.value("pid", 0) == pid && node.contains("inhibit_idle")) return node.value("inhibit_idle", false);
        for (const char* children : {"nodes", "floating_nodes"}) {
            if (!node.contains(children)) continue;
            for (const shell::Json& child : node[children])
                if (auto found = find(child, pid)) return found;
        }
        return std::nullopt;
    }

    int fd_ = -1;
};

// The time sway's answers take, which with the pause between two questions
// is how finely a change is timed.
std::atomic<Clock::rep> QUERY_TIME{0};
std::atomic<long> QUERIES{0};

// Whether a change is awaited. Never destroyed: the observer still waits on
// it as the process exits.
struct Armed {
    std::mutex mutex;
    std::condition_variable changed;
    bool on = false;
};
Armed& SWAY_ARMED = *new Armed;

void observe_sway(SwayIpc* ipc) {
    bool inhibited = false;
    for (;;) {
        {
            std::unique_lock lock(SWAY_ARMED.mutex);
            SWAY_ARMED.changed.wait(lock, [] { return SWAY_ARMED.on; });
        }
        const Clock::rep asked = now_rep();
        const bool now_inhibited = ipc->idle_inhibited(getpid()).value_or(false);
        const Clock::rep now = now_rep();
        QUERY_TIME.fetch_add(now - asked);
        QUERIES.fetch_add(1);
        if (now_inhibited && !inhibited) HOLD_SEEN.store(now);
        if (!now_inhibited && inhibited) FREE_SEEN.store(now);
        inhibited = now_inhibited;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void start_sway_observer() {
    const char* path = std::getenv("SWAYSOCK");
    if (!path || !*path) return;
    auto* ipc = new SwayIpc(path);
    if (!ipc->idle_inhibited(getpid())) {
        std::fprintf(stderr, "sway does not show this window\n");
        std::exit(2);
    }
    ARM = [](bool armed) {
        {
            std::lock_guard lock(SWAY_ARMED.mutex);
            SWAY_ARMED.on = armed;
        }
        SWAY_ARMED.changed.notify_all();
    };
    std::thread(observe_sway, ipc).detach();
    OBSERVED = true;
}

// ---- the program's side ----

Clock::time_point call(const char* command, bool* ok = nullptr) {
    Clock::time_point answered{};
    shell::Reply reply([&](bool done, const shell::Json& value) {
        answered = Clock::now();
        if (ok) *ok = done && value == "ok";
    });
    shell::CommandRequest request{command, shell::Json::object(), APP, nullptr, reply};
    DISPATCH(request);
    return answered;
}

void pump() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// Runs GTK's loop until `done`, or gives up after 10 s.
template <typename Done>
void settle(Done done, const char* what) {
    const auto limit = Clock::now() + std::chrono::seconds(10);
    while (!done()) {
        g_main_context_iteration(nullptr, FALSE);
        if (Clock::now() > limit) {
            std::fprintf(stderr, "never %s\n", what);
            std::exit(2);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Everything the display has sent so far handled, down to the window's
// focus as GTK sees it (on X11 the grab's, on Wayland the window's all
// along), as between two lockings in the program: nothing of one lock's end
// left for the next to see. On X11 the hold would take a late focus-out for
// one of its own and present the window, taking the focus from the other
// client for good.
void quiet(bool locked) {
    GdkDisplay* display = gdk_display_get_default();
    gdk_display_sync(display);
    pump();
    const gboolean focused = locked || WAYLAND;
    settle([&] { return gtk_window_has_toplevel_focus(GTK_WINDOW(WINDOW)) == focused; },
           focused ? "focused" : "without the focus");
    if (!locked || WAYLAND || !OBSERVER_WINDOW) return;
    // GDK can still report a focus-out as the grab begins, and the hold then
    // presents its window, which takes the X focus from the other client
    // while the grab stands: the focus is given back to it (the grab's
    // window keeps the keys), so that the grab's end is seen there again.
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(xdisplay, &focus, &revert);
    if (focus == OBSERVER_WINDOW) return;
    XSetInputFocus(xdisplay, OBSERVER_WINDOW, RevertToPointerRoot, CurrentTime);
    gdk_display_sync(display);
    pump();
}

// Runs GTK's loop until `seen` moves past `since`; the time it moved.
Clock::time_point wait_for(const std::atomic<Clock::rep>& seen, Clock::rep since) {
    const auto limit = Clock::now() + std::chrono::seconds(10);
    ARM(true);
    while (seen.load() <= since) {
        pump();
        if (Clock::now() > limit) {
            std::fprintf(stderr, "the other client never saw the change\n");
            std::exit(3);
        }
        std::this_thread::yield();
    }
    ARM(false);
    return Clock::time_point(Clock::duration(seen.load()));
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void lock_now() {
    const Clock::rep before = now_rep();
    bool ok = false;
    call("lock", &ok);
    if (!ok) {
        std::fprintf(stderr, "the lock was refused\n");
        std::exit(3);
    }
    if (OBSERVED) wait_for(HOLD_SEEN, before);
    quiet(true);
}

void unlock_now() {
    const Clock::rep before = now_rep();
    call("unlock");
    if (OBSERVED) wait_for(FREE_SEEN, before);
    quiet(false);
}

// Each iteration's time, kept so that its spread is reported beside the mean.
class Samples {
public:
    explicit Samples(benchmark::State& state) : state_(state) {}
    ~Samples() {
        if (QUERIES.load() > queries_) {
            const double time = double(QUERY_TIME.load() - query_time_), count = double(QUERIES.load() - queries_);
            state_.counters["ipc_answer_us"] = std::chrono::duration<double, std::micro>(Clock::duration(Clock::rep(time / count))).count();
        }
        if (times_.empty()) return;
        std::sort(times_.begin(), times_.end());
        auto at = [&](double q) { return times_[std::size_t(q * double(times_.size() - 1) + 0.5)] * 1e6; };
        state_.counters["p50_us"] = at(0.5);
        state_.counters["p90_us"] = at(0.9);
        state_.counters["p99_us"] = at(0.99);
        state_.counters["max_us"] = times_.back() * 1e6;
    }
    void add(double seconds) {
        times_.push_back(seconds);
        state_.SetIterationTime(seconds);
    }

private:
    benchmark::State& state_;
    std::vector<double> times_;
    Clock::rep query_time_ = QUERY_TIME.load();
    long queries_ = QUERIES.load();
};

void BM_is_diag_mode_round_trip(benchmark::State& state) {
    Samples samples(state);
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto answered = call("is_diag_mode");
        samples.add(seconds(answered - start));
    }
}
BENCHMARK(BM_is_diag_mode_round_trip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(100000);

// One step timed: `lock`, or `unlock` of a lock taken untimed, from the call
// until `done` says (given what is seen from outside of the step, the call's
// start and its answer); then everything put back untimed.
template <typename Done>
void time_step(benchmark::State& state, bool locking, Done done) {
    const std::atomic<Clock::rep>& change = locking ? HOLD_SEEN : FREE_SEEN;
    Samples samples(state);
    for (auto _ : state) {
        if (!locking) {
            state.PauseTiming();
            lock_now();
            state.ResumeTiming();
        }
        const auto start = Clock::now();
        const auto answered = call(locking ? "lock" : "unlock");
        samples.add(seconds(done(change, start, answered) - start));
        state.PauseTiming();
        if (OBSERVED) wait_for(change, start.time_since_epoch().count());
        quiet(locking);
        if (locking) unlock_now();
        state.ResumeTiming();
    }
}

// The command's answer.
Clock::time_point at_answer(const std::atomic<Clock::rep>&, Clock::time_point, Clock::time_point answered) {
    return answered;
}

// Seen from outside the process.
Clock::time_point when_seen(const std::atomic<Clock::rep>& change, Clock::time_point start, Clock::time_point) {
    return wait_for(change, start.time_since_epoch().count());
}

// A round trip to the display server on the program's own connection
// (XSync, wl_display_roundtrip) after the answer: the server has handled
// every request the command sent. On Wayland the pointer is locked later,
// once the window has been drawn again, and that is not counted here.
Clock::time_point at_server_done(const std::atomic<Clock::rep>&, Clock::time_point, Clock::time_point) {
    gdk_display_sync(gdk_display_get_default());
    return Clock::now();
}

void BM_lock_until_seen(benchmark::State& state) {
    if (!OBSERVED) return state.SkipWithError("nothing outside sees the lock");
    time_step(state, true, when_seen);
}
void BM_lock_command_answer(benchmark::State& state) { time_step(state, true, at_answer); }
void BM_lock_until_server_done(benchmark::State& state) { time_step(state, true, at_server_done); }
void BM_unlock_until_seen(benchmark::State& state) {
    if (!OBSERVED) return state.SkipWithError("nothing outside sees the lock");
    time_step(state, false, when_seen);
}
void BM_unlock_command_answer(benchmark::State& state) { time_step(state, false, at_answer); }
void BM_unlock_until_server_done(benchmark::State& state) { time_step(state, false, at_server_done); }
BENCHMARK(BM_lock_until_seen)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_lock_command_answer)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_lock_until_server_done)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_unlock_until_seen)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_unlock_command_answer)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_unlock_until_server_done)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);
// What the lock adds on X11 for the keyboard: saved (to memory and to its
// copy on disk) and its server actions and key controls taken away, or all
// of it put back; each until the X server has done it (XSync).
void time_keyboard(benchmark::State& state, bool taking) {
    if (WAYLAND) {
        state.SkipWithError("X11 only");
        return;
    }
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    Samples samples(state);
    for (auto _ : state) {
        auto start = Clock::now();
        auto hold = linux_lock::KeyboardHold::take(display);
        XSync(display, False);
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        start = Clock::now();
        hold.reset();
        XSync(display, False);
        samples.add(taking ? took : std::chrono::duration<double>(Clock::now() - start).count());
    }
}
void BM_x11_keyboard_take(benchmark::State& state) { time_keyboard(state, true); }
void BM_x11_keyboard_put_back(benchmark::State& state) { time_keyboard(state, false); }
BENCHMARK(BM_x11_keyboard_take)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_x11_keyboard_put_back)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

// GTK's loop run as in the program for `seconds`; the CPU time (ms) the
// whole process (every thread) used meanwhile, and its context switches.
std::pair<double, double> run_idle(unsigned seconds) {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_timeout_add_seconds(seconds, [](gpointer l) {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
    }, loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    getrusage(RUSAGE_SELF, &after);
    const auto cpu = [](const rusage& r) {
        return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 +
               double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
    };
    return {cpu(after) - cpu(before),
            double((after.ru_nvcsw + after.ru_nivcsw) - (before.ru_nvcsw + before.ru_nivcsw))};
}

// Locked and idle: the first second (the window drawn again as the lock
// settles), then 10 s.
void BM_locked_idle_cpu_10s(benchmark::State& state) {
    for (auto _ : state) {
        lock_now();
        const auto [settling_ms, settling_switches] = run_idle(1);
        const auto [cpu_ms, switches] = run_idle(10);
        state.counters["first_second_cpu_ms"] = settling_ms;
        state.counters["cpu_ms"] = cpu_ms;
        state.counters["wakeups"] = switches;
        unlock_now();
    }
}
BENCHMARK(BM_locked_idle_cpu_10s)->Iterations(1)->Unit(benchmark::kSecond);

// ---- a display when there is none ----

GPid XVFB = 0;

void end_xvfb() {
    if (XVFB) kill(XVFB, SIGTERM);
}

void ensure_display() {
    if (const char* d = std::getenv("DISPLAY"); d && *d) return;
    if (const char* w = std::getenv("WAYLAND_DISPLAY"); w && *w) return;
    gint fd_out = -1;
    const gchar* argv[] = {"Xvfb", "-displayfd", "1", "-screen", "0", "1440x900x24", "-nolisten", "tcp", nullptr};
    if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr,
                                  GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr,
                                  &XVFB, nullptr, &fd_out, nullptr, nullptr)) {
        std::fprintf(stderr, "no DISPLAY and no Xvfb\n");
        std::exit(2);
    }
    std::string number;
    for (char c; read(fd_out, &c, 1) == 1 && c != '\n';) number += c;
    close(fd_out);
    std::atexit(end_xvfb);  // on every way out
    setenv("DISPLAY", (":" + number).c_str(), 1);
}

// On Wayland, full screen and focused, as the window is while locked (the
// compositor decides where a window goes; a full-screen one covers the
// output).
void fill_screen() {
    if (!WAYLAND) return;
    gtk_window_fullscreen(GTK_WINDOW(WINDOW));
    GdkWindow* window = gtk_widget_get_window(WINDOW);
    settle([&] {
        GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(window), window);
        if (!monitor || !(gdk_window_get_state(window) & GDK_WINDOW_STATE_FULLSCREEN)) return false;
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        return gdk_window_get_width(window) == area.width && gdk_window_get_height(window) == area.height;
    }, "full screen");
    settle([] { return gtk_window_has_toplevel_focus(GTK_WINDOW(WINDOW)) == TRUE; }, "focused");
}

}  // namespace

int main(int argc, char** argv) {
    ensure_display();
    linux_lock::prepare_keyboard_restore();  // where the lock keeps its copy of the keyboard, as the program does
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "cannot open the display\n");
        return 2;
    }
#ifdef GDK_WINDOWING_WAYLAND
    WAYLAND = GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default());
#endif
    if (XVFB) {
        // On an X server of its own (kept up by this connection), a desktop's
        // keymap, with the server actions a lock takes away.
        const gchar* keymap[] = {"setxkbmap", "-layout", "us,de", "-option",
                                 "grp:alt_shift_toggle,keypad:pointerkeys,terminate:ctrl_alt_bksp,grab:break_actions",
                                 nullptr};
        g_spawn_sync(nullptr, const_cast<gchar**>(keymap), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr);
    }
    diag::init(APP);
    diag::watch_glib_main_loop();
    DISPATCH = app::make_dispatcher(app::native_platform());

    // The window the lock holds the input for, over the whole screen as it
    // is while locked.
    WINDOW = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(WINDOW), "Quorvelin");
    gtk_window_move(GTK_WINDOW(WINDOW), 0, 0);
    gtk_window_set_default_size(GTK_WINDOW(WINDOW), 1440, 900);
    gtk_widget_show_all(WINDOW);
    while (!gtk_widget_get_mapped(WINDOW)) g_main_context_iteration(nullptr, TRUE);
    fill_screen();
    if (WAYLAND)
        start_sway_observer();
    else
        start_x11_observer();
    pump();

    benchmark::AddCustomContext("display", WAYLAND ? "wayland" : "x11");
    benchmark::AddCustomContext(
        "seen_by", !OBSERVED ? "nothing outside: the answers only"
                   : WAYLAND ? "sway's IPC: the window's idle inhibited, asked 0.2 ms after each answer while awaited"
                             : "another X client: its focus taken by the grab and given back");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
