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

#include "diag/key_stream.h"
#include "macos/event_tap.h"
#include "macos/input_lock.h"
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
    if (macos::lock_input() != "ok") std::abort();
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
// record, so no offer has to wake it): 64 key events per round into an empty
// queue; the draining between rounds is not timed.
void BM_KeyQueueNotFull(benchmark::State& state) {
    locked_system();
    QuietRuntime& rt = runtime();
    CGEventRef key = make_event(kCGEventKeyDown);
    constexpr int batch = diag::KeyChannel::capacity;
    rt.held = false;
    rt.settle();
    long offered = rt.emitted.load();
    allocations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        rt.held = true;
        const long before = rt.entered.load();
        diag::offer({0, true});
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
    runtime().held = true;
    for (int i = 0; i < 70; ++i) diag::offer({0, true});
    run(state, &macos::tap_callback, kCGEventKeyDown, 0, 0);
    runtime().held = false;
}

// One key at a time to a forwarding thread that has run dry and parked: the
// offer includes the wake-up, as at typing speed.
void BM_KeyWakingParkedStream(benchmark::State& state) {
    locked_system();
    QuietRuntime& rt = runtime();
    rt.held = false;
    rt.settle();
    long target = rt.emitted.load();
    CGEventRef key = make_event(kCGEventKeyDown);
    for (auto _ : state) {
        benchmark::DoNotOptimize(macos::tap_callback(nullptr, kCGEventKeyDown, key, nullptr));
        state.PauseTiming();
        rt.wait_emitted(++target);
        std::this_thread::sleep_for(std::chrono::microseconds(50));  // it parks again
        state.ResumeTiming();
    }
    CFRelease(key);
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
TAP_BENCH(BM_KeyQueueNotFull);
TAP_BENCH(BM_KeyQueueFull);
BENCHMARK(BM_KeyWakingParkedStream)->Repetitions(5)->ReportAggregatesOnly(true)->Iterations(2000);

}  // namespace

BENCHMARK_MAIN();
