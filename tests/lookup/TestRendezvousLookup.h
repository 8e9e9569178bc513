/*
 * Stands in for the lookup service in tests: it answers the engine's questions with fixed values
 * and keeps what the engine reports. The engine calls the overrides, possibly from its own
 * threads, while the test reads the results through logs(), wrongPins() and offers(). Stopping is
 * cooperative, by a flag that the engine has to ask for.
 */
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "RendezvousLookup.h"
#include "RendezvousRandom.h"

// The lookup service as a rendezvous engine sees it, with what the engine
// hands back recorded for the test. Safe to call from the engine's threads.
class TestRendezvousLookup : public RendezvousLookup {
public:
    // Filled by position from the callback's arguments, so the field order must match. The two
    // keys have the same type, and swapping them would still compile.
    struct Offer {
        int socket = -1; // owned by the lookup: closed when it dies
        RendezvousDatagram::Identifier peerId {};
        std::string peerRole;
        RendezvousDatagram::Key localKey {};
        RendezvousDatagram::Key peerKey {};
        bool clientMode = false;
        sockaddr_storage peerAddress {};
        sockaddr_storage localAddress {};
    };
    struct WrongPin {
        RendezvousDatagram::Identifier id {};
        RendezvousDatagram::Pin pin {};
    };

    TestRendezvousLookup(std::string host, std::string port);
    ~TestRendezvousLookup() override;

    // A copy would hold the same socket numbers, and both destructors would close them.
    TestRendezvousLookup(const TestRendezvousLookup&) = delete;
    TestRendezvousLookup& operator=(const TestRendezvousLookup&) = delete;

    [[nodiscard]] std::string rendezvousHost() const override { return host_; }
    [[nodiscard]] std::string rendezvousPort() const override { return port_; }
    [[nodiscard]] RendezvousDatagram::Identifier ownId() const override { return kOwnId; }
    [[nodiscard]] RendezvousDatagram::Pin ownPin() const override { return kOwnPin; }
    [[nodiscard]] RendezvousDatagram::Token registrationToken() const override { return kToken; }
    [[nodiscard]] bool isStopRequested() const override { return stop_; }
    // Hands out the one generator that the constructor seeded, by reference, so its state carries
    // on from call to call.
    [[nodiscard]] RendezvousRandom& rendezvousRandom() override { return random_; }

    void skylaneRendezvous_logWriter(const std::string& text) override;
    void skylaneRendezvous_wrongPin(
        const RendezvousDatagram::Identifier& id, const RendezvousDatagram::Pin& pin) override;
    void skylaneRendezvous_connectionAvailable(int socket, const RendezvousDatagram::Identifier& peerId,
        const std::string& peerRole, const RendezvousDatagram::Key& localKey, const RendezvousDatagram::Key& peerKey,
        bool clientMode, const sockaddr_storage& peerAddress, const sockaddr_storage& localAddress) override;

    // Only raises the flag and returns at once; it doesn't wait for the engine to finish.
    void requestStop() { stop_ = true; }

    [[nodiscard]] std::vector<std::string> logs() const;
    [[nodiscard]] std::vector<WrongPin> wrongPins() const;
    // The sockets in the returned copies still belong to this object, so the test mustn't close
    // them.
    [[nodiscard]] std::vector<Offer> offers() const;

    // This client's identity, distinct bytes so a misplaced field shows.
    static constexpr RendezvousDatagram::Identifier kOwnId { 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,
        0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f };
    static constexpr RendezvousDatagram::Pin kOwnPin { 0xe1, 0xe2, 0xe3, 0xe4 };
    static constexpr RendezvousDatagram::Token kToken { 0x0a, 0x0b, 0x0c, 0x0d };

private:
    const std::string host_;
    const std::string port_;
    // Atomic because isStopRequested() and requestStop() use it without taking mutex_.
    std::atomic<bool> stop_ { false };
    RendezvousRandom random_;
    // Mutable so that the const getters can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> logs_; // guarded by mutex_
    std::vector<WrongPin> wrongPins_; // guarded by mutex_
    std::vector<Offer> offers_; // guarded by mutex_
};
