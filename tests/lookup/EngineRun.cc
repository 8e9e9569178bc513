/*
 * Runs skylaneRendezvous_open on a thread owned by the object and records when it returned. Both
 * constructors go through start, which fills in the request and launches the thread. That thread
 * sets finished_ and ended_ under mutex_, where waitFinished and ranFor read them. The destructor
 * uses the lookup once more, so the lookup must outlive this object.
 */
#include "EngineRun.h"

#include <memory>

#include "RendezvousRequest.h"
#include "SkylaneRendezvous.h"
#include "TestRendezvousLookup.h"

EngineRun::EngineRun(TestRendezvousLookup& lookup, const RendezvousTimes& times, std::vector<in_addr> localAddresses,
    std::function<void()> prepare)
{
    start(lookup, times, false, std::move(localAddresses), std::move(prepare));
}

EngineRun::EngineRun(TestRendezvousLookup& lookup, const RendezvousTimes& times, std::function<void()> prepare)
{
    start(lookup, times, true, {}, std::move(prepare));
}

void EngineRun::start(TestRendezvousLookup& lookup, const RendezvousTimes& times, bool ownAddresses,
    std::vector<in_addr> localAddresses, std::function<void()> prepare)
{
    lookup_ = &lookup;
    auto request = std::make_unique<RendezvousRequest>();
    request->service = &lookup;
    request->peerId = kPeerId;
    request->peerPin = kPeerPin;
    // Taken before the thread exists, so the span ranFor reports includes prepare.
    started_ = std::chrono::steady_clock::now();
    // The lambda is mutable because it moves the request out of its own capture.
    thread_ = std::thread([this, request = std::move(request), times, ownAddresses,
                              addresses = std::move(localAddresses), prepare = std::move(prepare)]() mutable {
        if (prepare)
            prepare();
        if (ownAddresses)
            skylaneRendezvous_open(std::move(request), times);
        else
            skylaneRendezvous_open(std::move(request), times, [addresses] { return addresses; });
        {
            // Both change under one lock, so a waiter that sees finished_ also gets a valid
            // ended_.
            std::lock_guard lock(mutex_);
            finished_ = true;
            ended_ = std::chrono::steady_clock::now();
        }
        finishedChanged_.notify_all();
    });
}

EngineRun::~EngineRun()
{
    // The stop request must come before the join, which would otherwise wait for the engine to end
    // by itself.
    lookup_->requestStop();
    thread_.join();
}

bool EngineRun::waitFinished(std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex_);
    return finishedChanged_.wait_for(lock, limit, [this] { return finished_; });
}

std::chrono::milliseconds EngineRun::ranFor() const
{
    // Until the thread has finished, ended_ is still the clock's epoch and the difference means
    // nothing.
    std::lock_guard lock(mutex_);
    return std::chrono::duration_cast<std::chrono::milliseconds>(ended_ - started_);
}
