#pragma once

#include <algorithm>
#include <cstddef> // for std::size_t
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "MutexLock.h"
#include "NotificationPort.h"

// The first-match registrations of one class of devices in a registry
// stand-in: who registered on which port, and each one's iterator. The
// registry serialises every call under its own lock.
//
// lock order: the registry's mutex before an iterator's queue mutex before
// the mutex of a NotificationPort.
template <class Service, class Iterator> class FirstMatchList {
public:
    using Callback = void (*)(void* reference, Iterator& iterator);

    // A new registration whose iterator holds the devices present now.
    template <class Present>
    [[nodiscard]] Iterator add(const std::shared_ptr<NotificationPort>& port, Callback callback,
        void* reference, const Present& present)
    {
        Registration registration {
            .port = port, .callback = callback, .reference = reference, .iterator = {}
        };
        std::deque<Service> services;
        for (const auto& [id, service] : present)
            services.push_back(service);
        registration.iterator.queue_ = std::make_shared<typename Iterator::Queue>(std::move(services));
        registrations_.push_back(registration);
        return registration.iterator;
    }

    // A device has appeared: every live registration queues it.
    void announce(const Service& service)
    {
        // A registration whose port is gone has ended with it.
        std::erase_if(
            registrations_, [](const Registration& registration) { return registration.port.expired(); });
        for (Registration& registration : registrations_) {
            auto port = registration.port.lock();
            if (!port)
                continue;
            MutexLock queueLock(registration.iterator.queue_->mutex);
            registration.iterator.queue_->services.push_back(service);
            // One callback per arming: the client takes every device queued
            // since then from the iterator, which arms it again.
            if (std::exchange(registration.iterator.queue_->armed, false)) {
                port->post(
                    [callback = registration.callback, reference = registration.reference,
                        iterator = registration.iterator]() mutable { callback(reference, iterator); });
            }
        }
    }

    // A device has gone before anybody took it: it leaves without a word.
    template <class Predicate> void withdraw(Predicate matches)
    {
        for (Registration& registration : registrations_) {
            MutexLock queueLock(registration.iterator.queue_->mutex);
            std::erase_if(registration.iterator.queue_->services, matches);
        }
    }

    // Empties every iterator; the registrations stay.
    void clearQueues()
    {
        withdraw([](const Service&) { return true; });
    }

    // How many registrations are live (their port still exists).
    [[nodiscard]] std::size_t live() const
    {
        return static_cast<std::size_t>(std::count_if(registrations_.begin(), registrations_.end(),
            [](const Registration& registration) { return !registration.port.expired(); }));
    }

private:
    struct Registration {
        std::weak_ptr<NotificationPort> port;
        Callback callback = nullptr;
        void* reference = nullptr;
        Iterator iterator;
    };

    // Guarded by the owning registry's mutex, which the analysis can't name
    // from here; the registry marks this list QV_GUARDED_BY that mutex.
    std::vector<Registration> registrations_;
};
