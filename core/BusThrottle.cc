#include "BusThrottle.h"

#include "MutexLock.h"

BusThrottle::BusThrottle(std::size_t limit, AtExit atExit)
    : limit_(limit == 0 ? 1 : limit)
    , atExit_(atExit)
{
}

bool BusThrottle::acquire()
{
    MutexLock lock(mutex_);
    while (!closed_ && inFlight_ >= limit_) {
        static_cast<void>(lock.waitFor(changed_, kWaitStep, [this]() QV_REQUIRES(mutex_) {
            return closed_ || inFlight_ < limit_;
        }));
    }
    if (closed_)
        return false;
    ++inFlight_;
    return true;
}

void BusThrottle::release()
{
    {
        MutexLock lock(mutex_);
        if (inFlight_ > 0)
            --inFlight_;
    }
    changed_.notify_one();
}

void BusThrottle::close()
{
    {
        MutexLock lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

bool BusThrottle::closed() const
{
    MutexLock lock(mutex_);
    return closed_;
}

std::size_t BusThrottle::waiting() const
{
    MutexLock lock(mutex_);
    return inFlight_;
}
