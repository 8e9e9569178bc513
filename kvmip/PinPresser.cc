#include "PinPresser.h"

#include <utility> // for std::move

#include "LoggedThread.h"
#include "MutexLock.h"

namespace {

// How long an idle presser waits before it looks again; a press or a stop
// wakes it at once, this only bounds a lost wake-up.
constexpr auto kIdleWait = std::chrono::seconds { 1 };

} // namespace

PinPresser::PinPresser(std::function<bool(std::uint32_t level)> setLevel)
    : setLevel_(std::move(setLevel))
{
    // Started as every thread of ours is: what setLevel logs reaches the
    // log, and the census at the program's exit sees the thread.
    thread_ = startLoggedThread(&PinPresser::pressThreadRoutine, this);
}

PinPresser::~PinPresser()
{
    stop();
}

bool PinPresser::press(std::chrono::milliseconds hold)
{
    {
        MutexLock lock(mutex_);
        if (stopping_ || busy_)
            return false;
        busy_ = true;
        asked_ = hold;
    }
    changed_.notify_all();
    return true;
}

void PinPresser::resendLevel()
{
    MutexLock lock(levelMutex_);
    sendLevel();
}

void PinPresser::resendRefusedLevel()
{
    MutexLock lock(levelMutex_);
    if (levelRefused_)
        sendLevel();
}

void PinPresser::sendLevel()
{
    if (level_)
        levelRefused_ = !setLevel_(*level_);
}

void PinPresser::stop()
{
    if (!thread_.joinable())
        return;
    {
        MutexLock lock(mutex_);
        stopping_ = true;
        asked_.reset();
    }
    changed_.notify_all();
    thread_.join();
}

void PinPresser::setLevel(std::uint32_t level)
{
    // Sent with the level's lock held: queueing a frame takes only the
    // dongle's queue lock, briefly, and a level sent again from another
    // thread must not land behind this one with the older value.
    MutexLock lock(levelMutex_);
    level_ = level;
    sendLevel();
}

void PinPresser::pressThreadRoutine()
{
    for (;;) {
        std::chrono::milliseconds hold {};
        {
            MutexLock lock(mutex_);
            const bool woken = lock.waitFor(changed_, kIdleWait, [this] {
                mutex_.assertHeld();
                return stopping_ || asked_.has_value();
            });
            if (!woken)
                continue;
            if (stopping_)
                return;
            hold = *asked_;
            asked_.reset();
        }

        // The level goes out without the press's lock: stop() must never
        // wait behind a send.
        setLevel(kPressed);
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
        setLevel(kReleased);
        MutexLock lock(mutex_);
        busy_ = false;
        if (stopped)
            return;
    }
}
