#pragma once

#include <netinet/in.h> // for sockaddr_storage

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <string>

#include "LocalIPv4Addresses.h"
#include "Mutex.h"
#include "RendezvousDatagram.h"
#include "RendezvousQueue.h"
#include "RendezvousTimes.h"

class RendezvousRandom;

// The state of one rendezvous engine and its one attempt. The flags and
// lastHeard are shared by the attempt's threads and atomic. The peer's
// fields (peerAddress to peerKey) are written only by the receiving thread
// and read by the register thread after it has joined that thread; the
// registration's fields only by the register thread, before it starts the
// attempt's threads.
class RendezvousContext {
public:
    using Clock = std::chrono::steady_clock;

    RendezvousContext() = default;
    RendezvousContext(const RendezvousContext&) = delete;
    RendezvousContext& operator=(const RendezvousContext&) = delete;
    RendezvousContext(RendezvousContext&&) = delete;
    RendezvousContext& operator=(RendezvousContext&&) = delete;

    // Waits up to one tick for done to hold; true when it does. Whoever
    // changes what done tests calls signal() afterwards.
    bool waitTick(const std::function<bool()>& done) QV_EXCLUDES(wakeMutex_);
    void signal() QV_EXCLUDES(wakeMutex_);

    // The attempt's threads run while none of these holds.
    [[nodiscard]] bool attemptOver() const { return stopping || failed || (answerSent && peerAnswered); }

    std::atomic<bool> stopping { false };
    std::atomic<bool> failed { false };
    std::atomic<bool> answerSent { false };
    std::atomic<bool> peerAnswered { false };
    std::atomic<bool> punchAnswered { false };
    std::atomic<bool> clientMode { false };
    std::atomic<Clock::rep> lastHeard { 0 }; // ticks of Clock

    std::uint8_t localRole = 0; // 0: a client; the client never sends another
    RendezvousTimes times;
    LocalAddressSource localAddresses;
    RendezvousRandom* random = nullptr;
    void* user = nullptr; // the RendezvousRequest, passed to every callback

    std::function<void(const RendezvousDatagram::Identifier&, const RendezvousDatagram::Pin&, void*)> onWrongPin;
    std::function<void(const std::string&)> onLog;
    std::function<void(void*)> onAttemptStarted;
    std::function<void(void*)> onAttemptEnded;
    std::function<void(int, const RendezvousDatagram::Identifier&, const std::string&, const RendezvousDatagram::Key&,
        const RendezvousDatagram::Key&, bool, const sockaddr_storage&, const sockaddr_storage&, void*)>
        onConnectionAvailable;
    std::function<std::string()> getRoleText;
    std::function<void(void*, const RendezvousDatagram::Token&, bool)> onRegistered;

    RendezvousDatagram::Identifier ownId {};
    RendezvousDatagram::Pin ownPin {};
    RendezvousDatagram::Token registrationToken {};
    RendezvousQueue outgoing;
    int socket = -1;
    sockaddr_storage serviceAddress {};
    std::uint32_t attemptNumber = 0;

    // The endpoints of the last RDV_PEER_ENDPOINTS; punches count only from
    // these addresses. Written and read by the receiving thread alone.
    bool endpointsKnown = false;
    RendezvousDatagram::Endpoint firstEndpoint;
    RendezvousDatagram::Endpoint secondEndpoint;
    // One line per attempt about dropped datagrams is enough to see a
    // stray sender; more would let it flood the log.
    bool droppedLogged = false;

    sockaddr_storage peerAddress {};
    sockaddr_storage localAddress {};
    RendezvousDatagram::RoleText peerRole {};
    RendezvousDatagram::Identifier peerId {};
    RendezvousDatagram::Key peerKey {};
    RendezvousDatagram::Key localKey {};

    std::string host; // at most 254 bytes
    std::string port; // at most 8 bytes

private:
    Mutex wakeMutex_;
    std::condition_variable wake_;
};
