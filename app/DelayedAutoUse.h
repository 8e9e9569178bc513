#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <thread>

#include "Mutex.h"
#include "ThreadAnnotations.h"

// Automatic uses that wait before they ask: after a device was taken from
// us, while "/General/AutoUseDelaySec" says so, or to retry a bind the
// server failed. One thread of its own waits for the earliest and posts
// BUS_USE_DEVICE for each device whose time has come; whether the device
// is still there and free is for the use request to find out.
//
// The thread is started by the first use that waits and ends with stop(),
// which cuts short the wait it is in; uses still waiting then are dropped,
// as there is no application left to use them.
class DelayedAutoUse {
public:
    // Gives how long to wait for a delay asked for; the program waits the
    // delay itself, tests shorten it.
    using DelayTime = std::function<std::chrono::milliseconds(std::chrono::seconds delay)>;

    explicit DelayedAutoUse(DelayTime delayTime);
    ~DelayedAutoUse();

    DelayedAutoUse(const DelayedAutoUse&) = delete;
    DelayedAutoUse& operator=(const DelayedAutoUse&) = delete;
    DelayedAutoUse(DelayedAutoUse&&) = delete;
    DelayedAutoUse& operator=(DelayedAutoUse&&) = delete;

    // Uses the device after delaySeconds, at once when that is not above
    // zero. False when the thread cannot be started (the caller logs it) or
    // after stop.
    [[nodiscard]] bool schedule(std::uint32_t address, std::uint16_t connectionId, int delaySeconds)
        QV_EXCLUDES(mutex_);
    // How many uses wait for their time.
    [[nodiscard]] std::size_t waiting() const QV_EXCLUDES(mutex_);
    // Ends the thread and joins it; any thread but the delayed uses' own.
    void stop() QV_EXCLUDES(mutex_);

private:
    // A lost wake-up costs at most this long.
    static constexpr auto kIdleWait = std::chrono::seconds { 10 };

    struct Use {
        std::chrono::steady_clock::time_point due;
        std::uint32_t address = 0;
        std::uint16_t connectionId = 0;
    };

    void waitThreadRoutine() QV_EXCLUDES(mutex_);

    const DelayTime delayTime_;
    mutable Mutex mutex_;
    std::condition_variable changed_; // uses_, stopping_
    std::list<Use> uses_ QV_GUARDED_BY(mutex_); // by due time, earliest first
    bool stopping_ QV_GUARDED_BY(mutex_) = false;
    // Started under mutex_; stop takes it out under mutex_ and joins it
    // without, once stopping_ is set.
    std::thread thread_ QV_GUARDED_BY(mutex_);
};
