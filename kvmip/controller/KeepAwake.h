#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <thread>

#include "Mutex.h"

// The thread that keeps a KVM target awake: it ticks, and every round of
// ticks calls the viewer's repeat, which decides whether the target had
// input recently enough. One thread at most; a stop wakes it at once and
// waits for it, so a stopped KeepAwake has no thread left.
class KeepAwake {
public:
    struct Options {
        std::chrono::milliseconds tick { 500 };
        int ticksPerRound = 60; // every 30 seconds
    };

    // round runs on the thread, once a round.
    KeepAwake(std::function<void()> round, Options options);
    // Stops and joins the thread if it runs.
    ~KeepAwake();

    KeepAwake(const KeepAwake&) = delete;
    KeepAwake& operator=(const KeepAwake&) = delete;
    KeepAwake(KeepAwake&&) = delete;
    KeepAwake& operator=(KeepAwake&&) = delete;

    // Starts the thread; nothing when it already runs. Main thread.
    void start();
    // Asks the thread to end and waits for it; nothing when none runs.
    // Main thread.
    void stop();
    [[nodiscard]] bool running() const { return thread_.joinable(); }

private:
    void run();

    const std::function<void()> round_;
    const Options options_;
    Mutex mutex_;
    std::condition_variable wake_;
    bool stopKeepAwake_ QV_GUARDED_BY(mutex_) = false;
    std::thread thread_;
};
