#include "DongleFrameQueue.h"

#include <utility> // for std::move

#include "MutexLock.h"

DongleFrameQueue::DongleFrameQueue(std::size_t bound)
    : bound_(bound == 0 ? 1 : bound)
{
}

void DongleFrameQueue::push(std::unique_ptr<DongleFrame> frame)
{
    // The list node is made before the lock and spliced in under it, so a
    // producer that holds the MIN mutex never waits on the allocator while
    // the consumer waits on this one.
    const bool endMarker = !frame;
    std::list<std::unique_ptr<DongleFrame>> node;
    node.push_back(std::move(frame));
    bool producerWaits = false;
    {
        MutexLock lock(mutex_);
        entries_.splice(entries_.end(), node);
        if (endMarker) {
            ended_ = true;
            producerWaits = producersWaiting_ > 0;
        }
    }
    changed_.notify_one();
    if (producerWaits)
        roomMade_.notify_all();
}

bool DongleFrameQueue::waitForRoom(std::chrono::milliseconds limit)
{
    MutexLock lock(mutex_);
    if (ended_ || entries_.size() < bound_)
        return true;
    // Once held back, the producer waits until half the bound is free: one
    // wake-up per read would have it stop again after every few frames.
    ++producersWaiting_;
    const bool room = lock.waitFor(roomMade_, limit, [this] {
        mutex_.assertHeld();
        return ended_ || entries_.size() <= bound_ / 2;
    });
    --producersWaiting_;
    return room;
}

std::optional<std::unique_ptr<DongleFrame>> DongleFrameQueue::pop(std::chrono::milliseconds limit)
{
    std::list<std::unique_ptr<DongleFrame>> node;
    bool producerWaits = false;
    {
        MutexLock lock(mutex_);
        const bool found = lock.waitFor(changed_, limit, [this] {
            mutex_.assertHeld();
            return !entries_.empty();
        });
        if (!found)
            return std::nullopt;
        node.splice(node.end(), entries_, entries_.begin());
        producerWaits = producersWaiting_ > 0 && entries_.size() <= bound_ / 2;
    }
    if (producerWaits)
        roomMade_.notify_all();
    return std::move(node.front());
}

std::size_t DongleFrameQueue::clear()
{
    std::list<std::unique_ptr<DongleFrame>> left;
    bool producerWaits = false;
    {
        MutexLock lock(mutex_);
        left.swap(entries_);
        ended_ = false;
        producerWaits = producersWaiting_ > 0;
    }
    if (producerWaits)
        roomMade_.notify_all();
    // The frames are counted and freed here, without the lock.
    std::size_t frames = 0;
    for (const std::unique_ptr<DongleFrame>& entry : left)
        frames += entry && !entry->drainMark ? 1 : 0;
    return frames;
}
