#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include "HidService.h"

// The HID devices a first-match registration has found and its client has
// not taken yet. Taking from an empty iterator arms the registration: the
// next arrival then calls the registration's callback, whose client takes it
// from this same iterator. Until then arrivals only queue up here, so every
// device is taken exactly once whichever way it comes. Copies share one
// queue; safe from any thread.
class HidServiceIterator {
public:
    HidServiceIterator() = default;

    // The next device, or an empty hold when none is waiting.
    [[nodiscard]] HidService next();

private:
    friend class HidRegistry;

    struct Queue {
        std::mutex mutex;
        std::deque<HidService> services; // guarded by mutex
        bool armed = false; // guarded by mutex
    };

    std::shared_ptr<Queue> queue_;
};
