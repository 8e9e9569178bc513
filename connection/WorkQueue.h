#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef> // for std::size_t
#include <limits>
#include <list>
#include <iterator>
#include <optional>
#include <utility> // for std::move

#include "Mutex.h"
#include "MutexLock.h"

// The queue between threads: one list, one mutex, one condition variable
// for the consumer. Any thread appends at the tail; one consumer takes from
// the front. An empty item (a null pointer) is the stop marker: it is queued
// like any other entry, so everything ahead of it is handled first and no
// separate flag can fall out of step with the queue.
//
// A bounded queue holds at most so many entries and so many bytes (each
// entry's weight, as its producer gives it): a push waits while the queue is
// full, so a producer that reads from a peer reads no further and the
// stream's own flow control holds the peer back. One entry heavier than the
// whole bound still goes in when the queue is empty. shut() ends every wait
// and refuses every later push, so a producer that is told to stop cannot
// hang in it; the stop marker always goes in.
//
// Neither push nor pop allocates or frees a list node while holding the
// mutex: nodes are made and dropped outside it and spliced in and out, so a
// producer never waits on the allocator behind the lock.
template <class Item> class WorkQueue {
public:
    static constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();
    // How long one wait of a producer lasts before it looks at the queue
    // again; a pop or a shut wakes it at once, this only bounds a lost one.
    static constexpr auto kRoomWaitStep = std::chrono::milliseconds { 100 };

    struct Taken {
        Item item;
        std::size_t left; // entries still queued behind it
    };

    WorkQueue() = default;
    WorkQueue(std::size_t entryLimit, std::size_t weightLimit)
        : entryLimit_(entryLimit == 0 ? 1 : entryLimit)
        , weightLimit_(weightLimit)
    {
    }
    ~WorkQueue() = default;

    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;
    WorkQueue(WorkQueue&&) = delete;
    WorkQueue& operator=(WorkQueue&&) = delete;

    // Appends at the tail and wakes the consumer, once there is room. The
    // queue owns the item from then on. False, the item freed, once the
    // queue is shut.
    bool push(Item item, std::size_t weight = 0)
    {
        std::list<Entry> node;
        node.push_back(Entry { std::move(item), weight });
        {
            MutexLock lock(mutex_);
            if (!waitForRoom(lock, weight))
                return false;
            weight_ += weight;
            entries_.splice(entries_.end(), node);
        }
        changed_.notify_one();
        return true;
    }

    // Behind everything queued, whatever the bound and even once shut.
    void pushStopMarker()
    {
        std::list<Entry> node;
        node.push_back(Entry { Item {}, 0 });
        {
            MutexLock lock(mutex_);
            entries_.splice(entries_.end(), node);
        }
        changed_.notify_one();
    }

    // Frees every entry queued, unread, except stop markers, and makes room
    // for producers that wait. Items must test false when empty.
    void discardQueued()
    {
        std::list<Entry> gone;
        {
            MutexLock lock(mutex_);
            for (auto entry = entries_.begin(); entry != entries_.end();) {
                const auto next = std::next(entry);
                if (entry->item) {
                    weight_ -= entry->weight;
                    gone.splice(gone.end(), entries_, entry);
                }
                entry = next;
            }
        }
        roomMade_.notify_all();
        // Freed here, without the lock.
    }

    // Ends the waits of producers and refuses their later pushes; what is
    // queued stays for the consumer.
    void shut()
    {
        {
            MutexLock lock(mutex_);
            shut_ = true;
        }
        roomMade_.notify_all();
    }

    // The front entry, waiting at most `wait` for one; nothing when none came
    // in time. The limit means a lost wake-up costs one interval, never a
    // hang; callers loop.
    template <class Rep, class Period> [[nodiscard]] std::optional<Taken> popFor(std::chrono::duration<Rep, Period> wait)
    {
        std::list<Entry> node;
        std::size_t left = 0;
        bool producerWaits = false;
        {
            MutexLock lock(mutex_);
            if (!lock.waitFor(changed_, wait, [this]() QV_REQUIRES(mutex_) { return !entries_.empty(); }))
                return std::nullopt;
            node.splice(node.end(), entries_, entries_.begin());
            weight_ -= node.front().weight;
            left = entries_.size();
            producerWaits = producersWaiting_ > 0;
        }
        if (producerWaits)
            roomMade_.notify_all();
        return Taken { std::move(node.front().item), left };
    }

    [[nodiscard]] std::size_t size() const
    {
        MutexLock lock(mutex_);
        return entries_.size();
    }

    // The weights of the entries queued.
    [[nodiscard]] std::size_t weight() const
    {
        MutexLock lock(mutex_);
        return weight_;
    }

private:
    struct Entry {
        Item item;
        std::size_t weight;
    };

    [[nodiscard]] bool full(std::size_t weight) const QV_REQUIRES(mutex_)
    {
        if (entries_.empty())
            return false;
        return entries_.size() >= entryLimit_ || weight_ >= weightLimit_ || weight > weightLimit_ - weight_;
    }

    // Waits while the queue is full; false once it is shut.
    [[nodiscard]] bool waitForRoom(MutexLock& lock, std::size_t weight) QV_REQUIRES(mutex_)
    {
        while (!shut_ && full(weight)) {
            ++producersWaiting_;
            static_cast<void>(lock.waitFor(roomMade_, kRoomWaitStep));
            --producersWaiting_;
        }
        return !shut_;
    }

    const std::size_t entryLimit_ = kUnbounded;
    const std::size_t weightLimit_ = kUnbounded;
    mutable Mutex mutex_; // leaf lock: held only to splice, count or wait
    std::condition_variable changed_; // entries_: the consumer waits on it
    std::condition_variable roomMade_; // entries_, weight_, shut_: producers wait on it
    std::list<Entry> entries_ QV_GUARDED_BY(mutex_);
    std::size_t weight_ QV_GUARDED_BY(mutex_) = 0;
    std::size_t producersWaiting_ QV_GUARDED_BY(mutex_) = 0;
    bool shut_ QV_GUARDED_BY(mutex_) = false;
};
