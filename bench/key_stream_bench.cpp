// The cost of offering one KeySeen to the diagnostic key stream: the queue
// not full, full, and waking a parked forwarding thread.
#include <atomic>
#include <memory>
#include <thread>

#include <benchmark/benchmark.h>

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

// One record at a time to a receiver that has parked: the offer includes the
// wake-up. Typing speed looks like this.
void BM_OfferWakingParkedReceiver(benchmark::State& state) {
    auto channel = std::make_shared<diag::KeyChannel>();
    std::atomic<std::uint32_t> taken{0};
    std::thread receiver([channel, &taken] {
        while (channel->receive()) taken.fetch_add(1, std::memory_order_release);
    });
    std::uint32_t sent = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(channel->try_send({sent, true}));
        ++sent;
        state.PauseTiming();
        while (taken.load(std::memory_order_acquire) != sent) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::microseconds(50));  // let it park again
        state.ResumeTiming();
    }
    channel->close();
    receiver.join();
}
BENCHMARK(BM_OfferWakingParkedReceiver)->Repetitions(5)->ReportAggregatesOnly(true)->Iterations(2000);

}  // namespace

BENCHMARK_MAIN();
