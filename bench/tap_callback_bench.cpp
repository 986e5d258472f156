// The event tap callback's cost per event on each path, beside an empty
// callback called the same way, against the simulated system. The counter
// allocs_per_event counts heap allocations made on the callback's thread.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "bench/time_alone.h"
#include "diag/key_stream.h"
#include "macos/event_tap.h"
#include "macos/input_lock.h"
#include "macos/key_stream_wake.h"
#include "tests/macos_standin/simulator.h"

// ---- allocation counting on the measuring thread ----

// GCC takes the replaced operators below for the library's and warns that
// their malloc and free do not match; they do.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {
thread_local bool counting = false;
thread_local long allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
    if (counting) ++allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Emits go nowhere; an emit may be held to keep the forwarding thread still.
class QuietRuntime : public shell::AppRuntime {
public:
    bool emit(std::string_view, std::string) override {
        emitted_at.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        entered.fetch_add(1, std::memory_order_release);
        while (held.load(std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        emitted.fetch_add(1, std::memory_order_release);
        return true;
    }
    bool run_on_main_thread(std::function<void()> task) override {
        task();
        return true;
    }
    std::string set_menu(const shell::MenuModel&) override { return {}; }
    std::atomic<bool> held{false};
    std::atomic<long> entered{0};
    std::atomic<long> emitted{0};
    std::atomic<std::int64_t> emitted_at{0};  // steady_clock nanoseconds, of the last emit

    void wait_entered(long n) const {
        while (entered.load(std::memory_order_acquire) < n) std::this_thread::yield();
    }
    void wait_emitted(long n) const {
        while (emitted.load(std::memory_order_acquire) < n) std::this_thread::yield();
    }
    // Until the forwarding thread has emptied the queue and gone quiet.
    void settle() const {
        for (long last = -1;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const long now = emitted.load(std::memory_order_acquire);
            if (now == last && now == entered.load(std::memory_order_acquire)) return;
            last = now;
        }
    }
};

QuietRuntime& runtime() {
    static auto* r = [] {
        auto shared = std::make_shared<QuietRuntime>();
        diag::init(shell::AppHandle(shared));
        return new std::shared_ptr<QuietRuntime>(shared);
    }();
    return **r;
}

void locked_system() {
    runtime();
    macos::unlock_input();
    standin::reset();
    // As at start-up: the main run loop hands the keys over before it sleeps.
    if (!macos::add_key_stream_observer(CFRunLoopGetMain())) std::abort();
    if (macos::lock_input() != "ok") std::abort();
}

// A locked system whose key stream has emptied and gone quiet; answers how
// many records the runtime has emitted so far.
long quiet_locked_system() {
    locked_system();
    QuietRuntime& rt = runtime();
    rt.held = false;
    standin::pump();
    rt.settle();
    return rt.emitted.load();
}

void until_forwarder_sleeps() {
    while (!diag::stream().forwarder_sleeping()) std::this_thread::yield();
}

CGEventRef make_event(CGEventType type) {
    return CGEventCreateMouseEvent(nullptr, type, CGPoint{720, 450}, kCGMouseButtonLeft);
}

CGEventRef empty_callback(CGEventTapProxy, CGEventType, CGEventRef event, void*) { return event; }

// Called through a pointer the compiler cannot see through, as the system does.
CGEventTapCallBack volatile callback_under_test = nullptr;

void run(benchmark::State& state, CGEventTapCallBack callback, CGEventType type, std::uint8_t press_state,
         std::uint8_t press_button) {
    locked_system();
    CGEventRef event = make_event(type);
    callback_under_test = callback;
    allocations = 0;
    long events = 0;
    for (auto _ : state) {
        macos::PRESS_STATE.store(press_state, std::memory_order_relaxed);
        macos::PRESS_BTN.store(press_button, std::memory_order_relaxed);
        counting = true;
        CGEventRef result = callback_under_test(nullptr, type, event, nullptr);
        counting = false;
        benchmark::DoNotOptimize(result);
        ++events;
    }
    state.counters["allocs_per_event"] = double(allocations) / double(events ? events : 1);
    CFRelease(event);
    macos::unlock_input();
}

void BM_EmptyCallback(benchmark::State& state) { run(state, &empty_callback, kCGEventMouseMoved, 0, 0); }

// Drop paths.
void BM_DropMove(benchmark::State& state) { run(state, &macos::tap_callback, kCGEventMouseMoved, 0, 0); }
void BM_DropScroll(benchmark::State& state) { run(state, &macos::tap_callback, kCGEventScrollWheel, 0, 0); }
void BM_DropGesture(benchmark::State& state) { run(state, &macos::tap_callback, CGEventType(29), 0, 0); }
void BM_DropOtherMouseDown(benchmark::State& state) {
    run(state, &macos::tap_callback, kCGEventOtherMouseDown, 0, 0);
}
void BM_DropDragWhileIdle(benchmark::State& state) {
    run(state, &macos::tap_callback, kCGEventLeftMouseDragged, input::PRESS_IDLE, 0);
}
void BM_DropMouseDownWhileHeld(benchmark::State& state) {
    run(state, &macos::tap_callback, kCGEventLeftMouseDown, input::PRESS_HELD, 0);
}
void BM_DropOtherButtonUp(benchmark::State& state) {
    run(state, &macos::tap_callback, kCGEventRightMouseUp, input::PRESS_HELD, 0);
}
void BM_DropUserInputNotice(benchmark::State& state) {
    run(state, &macos::tap_callback, kCGEventTapDisabledByUserInput, 0, 0);
}
// The pass path that matters: the drags of a delivered press.
void BM_PassDragDelivered(benchmark::State& state) {
    run(state, &macos::tap_callback, kCGEventLeftMouseDragged, input::PRESS_DELIVERED, 0);
}

// The key path with its offer, three ways.

// Queue not full, forwarding thread busy (held inside the emit of a first
// record): 64 key events per round into an empty queue; the draining between
// rounds is not timed.
void BM_KeyQueueNotFull(benchmark::State& state) {
    locked_system();
    QuietRuntime& rt = runtime();
    CGEventRef key = make_event(kCGEventKeyDown);
    constexpr int batch = diag::KeyChannel::capacity;
    rt.held = false;
    standin::pump();
    rt.settle();
    long offered = rt.emitted.load();
    allocations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        rt.held = true;
        const long before = rt.entered.load();
        diag::offer({0, true});
        standin::pump();
        ++offered;
        rt.wait_entered(before + 1);
        state.ResumeTiming();
        counting = true;
        for (int i = 0; i < batch; ++i) benchmark::DoNotOptimize(macos::tap_callback(nullptr, kCGEventKeyDown, key, nullptr));
        counting = false;
        state.PauseTiming();
        offered += batch;
        rt.held = false;
        rt.wait_emitted(offered);
        state.ResumeTiming();
    }
    state.counters["time_per_event"] = benchmark::Counter(static_cast<double>(state.iterations()) * batch,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_event"] = double(allocations) / (double(state.iterations()) * batch);
    CFRelease(key);
    macos::unlock_input();
}

// Queue full: the forwarding thread is held and every offer is refused.
void BM_KeyQueueFull(benchmark::State& state) {
    locked_system();
    runtime().held = true;
    for (int i = 0; i < 70; ++i) diag::offer({0, true});
    standin::pump();
    run(state, &macos::tap_callback, kCGEventKeyDown, 0, 0);
    runtime().held = false;
    standin::pump();
}

// One key at a time to a forwarding thread that has run dry and sleeps, as at
// typing speed. The callback only queues; the main run loop's pass that wakes
// the thread follows, untimed. Each call is timed alone with the clock (one
// clock read's cost included; BM_EmptyCallbackAlone shows that floor), since
// pausing the benchmark's timers costs more than the call.
void one_key_at_a_time(benchmark::State& state, CGEventTapCallBack callback) {
    QuietRuntime& rt = runtime();
    long target = quiet_locked_system();
    CGEventRef key = make_event(kCGEventKeyDown);
    callback_under_test = callback;
    allocations = 0;
    for (auto _ : state) {
        until_forwarder_sleeps();
        counting = true;
        time_alone(state, [&] { benchmark::DoNotOptimize(callback_under_test(nullptr, kCGEventKeyDown, key, nullptr)); });
        counting = false;
        standin::pump();
        if (callback == &macos::tap_callback) rt.wait_emitted(++target);
    }
    state.counters["allocs_per_event"] = double(allocations) / double(state.iterations() ? state.iterations() : 1);
    CFRelease(key);
    macos::unlock_input();
}
void BM_KeyToSleepingStream(benchmark::State& state) { one_key_at_a_time(state, &macos::tap_callback); }
void BM_EmptyCallbackAlone(benchmark::State& state) { one_key_at_a_time(state, &empty_callback); }

// The main run loop's pass after such a key: the observer before the loop
// sleeps, which wakes the forwarding thread. Paid once per pass, on the main
// thread, outside the tap's callback.
void BM_LoopPassWakingStream(benchmark::State& state) {
    QuietRuntime& rt = runtime();
    long target = quiet_locked_system();
    CGEventRef key = make_event(kCGEventKeyDown);
    for (auto _ : state) {
        until_forwarder_sleeps();
        macos::tap_callback(nullptr, kCGEventKeyDown, key, nullptr);
        time_alone(state, [] { diag::loop_pass(); });
        rt.wait_emitted(++target);
    }
    CFRelease(key);
    macos::unlock_input();
}

// From the hardware key into the tap to the page's emit: the key is the last
// event of its pass, the forwarding thread asleep before it.
void BM_KeyTapToEmit(benchmark::State& state) {
    QuietRuntime& rt = runtime();
    long target = quiet_locked_system();
    for (auto _ : state) {
        until_forwarder_sleeps();
        standin::hardware_event(kCGEventKeyDown, 12);
        const auto start = std::chrono::steady_clock::now();
        standin::pump();
        rt.wait_emitted(++target);
        state.SetIterationTime(double(rt.emitted_at.load(std::memory_order_relaxed) -
                                      start.time_since_epoch().count()) * 1e-9);
    }
    macos::unlock_input();
}

#define TAP_BENCH(name) BENCHMARK(name)->Repetitions(9)->ReportAggregatesOnly(true)
TAP_BENCH(BM_EmptyCallback);
TAP_BENCH(BM_DropMove);
TAP_BENCH(BM_DropScroll);
TAP_BENCH(BM_DropGesture);
TAP_BENCH(BM_DropOtherMouseDown);
TAP_BENCH(BM_DropDragWhileIdle);
TAP_BENCH(BM_DropMouseDownWhileHeld);
TAP_BENCH(BM_DropOtherButtonUp);
TAP_BENCH(BM_DropUserInputNotice);
TAP_BENCH(BM_PassDragDelivered);
TAP_BENCH(BM_KeyQueueNotFull)->Iterations(20000);  // each round waits for the thread: bounded by count
TAP_BENCH(BM_KeyQueueFull);
#define ONE_AT_A_TIME(name) BENCHMARK(name)->UseManualTime()->Repetitions(5)->ReportAggregatesOnly(true)->Iterations(2000)
ONE_AT_A_TIME(BM_EmptyCallbackAlone);
ONE_AT_A_TIME(BM_KeyToSleepingStream);
ONE_AT_A_TIME(BM_LoopPassWakingStream);
ONE_AT_A_TIME(BM_KeyTapToEmit);

}  // namespace

BENCHMARK_MAIN();
