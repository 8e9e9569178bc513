#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <thread>

#include "Mutex.h"

// Presses one output pin of a dongle, as a finger presses a button: level 1,
// a hold, level 0. Presses of the pin run one after the other on a thread of
// its own, so a short press that comes while a long one is held starts when
// that one has ended instead of cutting it short. Stopping releases a pin
// being held at once, drops the presses still waiting and joins the thread.
class PinPresser {
public:
    static constexpr std::uint32_t kPressed = 1;
    static constexpr std::uint32_t kReleased = 0;

    // setLevel sends the pin's level to the dongle; it runs on the presser's
    // thread and must not block.
    explicit PinPresser(std::function<void(std::uint32_t level)> setLevel);
    // Stops, as stop() does.
    ~PinPresser();

    PinPresser(const PinPresser&) = delete;
    PinPresser& operator=(const PinPresser&) = delete;
    PinPresser(PinPresser&&) = delete;
    PinPresser& operator=(PinPresser&&) = delete;

    // Queues a press held for that long and returns at once. Any thread.
    void press(std::chrono::milliseconds hold);

    // Releases the pin if a press holds it, drops the waiting presses and
    // waits for the thread. After it, presses are ignored. The owner's
    // thread; a second call does nothing.
    void stop();

private:
    void pressThreadRoutine();

    const std::function<void(std::uint32_t)> setLevel_;

    Mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::chrono::milliseconds> presses_ QV_GUARDED_BY(mutex_);
    bool stopping_ QV_GUARDED_BY(mutex_) = false;

    std::thread thread_; // the owner's thread only
};
