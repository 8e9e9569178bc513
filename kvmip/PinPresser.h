#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>

#include "Mutex.h"

// Presses one output pin of a dongle, as a finger presses a button: level 1,
// a hold, level 0, on a thread of its own. One press at a time: a press
// asked while one is waiting to start or held is refused, so that clicks
// that come faster than the presses end never pile up pulses that run on
// long after them (a row of power pulses toggles the target at random).
// Stopping releases a pin being held at once and joins the thread.
//
// It keeps the level it last set (released before any press), so that a
// dongle that may have missed it (its link was closed, or its transport
// started afresh) can be given it again: the one level frame a release
// must never lose. It also knows whether the link refused that level.
class PinPresser {
public:
    static constexpr std::uint32_t kPressed = 1;
    static constexpr std::uint32_t kReleased = 0;

    // setLevel sends the pin's level to the dongle and says whether the
    // link took it; it runs on the presser's thread, or on the thread that
    // asks for the level again, and must not block.
    explicit PinPresser(std::function<bool(std::uint32_t level)> setLevel);
    // Stops, as stop() does.
    ~PinPresser();

    PinPresser(const PinPresser&) = delete;
    PinPresser& operator=(const PinPresser&) = delete;
    PinPresser(PinPresser&&) = delete;
    PinPresser& operator=(PinPresser&&) = delete;

    // Starts a press held for that long and returns at once; false, and
    // nothing happens, while a press is waiting to start or under way, or
    // once stopped. Any thread.
    [[nodiscard]] bool press(std::chrono::milliseconds hold);

    // Sends the level the presser last set once more, released before the
    // first press. Any thread.
    void resendLevel();
    // The same, only when the link refused the level when it was last sent.
    void resendRefusedLevel();

    // Releases the pin if a press holds it, drops a press waiting to start
    // and waits for the thread. After it, presses are refused. The owner's
    // thread; a second call does nothing.
    void stop();

private:
    void pressThreadRoutine();
    void setLevel(std::uint32_t level);

    void sendLevel() QV_REQUIRES(levelMutex_);

    const std::function<bool(std::uint32_t)> setLevel_;

    // lock order: mutex_ and levelMutex_ are never held together.
    Mutex mutex_;
    std::condition_variable changed_;
    // The press asked for, until the thread takes it.
    std::optional<std::chrono::milliseconds> asked_ QV_GUARDED_BY(mutex_);
    // A press was asked for and has not yet ended.
    bool busy_ QV_GUARDED_BY(mutex_) = false;
    bool stopping_ QV_GUARDED_BY(mutex_) = false;

    // Held while a level is sent, so that a level sent again never goes out
    // behind a newer one: the last level frame queued is the current one.
    Mutex levelMutex_;
    // Released to begin with: a dongle object made before this one may
    // have left the pin pressed (its link gone before its release).
    std::optional<std::uint32_t> level_ QV_GUARDED_BY(levelMutex_) { kReleased };
    // The link refused level_ when it was last sent: the dongle may hold
    // the level before it.
    bool levelRefused_ QV_GUARDED_BY(levelMutex_) = false;

    std::thread thread_; // the owner's thread only
};
