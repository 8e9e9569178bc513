// The rate limiter's cost per limited line, the data path's share of a
// flood: a line of a kind over its rate (counted, never formatted), and a
// line whose kind the input names anew each time. The baseline is one
// lookup of the same key in a map under a mutex, the least any keyed
// count costs.

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "LogRateLimiter.h"

namespace {

constexpr std::string_view kSource = "connection 3";
constexpr std::string_view kKind = "connection/IsoTransferRelayout.cc:31";

std::chrono::steady_clock::time_point now()
{
    return std::chrono::steady_clock::now();
}

void BM_BaselineKeyedCount(benchmark::State& state)
{
    std::mutex mutex;
    std::unordered_map<std::string, std::uint64_t> counts;
    std::string key;
    for (auto _ : state) {
        const auto at = now();
        benchmark::DoNotOptimize(at);
        std::lock_guard lock(mutex);
        key.clear();
        key.append(kSource).push_back('\n');
        key.append(kKind);
        benchmark::DoNotOptimize(++counts[key]);
    }
}
BENCHMARK(BM_BaselineKeyedCount);

void BM_LimiterCountsALineOverItsRate(benchmark::State& state)
{
    LogRateLimiter limiter { now };
    std::vector<LogRateLimiter::Summary> due;
    for (auto _ : state) {
        benchmark::DoNotOptimize(limiter.admit(kSource, kKind, due));
        due.clear();
    }
}
BENCHMARK(BM_LimiterCountsALineOverItsRate);

void BM_LimiterCountsALineOfANewlyNamedKind(benchmark::State& state)
{
    LogRateLimiter limiter { now };
    std::vector<LogRateLimiter::Summary> due;
    std::uint32_t address = 0;
    for (auto _ : state) {
        const std::string detail = std::to_string(++address);
        benchmark::DoNotOptimize(limiter.admit(kSource, kKind, detail, due));
        due.clear();
    }
    state.counters["followed"] = static_cast<double>(limiter.followed());
}
BENCHMARK(BM_LimiterCountsALineOfANewlyNamedKind);

} // namespace
