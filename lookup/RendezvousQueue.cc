/*
 * Passes datagrams between threads through a list under a mutex, with a condition variable to wake
 * the waiting pop.
 */
#include "RendezvousQueue.h"

#include "MutexLock.h"

void RendezvousQueue::push(std::unique_ptr<RendezvousOutgoing> item)
{
    {
        MutexLock lock(mutex_);
        items_.push_back(std::move(item));
    }
    notEmpty_.notify_one();
}

void RendezvousQueue::pushStopMarker()
{
    push(nullptr);
}

bool RendezvousQueue::pop(std::chrono::milliseconds limit, std::unique_ptr<RendezvousOutgoing>& item)
{
    MutexLock lock(mutex_);
    if (!lock.waitFor(notEmpty_, limit, [this] {
            mutex_.assertHeld();
            return !items_.empty();
        }))
        return false;
    item = std::move(items_.front());
    items_.pop_front();
    return true;
}

void RendezvousQueue::clear()
{
    // Declared before the lock and so destroyed after it: the dropped items are freed once the
    // mutex is released.
    std::list<std::unique_ptr<RendezvousOutgoing>> dropped;
    MutexLock lock(mutex_);
    dropped.swap(items_);
}
