#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef> // for std::size_t
#include <limits>
#include <list>
#include <memory>
#include <optional>

#include "DongleFrame.h"
#include "Mutex.h"

// The queue between two of a dongle's link threads: one list, one mutex,
// one condition variable for the consumer. Any thread appends; one consumer
// takes from the front. A null entry is the end marker: queued like any
// frame, so whatever is ahead of it is handled first.
//
// A bounded queue holds back the producer that asks for room: it waits
// while the queue holds its bound, until the consumer has taken half of
// it, so a producer that reads from a dongle reads no further and the
// line's own buffers hold the dongle back. A push itself never waits (the
// producer pushes with the MIN mutex held and asks for room after letting
// it go), so what one read brings goes in whole, past the bound if need
// be. An end marker ends every wait for room: nothing behind it would be
// taken.
//
// Its mutex is only ever held for one push, pop, clear or wait for room,
// and is taken after the dongle's start/stop and MIN mutexes, never before
// them.
class DongleFrameQueue {
public:
    static constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

    // bound: how many frames the queue holds before a producer that asks
    // for room waits.
    explicit DongleFrameQueue(std::size_t bound = kUnbounded);
    ~DongleFrameQueue() = default;

    DongleFrameQueue(const DongleFrameQueue&) = delete;
    DongleFrameQueue& operator=(const DongleFrameQueue&) = delete;
    DongleFrameQueue(DongleFrameQueue&&) = delete;
    DongleFrameQueue& operator=(DongleFrameQueue&&) = delete;

    // Appends the frame (null: the end marker) and wakes the consumer.
    void push(std::unique_ptr<DongleFrame> frame);

    // True at once while the queue holds fewer frames than its bound, or
    // once an end marker has been queued; else waits, at most the limit,
    // until the consumer has taken the queue down to half its bound, and
    // gives whether it did.
    [[nodiscard]] bool waitForRoom(std::chrono::milliseconds limit);

    // The front entry, waiting for one at most the limit; nothing when none
    // came. The entry itself is null for the end marker.
    [[nodiscard]] std::optional<std::unique_ptr<DongleFrame>> pop(std::chrono::milliseconds limit);

    // Drops every entry, end markers and drain marks included, and gives
    // how many frames for the dongle were among them.
    std::size_t clear();

private:
    const std::size_t bound_;
    Mutex mutex_;
    std::condition_variable changed_; // entries_: the consumer waits on it
    std::condition_variable roomMade_; // entries_, ended_: a producer waits on it
    std::list<std::unique_ptr<DongleFrame>> entries_ QV_GUARDED_BY(mutex_);
    // An end marker was pushed since the last clear: the consumer takes
    // nothing behind it, so no producer may wait for room.
    bool ended_ QV_GUARDED_BY(mutex_) = false;
    std::size_t producersWaiting_ QV_GUARDED_BY(mutex_) = 0;
};
