#pragma once

#include <deque>
#include <memory>
#include <utility> // for std::move

#include "Mutex.h"
#include "MutexLock.h"
#include "ThreadAnnotations.h"

template <class Service, class Iterator> class FirstMatchList;

// The devices a first-match registration has found and its client has not
// taken yet. Taking from an empty iterator arms the registration: the next
// arrival then calls the registration's callback, whose client takes it
// from this same iterator. Until then arrivals only queue up here, so every
// device is taken exactly once whichever way it comes. Copies share one
// queue; safe from any thread.
template <class Service> class ServiceIterator {
public:
    // The next device, or an empty hold when none is waiting.
    [[nodiscard]] Service next()
    {
        if (!queue_)
            return {};
        MutexLock lock(queue_->mutex);
        if (queue_->services.empty()) {
            queue_->armed = true;
            return {};
        }
        Service service = std::move(queue_->services.front());
        queue_->services.pop_front();
        return service;
    }

private:
    template <class, class> friend class FirstMatchList;

    struct Queue {
        // A new registration's queue starts with the devices present then,
        // before any other thread can reach it.
        explicit Queue(std::deque<Service> present)
            : services(std::move(present))
        {
        }

        Mutex mutex;
        std::deque<Service> services QV_GUARDED_BY(mutex);
        bool armed QV_GUARDED_BY(mutex) = false;
    };

    std::shared_ptr<Queue> queue_;
};
