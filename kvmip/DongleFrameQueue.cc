#include "DongleFrameQueue.h"

#include <utility> // for std::move

#include "MutexLock.h"

void DongleFrameQueue::push(std::unique_ptr<DongleFrame> frame)
{
    // The list node is made before the lock and spliced in under it, so a
    // producer that holds the MIN mutex never waits on the allocator while
    // the consumer waits on this one.
    std::list<std::unique_ptr<DongleFrame>> node;
    node.push_back(std::move(frame));
    {
        MutexLock lock(mutex_);
        entries_.splice(entries_.end(), node);
    }
    changed_.notify_one();
}

std::optional<std::unique_ptr<DongleFrame>> DongleFrameQueue::pop(std::chrono::milliseconds limit)
{
    std::list<std::unique_ptr<DongleFrame>> node;
    {
        MutexLock lock(mutex_);
        const bool found = lock.waitFor(changed_, limit, [this] {
            mutex_.assertHeld();
            return !entries_.empty();
        });
        if (!found)
            return std::nullopt;
        node.splice(node.end(), entries_, entries_.begin());
    }
    return std::move(node.front());
}

void DongleFrameQueue::clear()
{
    std::list<std::unique_ptr<DongleFrame>> left;
    {
        MutexLock lock(mutex_);
        left.swap(entries_);
    }
    // The frames are freed here, without the lock.
}
