// The `lock` and `unlock` commands on X11, beside `is_diag_mode`, a command
// that does nothing: all three through the program's own dispatcher on GTK's
// main thread, as the page's calls arrive there. The lock is seen from
// another client: a window of its own with the input focus hears
// FocusOut/NotifyGrab when the lock takes the keyboard and FocusIn/NotifyUngrab
// when the input comes back. Last, the CPU time the process uses in 10 s
// while locked and idle. Runs on $DISPLAY, or on an Xvfb of its own.
#include <benchmark/benchmark.h>

#include <gtk/gtk.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "app/commands.h"
#include "diag/key_stream.h"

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

// ---- the other client ----

std::atomic<Clock::rep> GRAB_SEEN{0};  // when the keyboard was last taken
std::atomic<Clock::rep> INPUT_BACK{0};  // when it last came back
Window OBSERVER_WINDOW = 0;

void observe(Display* display) {
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        const Clock::rep now = Clock::now().time_since_epoch().count();
        if (event.type == FocusOut && event.xfocus.mode == NotifyGrab) GRAB_SEEN.store(now);
        if (event.type == FocusIn && event.xfocus.mode == NotifyUngrab) INPUT_BACK.store(now);
    }
}

void start_observer() {
    XInitThreads();
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open the display\n");
        std::exit(2);
    }
    OBSERVER_WINDOW = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 8, 8, 0, 0, 0);
    XSelectInput(display, OBSERVER_WINDOW, FocusChangeMask | StructureNotifyMask);
    XMapWindow(display, OBSERVER_WINDOW);
    for (XEvent event;;) {
        XNextEvent(display, &event);
        if (event.type == MapNotify) break;
    }
    XSetInputFocus(display, OBSERVER_WINDOW, RevertToPointerRoot, CurrentTime);
    XSync(display, False);
    std::thread(observe, display).detach();
}

// ---- the program's side ----

Clock::time_point call(const char* command) {
    Clock::time_point answered{};
    shell::Reply reply([&](bool, const shell::Json&) { answered = Clock::now(); });
    shell::CommandRequest request{command, shell::Json::object(), APP, nullptr, reply};
    DISPATCH(request);
    return answered;
}

void pump() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// Runs GTK's loop until `seen` moves past `since`; the time it moved.
Clock::time_point wait_for(const std::atomic<Clock::rep>& seen, Clock::rep since) {
    const auto limit = Clock::now() + std::chrono::seconds(10);
    while (seen.load() <= since) {
        pump();
        if (Clock::now() > limit) {
            std::fprintf(stderr, "the other client never saw the change\n");
            std::exit(3);
        }
        std::this_thread::yield();
    }
    return Clock::time_point(Clock::duration(seen.load()));
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void lock_now() {
    const Clock::rep before = Clock::now().time_since_epoch().count();
    call("lock");
    wait_for(GRAB_SEEN, before);
}

void unlock_now() {
    const Clock::rep before = Clock::now().time_since_epoch().count();
    call("unlock");
    wait_for(INPUT_BACK, before);
}

void BM_is_diag_mode_round_trip(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto answered = call("is_diag_mode");
        state.SetIterationTime(seconds(answered - start));
    }
}
BENCHMARK(BM_is_diag_mode_round_trip)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_lock_until_grab_seen(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = Clock::now();
        call("lock");
        const auto seen = wait_for(GRAB_SEEN, start.time_since_epoch().count());
        state.SetIterationTime(seconds(seen - start));
        state.PauseTiming();
        unlock_now();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_lock_until_grab_seen)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_lock_command_answer(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto answered = call("lock");
        state.SetIterationTime(seconds(answered - start));
        state.PauseTiming();
        wait_for(GRAB_SEEN, start.time_since_epoch().count());
        unlock_now();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_lock_command_answer)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_unlock_until_input_back(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        lock_now();
        state.ResumeTiming();
        const auto start = Clock::now();
        call("unlock");
        const auto back = wait_for(INPUT_BACK, start.time_since_epoch().count());
        state.SetIterationTime(seconds(back - start));
    }
}
BENCHMARK(BM_unlock_until_input_back)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

// Locked and idle for 10 s with GTK's loop running as in the program: CPU
// time used by the whole process (every thread) meanwhile.
void BM_locked_idle_cpu_10s(benchmark::State& state) {
    for (auto _ : state) {
        lock_now();
        pump();
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        g_timeout_add_seconds(10, [](gpointer l) {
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
        state.counters["cpu_ms"] = cpu(after) - cpu(before);
        state.counters["wakeups"] = double((after.ru_nvcsw + after.ru_nivcsw) - (before.ru_nvcsw + before.ru_nivcsw));
        unlock_now();
    }
}
BENCHMARK(BM_locked_idle_cpu_10s)->Iterations(1)->Unit(benchmark::kSecond);

// ---- an X server when there is none ----

GPid XVFB = 0;

void ensure_display() {
    if (const char* d = std::getenv("DISPLAY"); d && *d) return;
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
    setenv("DISPLAY", (":" + number).c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
    ensure_display();
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "cannot open the display\n");
        return 2;
    }
    diag::init(APP);
    diag::watch_glib_main_loop();
    DISPATCH = app::make_dispatcher(app::native_platform());

    // The window the lock takes the grab on, over the whole screen as it is
    // while locked.
    WINDOW = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(WINDOW), "Quorvelin");
    gtk_window_move(GTK_WINDOW(WINDOW), 0, 0);
    gtk_window_set_default_size(GTK_WINDOW(WINDOW), 1440, 900);
    gtk_widget_show_all(WINDOW);
    while (!gtk_widget_get_mapped(WINDOW)) g_main_context_iteration(nullptr, TRUE);
    start_observer();
    pump();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (XVFB) kill(XVFB, SIGTERM);
    return 0;
}
