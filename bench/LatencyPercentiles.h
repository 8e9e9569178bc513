#pragma once

#include <algorithm>
#include <vector>

#include <benchmark/benchmark.h>

// The median and the 99th percentile of a row's iterations, as the
// counters p50_us and p99_us.
inline void reportPercentiles(benchmark::State& state, std::vector<double>& microseconds)
{
    if (microseconds.empty())
        return;
    std::sort(microseconds.begin(), microseconds.end());
    state.counters["p50_us"] = microseconds[microseconds.size() / 2];
    state.counters["p99_us"] = microseconds[microseconds.size() * 99 / 100];
}
