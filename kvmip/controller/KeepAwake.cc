#include "KeepAwake.h"

#include <utility>

#include "LoggedThread.h"
#include "MutexLock.h"

KeepAwake::KeepAwake(std::function<void()> round, Options options)
    : round_(std::move(round))
    , options_(options)
{
}

KeepAwake::~KeepAwake()
{
    stop();
}

void KeepAwake::start()
{
    if (thread_.joinable())
        return;
    {
        MutexLock lock(mutex_);
        stopKeepAwake_ = false;
    }
    thread_ = startLoggedThread(&KeepAwake::run, this);
}

void KeepAwake::stop()
{
    if (!thread_.joinable())
        return;
    {
        MutexLock lock(mutex_);
        stopKeepAwake_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void KeepAwake::run()
{
    int ticks = 0;
    MutexLock lock(mutex_);
    while (!stopKeepAwake_) {
        // One tick, or less when a stop comes.
        if (lock.waitFor(wake_, options_.tick, [this] {
                mutex_.assertHeld();
                return stopKeepAwake_;
            }))
            break;
        if (++ticks < options_.ticksPerRound)
            continue;
        ticks = 0;
        // Without the lock: the round posts, and a stop must not wait for
        // it to take the lock back.
        lock.unlock();
        round_();
        lock.lock();
    }
}
