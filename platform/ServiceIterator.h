#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <utility> // for std::move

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
        std::lock_guard lock(queue_->mutex);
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
        std::mutex mutex;
        std::deque<Service> services; // guarded by mutex
        bool armed = false; // guarded by mutex
    };

    std::shared_ptr<Queue> queue_;
};
