#include "NotificationPort.h"

#include <utility> // for std::exchange

#include "MutexLock.h"

void NotificationPort::post(Delivery delivery)
{
    {
        MutexLock lock(mutex_);
        deliveries_.push_back(std::move(delivery));
    }
    posted_.notify_one();
}

std::size_t NotificationPort::runFor(std::chrono::milliseconds timeout)
{
    std::list<Delivery> batch;
    {
        MutexLock lock(mutex_);
        (void)lock.waitFor(posted_, timeout, [this] {
            mutex_.assertHeld();
            return woken_ || !deliveries_.empty();
        });
        woken_ = false;
        batch = std::exchange(deliveries_, {});
    }
    // A delivery calls back into client code, which may register or release
    // notifications and so take the system side's lock: never under ours.
    for (Delivery& delivery : batch)
        delivery();
    return batch.size();
}

void NotificationPort::wakeUp()
{
    {
        MutexLock lock(mutex_);
        woken_ = true;
    }
    posted_.notify_one();
}
