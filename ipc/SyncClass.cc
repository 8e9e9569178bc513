#include "SyncClass.h"

#include <chrono>

#include "MutexLock.h"

namespace {

// The wait has no deadline of its own (the server's stop answers every
// request); checking again now and then only guards against a lost wake-up.
constexpr auto kRecheckInterval = std::chrono::seconds { 1 };

} // namespace

SyncClass::~SyncClass() = default;

void SyncClass::complete(const wxString& reply)
{
    // Notified under the lock: a serving thread that reaches its wait only
    // now takes the lock as soon as it is free, sees done_ and destroys this
    // record at once, so nothing of it may be touched after the release.
    MutexLock lock(mutex_);
    reply_ = reply;
    done_ = true;
    condition_.notify_one();
}

wxString SyncClass::waitForReply()
{
    MutexLock lock(mutex_);
    while (!lock.waitFor(condition_, kRecheckInterval, [this] {
        mutex_.assertHeld();
        return done_;
    })) { }
    return reply_;
}
