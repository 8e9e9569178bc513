#include "SyncClass.h"

#include <chrono>

namespace {

// The wait has no deadline of its own (the server's stop answers every
// request); checking again now and then only guards against a lost wake-up.
constexpr auto kRecheckInterval = std::chrono::seconds { 1 };

} // namespace

SyncClass::~SyncClass() = default;

void SyncClass::complete(const wxString& reply)
{
    {
        std::lock_guard lock(mutex_);
        reply_ = reply;
        done_ = true;
    }
    condition_.notify_one();
}

wxString SyncClass::waitForReply()
{
    std::unique_lock lock(mutex_);
    while (!condition_.wait_for(lock, kRecheckInterval, [this] { return done_; })) { }
    return reply_;
}
