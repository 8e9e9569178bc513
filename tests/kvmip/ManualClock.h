#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

// A monotonic clock that moves only when the test moves it, for the
// dongle's watchdog: three seconds of silence take no three seconds. It
// counts how often it was read, so a test knows when a thread has looked
// at it since.
class ManualClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Starts at that time since the clock's epoch.
    explicit ManualClock(std::chrono::nanoseconds start = std::chrono::seconds { 1000 })
        : now_(start.count())
    {
    }

    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    [[nodiscard]] TimePoint now()
    {
        ++reads_;
        return TimePoint { std::chrono::nanoseconds { now_.load() } };
    }
    void advance(std::chrono::nanoseconds step) { now_ += step.count(); }
    [[nodiscard]] std::uint64_t reads() const { return reads_; }

    // The clock as the dongle's options take it; the clock must outlive it.
    [[nodiscard]] std::function<TimePoint()> function()
    {
        return [this] {
            return now();
        };
    }

private:
    std::atomic<std::int64_t> now_;
    std::atomic<std::uint64_t> reads_ { 0 };
};
