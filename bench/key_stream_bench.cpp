// The cost of offering one KeySeen to the diagnostic key stream (the queue
// not full, full, the receiver asleep), of the loop's pass that hands records
// over, and the time from an offer to the receiver.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <benchmark/benchmark.h>

#include "bench/time_alone.h"
#include "diag/key_stream.h"

namespace {

constexpr int batch = diag::KeyChannel::capacity;

// Fills the queue from empty, 64 offers per round; the draining between
// rounds is not timed.
void BM_OfferQueueNotFull(benchmark::State& state) {
    diag::KeyChannel channel;
    std::uint32_t vk = 0;
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) benchmark::DoNotOptimize(channel.try_send({vk++, true}));
        state.PauseTiming();
        while (channel.size() != 0) channel.receive();
        state.ResumeTiming();
    }
    state.counters["time_per_offer"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * batch,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OfferQueueNotFull)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_OfferQueueFull(benchmark::State& state) {
    diag::KeyChannel channel;
    for (int i = 0; i < batch; ++i) channel.try_send({0, true});
    for (auto _ : state) benchmark::DoNotOptimize(channel.try_send({1, false}));
}
BENCHMARK(BM_OfferQueueFull)->Repetitions(9)->ReportAggregatesOnly(true);

// Waits until the receiver sleeps, waiting for a loop pass.
void until_sleeping(const diag::KeyChannel& channel) {
    while (!channel.receiver_sleeping()) std::this_thread::yield();
}

// A receiver thread that counts what it takes and notes when it took the last.
struct CountingReceiver {
    std::shared_ptr<diag::KeyChannel> channel = std::make_shared<diag::KeyChannel>();
    std::atomic<std::uint32_t> taken{0};
    std::atomic<std::int64_t> taken_at{0};  // steady_clock nanoseconds
    std::thread thread{[this] {
        while (channel->receive()) {
            taken_at.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
            taken.fetch_add(1, std::memory_order_release);
        }
    }};
    ~CountingReceiver() {
        channel->close();
        thread.join();
    }
    void wait_taken(std::uint32_t n) const {
        while (taken.load(std::memory_order_acquire) != n) std::this_thread::yield();
    }
};

// One record at a time while the receiver sleeps, as at typing speed: the
// offer only queues; the loop's pass that wakes the receiver is not timed.
// Each call is timed alone with the clock (one clock read's cost included),
// since pausing the benchmark's timers costs more than the call.
void BM_OfferToSleepingReceiver(benchmark::State& state) {
    CountingReceiver r;
    std::uint32_t sent = 0;
    for (auto _ : state) {
        until_sleeping(*r.channel);
        time_alone(state, [&] { benchmark::DoNotOptimize(r.channel->try_send({sent, true})); });
        ++sent;
        r.channel->wake_if_waiting();
        r.wait_taken(sent);
    }
}
BENCHMARK(BM_OfferToSleepingReceiver)->UseManualTime()->Repetitions(5)->ReportAggregatesOnly(true)->Iterations(2000);

// The loop's pass with a record waiting and the receiver asleep: the wake-up,
// paid once per pass of the main loop, off the key path.
void BM_LoopPassWakingReceiver(benchmark::State& state) {
    CountingReceiver r;
    std::uint32_t sent = 0;
    for (auto _ : state) {
        until_sleeping(*r.channel);
        r.channel->try_send({sent, true});
        ++sent;
        time_alone(state, [&] { benchmark::DoNotOptimize(r.channel->wake_if_waiting()); });
        r.wait_taken(sent);
    }
}
BENCHMARK(BM_LoopPassWakingReceiver)->UseManualTime()->Repetitions(5)->ReportAggregatesOnly(true)->Iterations(2000);

// The clock's own cost, timed the same way: the floor of the two above.
void BM_ClockAlone(benchmark::State& state) {
    for (auto _ : state) time_alone(state, [] {});
}
BENCHMARK(BM_ClockAlone)->UseManualTime()->Repetitions(5)->ReportAggregatesOnly(true)->Iterations(2000);

// The loop's pass with nothing waiting: what every pass of the main loop pays.
void BM_LoopPassNothingWaiting(benchmark::State& state) {
    CountingReceiver r;
    until_sleeping(*r.channel);
    for (auto _ : state) benchmark::DoNotOptimize(r.channel->wake_if_waiting());
}
BENCHMARK(BM_LoopPassNothingWaiting)->Repetitions(5)->ReportAggregatesOnly(true);

// From the offer to the receiver holding the record, with the loop's pass
// right after the offer (as when the key was the last event of the pass) and
// the receiver asleep before it.
void BM_OfferToReceiveLatency(benchmark::State& state) {
    CountingReceiver r;
    std::uint32_t sent = 0;
    for (auto _ : state) {
        until_sleeping(*r.channel);
        const auto start = std::chrono::steady_clock::now();
        r.channel->try_send({sent, true});
        ++sent;
        r.channel->wake_if_waiting();
        r.wait_taken(sent);
        const std::int64_t end = r.taken_at.load(std::memory_order_relaxed);
        state.SetIterationTime(double(end - start.time_since_epoch().count()) * 1e-9);
    }
}
BENCHMARK(BM_OfferToReceiveLatency)->UseManualTime()->Repetitions(5)->ReportAggregatesOnly(true)->Iterations(2000);

}  // namespace

BENCHMARK_MAIN();
