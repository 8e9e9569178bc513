#pragma once

#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>

#include "Mutex.h"
#include "RendezvousOutgoing.h"
#include "ThreadAnnotations.h"

// The datagrams waiting for the sending thread, first in first out. An
// empty item is the stop marker: queued like any other, so whatever was
// queued before it still goes out.
class RendezvousQueue {
public:
    RendezvousQueue() = default;
    RendezvousQueue(const RendezvousQueue&) = delete;
    RendezvousQueue& operator=(const RendezvousQueue&) = delete;
    RendezvousQueue(RendezvousQueue&&) = delete;
    RendezvousQueue& operator=(RendezvousQueue&&) = delete;

    void push(std::unique_ptr<RendezvousOutgoing> item) QV_EXCLUDES(mutex_);
    void pushStopMarker() QV_EXCLUDES(mutex_);
    // The next item, waiting up to limit for one: true with the item (empty
    // for the stop marker), false when none came in time.
    [[nodiscard]] bool pop(std::chrono::milliseconds limit, std::unique_ptr<RendezvousOutgoing>& item)
        QV_EXCLUDES(mutex_);
    // Drops everything still queued.
    void clear() QV_EXCLUDES(mutex_);

private:
    Mutex mutex_;
    std::condition_variable notEmpty_;
    std::list<std::unique_ptr<RendezvousOutgoing>> items_ QV_GUARDED_BY(mutex_);
};
