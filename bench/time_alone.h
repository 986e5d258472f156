// Timing a call shorter than what pausing a benchmark's timers costs.
#pragma once

#include <chrono>

#include <benchmark/benchmark.h>

// Runs `call` timed alone by the clock, as the iteration's time (for
// benchmarks registered with UseManualTime). One clock read's cost is
// included; time an empty call the same way to see that floor.
template <class F>
void time_alone(benchmark::State& state, F call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
}
