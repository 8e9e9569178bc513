#pragma once

#include <mutex>

#include "ThreadAnnotations.h"

class MutexLock;

// std::mutex as a capability the thread-safety analysis knows, so members
// can be declared QV_GUARDED_BY it. Lock it with MutexLock; wait on a
// std::condition_variable through MutexLock's waits.
class QV_CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    Mutex(Mutex&&) = delete;
    Mutex& operator=(Mutex&&) = delete;

    void lock() QV_ACQUIRE() { mutex_.lock(); }
    void unlock() QV_RELEASE() { mutex_.unlock(); }
    [[nodiscard]] bool try_lock() QV_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

    // Tells the analysis that the caller holds this mutex where it cannot
    // see it: a condition variable's predicate runs under the lock taken
    // by the wait around it. Costs nothing at run time.
    void assertHeld() const QV_ASSERT_CAPABILITY(this) { }

private:
    friend class MutexLock;
    std::mutex mutex_;
};
