#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef> // for std::size_t
#include <list>
#include <optional>
#include <utility> // for std::move

#include "Mutex.h"
#include "MutexLock.h"

// The queue between threads: one list, one mutex, one condition variable.
// Any thread appends at the tail; one consumer takes from the front. An
// empty item (a null pointer) is the stop marker: it is queued like any other
// entry, so everything ahead of it is handled first and no separate flag can
// fall out of step with the queue.
//
// Neither push nor pop allocates or frees a list node while holding the
// mutex: nodes are made and dropped outside it and spliced in and out, so a
// producer never waits on the allocator behind the lock.
template <class Item> class WorkQueue {
public:
    struct Taken {
        Item item;
        std::size_t left; // entries still queued behind it
    };

    WorkQueue() = default;
    ~WorkQueue() = default;

    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;
    WorkQueue(WorkQueue&&) = delete;
    WorkQueue& operator=(WorkQueue&&) = delete;

    // Appends at the tail and wakes one waiter. The queue owns the item from
    // then on.
    void push(Item item)
    {
        std::list<Item> node;
        node.push_back(std::move(item));
        {
            MutexLock lock(mutex_);
            entries_.splice(entries_.end(), node);
        }
        changed_.notify_one();
    }

    void pushStopMarker() { push(Item {}); }

    // The front entry, waiting at most `wait` for one; nothing when none came
    // in time. The limit means a lost wake-up costs one interval, never a
    // hang; callers loop.
    template <class Rep, class Period> [[nodiscard]] std::optional<Taken> popFor(std::chrono::duration<Rep, Period> wait)
    {
        std::list<Item> node;
        std::size_t left = 0;
        {
            MutexLock lock(mutex_);
            if (!lock.waitFor(changed_, wait, [this]() QV_REQUIRES(mutex_) { return !entries_.empty(); }))
                return std::nullopt;
            node.splice(node.end(), entries_, entries_.begin());
            left = entries_.size();
        }
        return Taken { std::move(node.front()), left };
    }

    [[nodiscard]] std::size_t size() const
    {
        MutexLock lock(mutex_);
        return entries_.size();
    }

private:
    mutable Mutex mutex_; // leaf lock: held only to splice or count
    std::condition_variable changed_;
    std::list<Item> entries_ QV_GUARDED_BY(mutex_);
};
