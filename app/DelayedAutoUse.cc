#include "DelayedAutoUse.h"

#include <algorithm>
#include <utility>

#include "Bus.h"
#include "LoggedThread.h"
#include "MutexLock.h"
#include "QualifiedAddressPayload.h"

DelayedAutoUse::DelayedAutoUse(DelayTime delayTime)
    : delayTime_(std::move(delayTime))
{
}

DelayedAutoUse::~DelayedAutoUse()
{
    stop();
}

bool DelayedAutoUse::schedule(std::uint32_t address, std::uint16_t connectionId, int delaySeconds)
{
    // Asked before the lock: the time function belongs to the caller.
    const std::chrono::milliseconds wait
        = delaySeconds > 0 && delayTime_ ? delayTime_(std::chrono::seconds { delaySeconds }) : std::chrono::milliseconds { 0 };
    const Use use { std::chrono::steady_clock::now() + wait, address, connectionId };
    {
        MutexLock lock(mutex_);
        if (stopping_)
            return false;
        if (!thread_.joinable())
            thread_ = startLoggedThread(&DelayedAutoUse::waitThreadRoutine, this); // may throw std::system_error
        // After every use due no later, so equal delays go in the order asked.
        // Searched from the end: a new use is nearly always due last, so a
        // flood of devices that all wait the same delay costs each one step,
        // not a walk past every use already waiting.
        const auto later = std::find_if(uses_.rbegin(), uses_.rend(), [&](const Use& other) {
            return other.due <= use.due;
        }).base();
        uses_.insert(later, use);
    }
    changed_.notify_one();
    return true;
}

std::size_t DelayedAutoUse::waiting() const
{
    MutexLock lock(mutex_);
    return uses_.size();
}

void DelayedAutoUse::stop()
{
    std::thread thread;
    {
        MutexLock lock(mutex_);
        stopping_ = true;
        uses_.clear();
        thread.swap(thread_);
    }
    changed_.notify_all();
    // Joined without the lock, which the thread needs to see stopping_.
    if (thread.joinable())
        thread.join();
}

void DelayedAutoUse::waitThreadRoutine()
{
    for (;;) {
        std::list<Use> due;
        {
            MutexLock lock(mutex_);
            const auto now = std::chrono::steady_clock::now();
            const auto until = uses_.empty() ? now + kIdleWait : std::min(uses_.front().due, now + kIdleWait);
            // The wait ends early when a use is added (it may be due sooner)
            // or when the application stops.
            const std::size_t known = uses_.size();
            static_cast<void>(lock.waitUntil(changed_, until, [this, known]() QV_REQUIRES(mutex_) {
                return stopping_ || uses_.size() != known;
            }));
            if (stopping_)
                return;
            const auto after = std::chrono::steady_clock::now();
            const auto firstLater
                = std::find_if(uses_.begin(), uses_.end(), [&](const Use& use) { return use.due > after; });
            due.splice(due.end(), uses_, uses_.begin(), firstLater);
        }
        // Posted without the lock; the bus takes its own.
        for (const Use& use : due)
            Bus::post(BUS_USE_DEVICE, QualifiedAddressPayload(use.address, use.connectionId));
    }
}
