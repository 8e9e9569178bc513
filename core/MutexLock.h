#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "Mutex.h"
#include "ThreadAnnotations.h"

// Holds a Mutex for its scope, as std::unique_lock does, and waits on a
// std::condition_variable with it. A wait's predicate runs with the mutex
// held; one that reads guarded members starts with mutex.assertHeld().
class QV_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) QV_ACQUIRE(mutex)
        : lock_(mutex.mutex_)
    {
    }
    // Takes over a mutex the caller has already locked (a try_lock that
    // succeeded) and releases it at the end of the scope.
    MutexLock(Mutex& mutex, std::adopt_lock_t) QV_REQUIRES(mutex)
        : lock_(mutex.mutex_, std::adopt_lock)
    {
    }
    ~MutexLock() QV_RELEASE() { }

    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;
    MutexLock(MutexLock&&) = delete;
    MutexLock& operator=(MutexLock&&) = delete;

    // For a stretch that must run without the lock (a callback, a post,
    // blocking I/O) before the scope ends.
    void unlock() QV_RELEASE() { lock_.unlock(); }
    void lock() QV_ACQUIRE() { lock_.lock(); }

    template <class Predicate> void wait(std::condition_variable& condition, Predicate predicate)
    {
        condition.wait(lock_, std::move(predicate));
    }
    template <class Rep, class Period, class Predicate>
    [[nodiscard]] bool waitFor(std::condition_variable& condition,
        const std::chrono::duration<Rep, Period>& timeout, Predicate predicate)
    {
        return condition.wait_for(lock_, timeout, std::move(predicate));
    }
    template <class Clock, class Duration, class Predicate>
    [[nodiscard]] bool waitUntil(std::condition_variable& condition,
        const std::chrono::time_point<Clock, Duration>& deadline, Predicate predicate)
    {
        return condition.wait_until(lock_, deadline, std::move(predicate));
    }
    // Without a predicate: one wake-up, spurious or not; the caller tests
    // its condition again.
    template <class Rep, class Period>
    std::cv_status waitFor(std::condition_variable& condition, const std::chrono::duration<Rep, Period>& timeout)
    {
        return condition.wait_for(lock_, timeout);
    }

    template <class Clock, class Duration>
    std::cv_status waitUntil(std::condition_variable& condition, const std::chrono::time_point<Clock, Duration>& deadline)
    {
        return condition.wait_until(lock_, deadline);
    }

private:
    std::unique_lock<std::mutex> lock_;
};
