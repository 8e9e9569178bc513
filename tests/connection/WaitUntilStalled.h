#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "WxLoopTest.h"

// Pumps the loop until a writer's byte count has not moved for a quiet
// period, or the limit passes. A writer whose count stops has filled the
// socket buffers and waits for its peer, which is the state a close must
// end. Best effort only: a close that comes earlier must end the writer
// just the same, so the test stays right, it only exercises less.
inline void waitUntilStalled(WxLoopTest& test, const std::atomic<std::uint64_t>& sent)
{
    constexpr auto kQuietPeriod = std::chrono::milliseconds { 200 };
    constexpr int kMaxPeriods = 50;
    for (int period = 0; period < kMaxPeriods; ++period) {
        const std::uint64_t before = sent;
        test.pumpFor(kQuietPeriod);
        if (sent == before)
            return;
    }
}
