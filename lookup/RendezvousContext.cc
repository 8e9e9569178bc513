#include "RendezvousContext.h"

#include "MutexLock.h"

bool RendezvousContext::waitTick(const std::function<bool()>& done)
{
    MutexLock lock(wakeMutex_);
    return lock.waitFor(wake_, times.tick, done);
}

void RendezvousContext::signal()
{
    // The flags are atomics written without this mutex. Taking it once
    // after the write means a waiter is either before its test, and sees
    // the new value, or already waiting, and gets the notification.
    {
        MutexLock lock(wakeMutex_);
    }
    wake_.notify_all();
}
