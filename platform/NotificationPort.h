#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef> // for std::size_t
#include <functional>
#include <list>

#include "Mutex.h"
#include "ThreadAnnotations.h"

// Where the system leaves the notifications of one client: the system side
// posts deliveries from any thread, and the client runs them on its own
// thread, one turn at a time, as an operating-system run loop would.
//
// The system side keeps only a weak reference to a port, so a client ends
// every registration made on it by destroying it; deliveries still waiting
// then are dropped.
class NotificationPort {
public:
    using Delivery = std::function<void()>;

    NotificationPort() = default;

    NotificationPort(const NotificationPort&) = delete;
    NotificationPort& operator=(const NotificationPort&) = delete;
    NotificationPort(NotificationPort&&) = delete;
    NotificationPort& operator=(NotificationPort&&) = delete;

    // System side, any thread.
    void post(Delivery delivery);

    // One run-loop turn, on the client's thread: waits at most timeout for a
    // delivery, then runs every delivery waiting at that moment, oldest
    // first, with no lock held. Returns how many ran; what they post goes to
    // the next turn.
    std::size_t runFor(std::chrono::milliseconds timeout);

    // Ends the turn that runs now, or else the next one, at once; any
    // thread. A client that stops its thread sets its stop flag and then
    // wakes the port, so the thread need not wait out its turn.
    void wakeUp();

private:
    Mutex mutex_;
    std::condition_variable posted_;
    std::list<Delivery> deliveries_ QV_GUARDED_BY(mutex_);
    bool woken_ QV_GUARDED_BY(mutex_) = false;
};
