#pragma once

#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <optional>

#include "DongleFrame.h"
#include "Mutex.h"

// The queue between two of a dongle's link threads: one list, one mutex,
// one condition variable. Any thread appends; one consumer takes from the
// front. A null entry is the end marker: queued like any frame, so whatever
// is ahead of it is handled first.
//
// Its mutex is only ever held for one push, pop or clear, and is taken
// after the dongle's start/stop and MIN mutexes, never before them.
class DongleFrameQueue {
public:
    DongleFrameQueue() = default;
    ~DongleFrameQueue() = default;

    DongleFrameQueue(const DongleFrameQueue&) = delete;
    DongleFrameQueue& operator=(const DongleFrameQueue&) = delete;
    DongleFrameQueue(DongleFrameQueue&&) = delete;
    DongleFrameQueue& operator=(DongleFrameQueue&&) = delete;

    // Appends the frame (null: the end marker) and wakes the consumer.
    void push(std::unique_ptr<DongleFrame> frame);

    // The front entry, waiting for one at most the limit; nothing when none
    // came. The entry itself is null for the end marker.
    [[nodiscard]] std::optional<std::unique_ptr<DongleFrame>> pop(std::chrono::milliseconds limit);

    // Drops every entry, end markers included.
    void clear();

private:
    Mutex mutex_;
    std::condition_variable changed_;
    std::list<std::unique_ptr<DongleFrame>> entries_ QV_GUARDED_BY(mutex_);
};
