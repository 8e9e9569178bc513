#pragma once

#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "RendezvousDatagram.h"
#include "RendezvousTimes.h"

class TestRendezvousLookup;

// One rendezvous engine run on a thread of the test's own, as the lookup
// service runs it; joined when the object dies. Before the engine, the
// thread runs prepare (a test that moves it into a network namespace).
class EngineRun {
public:
    static constexpr RendezvousDatagram::Identifier kPeerId { 0x5e, 0x5e, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
        0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e };
    static constexpr RendezvousDatagram::Pin kPeerPin { 0x71, 0x72, 0x73, 0x74 };

    EngineRun(TestRendezvousLookup& lookup, const RendezvousTimes& times, std::vector<in_addr> localAddresses,
        std::function<void()> prepare = {});
    // The system's own list of local addresses.
    EngineRun(TestRendezvousLookup& lookup, const RendezvousTimes& times, std::function<void()> prepare);
    // Asks the engine to stop, as the lookup does when it stops, and
    // joins it, so a failed test does not leave it running.
    ~EngineRun();

    EngineRun(const EngineRun&) = delete;
    EngineRun& operator=(const EngineRun&) = delete;

    // True once the engine has returned, waiting up to limit.
    [[nodiscard]] bool waitFinished(std::chrono::milliseconds limit);
    // How long the engine ran, once it has finished.
    [[nodiscard]] std::chrono::milliseconds ranFor() const;

private:
    void start(TestRendezvousLookup& lookup, const RendezvousTimes& times, bool ownAddresses,
        std::vector<in_addr> localAddresses, std::function<void()> prepare);

    mutable std::mutex mutex_;
    std::condition_variable finishedChanged_;
    bool finished_ = false; // guarded by mutex_
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point ended_; // guarded by mutex_
    TestRendezvousLookup* lookup_ = nullptr;
    std::thread thread_;
};
