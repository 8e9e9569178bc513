#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include <wx/event.h>
#include <wx/string.h>

#include "LocalIPv4Addresses.h"
#include "LookupService.h"
#include "Mutex.h"
#include "RendezvousLookup.h"
#include "RendezvousRandom.h"
#include "RendezvousTimes.h"
#include "ThreadAnnotations.h"

class Application;

// Finds servers behind firewalls through the rendezvous service. The
// rendezvous addresses ("<identifier>-<PIN>" in Base58) share the manual
// list "/Settings/ManualHubs" with the "host:port" entries; this service
// keeps its own entries, gives the client its permanent identifier and PIN,
// and runs a refresh thread that, every pass, starts one rendezvous attempt
// for each listed server that is not connected through the rendezvous yet.
//
// Threads: the refresh thread, and one thread per attempt, which the
// refresh thread starts, owns and joins; a stop waits for both, so no
// attempt outlives the service. start, stop, unbindHandlers and the bus
// handlers run on the main thread; the RendezvousLookup operations on any.
class SkylaneLookupService : public LookupService, public RendezvousLookup {
public:
    // What a test shortens; the defaults are the product's.
    struct Options {
        // The engine's times, passed to every attempt.
        RendezvousTimes times {};
        LocalAddressSource localAddresses = listLocalIPv4Addresses;
        // The application finishes starting in this time before the first
        // pass.
        std::chrono::milliseconds firstWait { 1000 };
        // Between passes: passTicks waits of passTick, a stop ending them
        // at once. Longer than an attempt's limit, so two attempts for one
        // server do not overlap.
        std::chrono::milliseconds passTick { 500 };
        int passTicks = 18;
    };

    static constexpr const char* kIdKey = "/Transport/SkylaneId";
    static constexpr const char* kPinKey = "/Transport/SkylanePin";
    static constexpr const char* kHostKey = "/Transport/SkylaneHostname";
    static constexpr const char* kPortKey = "/Transport/SkylanePort";
    static constexpr const char* kManualHubsKey = "/Settings/ManualHubs";

    // Main thread. Reads the rendezvous host and port once, binds the
    // handlers, and seeds the process's rendezvous random generator, which
    // this service alone owns.
    explicit SkylaneLookupService(Application* owner);
    SkylaneLookupService(Application* owner, Options options);
    // Stops (joining every thread) before anything goes.
    ~SkylaneLookupService() override;

    SkylaneLookupService(const SkylaneLookupService&) = delete;
    SkylaneLookupService& operator=(const SkylaneLookupService&) = delete;
    SkylaneLookupService(SkylaneLookupService&&) = delete;
    SkylaneLookupService& operator=(SkylaneLookupService&&) = delete;

    // LookupService.
    void unbindHandlers() override;
    // Loads the identity and starts the refresh thread; does nothing while
    // the refresh thread runs.
    void start() override;
    // Sets the stop flag, then joins the refresh thread, which joins every
    // attempt it started; each ends within about a second.
    void stop() override;
    // The refresh thread polls by itself.
    void refresh() override;

    // RendezvousLookup, any thread.
    [[nodiscard]] std::string rendezvousHost() const override { return rendezvousHost_; }
    [[nodiscard]] std::string rendezvousPort() const override { return rendezvousPort_; }
    [[nodiscard]] RendezvousDatagram::Identifier ownId() const override QV_EXCLUDES(identityMutex_);
    [[nodiscard]] RendezvousDatagram::Pin ownPin() const override QV_EXCLUDES(identityMutex_);
    [[nodiscard]] RendezvousDatagram::Token registrationToken() const override { return {}; }
    [[nodiscard]] bool isStopRequested() const override { return stopRequested_; }
    [[nodiscard]] RendezvousRandom& rendezvousRandom() override { return random_; }
    void skylaneRendezvous_logWriter(const std::string& text) override;
    void skylaneRendezvous_wrongPin(
        const RendezvousDatagram::Identifier& id, const RendezvousDatagram::Pin& pin) override;
    void skylaneRendezvous_connectionAvailable(int socket, const RendezvousDatagram::Identifier& peerId,
        const std::string& peerRole, const RendezvousDatagram::Key& localKey, const RendezvousDatagram::Key& peerKey,
        bool clientMode, const sockaddr_storage& peerAddress, const sockaddr_storage& localAddress) override;

    // Whether the refresh thread runs; main thread.
    [[nodiscard]] bool isRunning() const { return refreshThread_.joinable(); }

private:
    // One attempt's thread; finished is set as its last act, so joining it
    // then does not wait.
    struct Attempt {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    // Reads "/Transport/SkylaneId" and "/Transport/SkylanePin", making and
    // writing back new ones where they are missing or do not decode, and
    // starts the refresh thread; only from start.
    void loadSkylaneId();
    void refreshThreadRoutine();
    // One pass over the list; starts the attempts into attempts.
    void refreshPass(std::list<Attempt>& attempts, bool& hostMissingLogged);
    void startAttempt(std::list<Attempt>& attempts, const RendezvousDatagram::Identifier& id,
        const RendezvousDatagram::Pin& pin);
    // Joins the attempts that have finished.
    static void reapFinished(std::list<Attempt>& attempts);
    // Waits up to the time unless a stop comes first; true when it came.
    [[nodiscard]] bool waitForStop(std::chrono::milliseconds time) QV_EXCLUDES(stopMutex_);
    [[nodiscard]] bool isConnectedThroughSkylane(const RendezvousDatagram::Identifier& id) const;

    void handleAddSkylaneHub(wxThreadEvent& event);
    void handleRemoveSkylaneHub(wxThreadEvent& event);
    // Makes a transport of a completed rendezvous (taking its socket over)
    // and hands it to the connection manager, which connects it on the
    // connection's connect thread; secure when a CA file is set.
    void handleRendezvousConnectionAvailable(wxThreadEvent& event);

    const Options options_;
    const std::string rendezvousHost_;
    const std::string rendezvousPort_;
    RendezvousRandom random_;

    mutable Mutex identityMutex_; // lock order: leaf
    RendezvousDatagram::Identifier ownId_ QV_GUARDED_BY(identityMutex_) {};
    RendezvousDatagram::Pin ownPin_ QV_GUARDED_BY(identityMutex_) {};

    // Raised under stopMutex_, so the refresh thread's wait cannot miss it;
    // read without it by the attempts.
    Mutex stopMutex_; // lock order: leaf
    std::condition_variable stopChanged_;
    std::atomic<bool> stopRequested_ { false };

    std::thread refreshThread_; // main thread only
};
