#include "PinPresser.h"

#include <utility> // for std::move

#include "LoggedThread.h"
#include "MutexLock.h"

namespace {

// How long an idle presser waits before it looks again; a press or a stop
// wakes it at once, this only bounds a lost wake-up.
constexpr auto kIdleWait = std::chrono::seconds { 1 };

} // namespace

PinPresser::PinPresser(std::function<void(std::uint32_t level)> setLevel)
    : setLevel_(std::move(setLevel))
{
    // Started as every thread of ours is: what setLevel logs reaches the
    // log, and the census at the program's exit sees the thread.
    thread_ = startLoggedThread(&PinPresser::pressThreadRoutine, this);
}

PinPresser::~PinPresser()
{
    (void)stop();
}

void PinPresser::press(std::chrono::milliseconds hold)
{
    {
        MutexLock lock(mutex_);
        if (stopping_)
            return;
        presses_.push_back(hold);
    }
    changed_.notify_all();
}

void PinPresser::stop()
{
    if (!thread_.joinable())
        return;
    {
        MutexLock lock(mutex_);
        stopping_ = true;
        presses_.clear();
    }
    changed_.notify_all();
    thread_.join();
}

void PinPresser::pressThreadRoutine()
{
    for (;;) {
        std::chrono::milliseconds hold {};
        {
            MutexLock lock(mutex_);
            const bool woken = lock.waitFor(changed_, kIdleWait, [this] {
                mutex_.assertHeld();
                return stopping_ || !presses_.empty();
            });
            if (!woken)
                continue;
            if (stopping_)
                return;
            hold = presses_.front();
            presses_.pop_front();
        }

        // The level goes out without the lock: sending may take the
        // dongle's queue lock, and stop() must never wait behind it.
        setLevel_(kPressed);
        bool stopped = false;
        {
            MutexLock lock(mutex_);
            const auto end = std::chrono::steady_clock::now() + hold;
            stopped = lock.waitUntil(changed_, end, [this] {
                mutex_.assertHeld();
                return stopping_;
            });
        }
        // A button left pressed would keep the target's power button down
        // (and force it off after a few seconds): released in every case.
        setLevel_(kReleased);
        if (stopped)
            return;
    }
}
