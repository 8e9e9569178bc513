#pragma once

#include <netinet/in.h> // for sockaddr_storage

#include <string>

#include "RendezvousDatagram.h"

class RendezvousRandom;

// What a rendezvous engine needs of the lookup service that starts it:
// where the rendezvous service is, who this client is, whether the lookup
// is stopping, the shared random generator, and where the engine's
// results go. Called from the engine's threads, so every operation must be
// safe to call from any thread.
class RendezvousLookup {
public:
    virtual ~RendezvousLookup() = default;

    // The rendezvous service's host and port as configured (UTF-8).
    [[nodiscard]] virtual std::string rendezvousHost() const = 0;
    [[nodiscard]] virtual std::string rendezvousPort() const = 0;
    [[nodiscard]] virtual RendezvousDatagram::Identifier ownId() const = 0;
    [[nodiscard]] virtual RendezvousDatagram::Pin ownPin() const = 0;
    [[nodiscard]] virtual RendezvousDatagram::Token registrationToken() const = 0;
    [[nodiscard]] virtual bool isStopRequested() const = 0;
    [[nodiscard]] virtual RendezvousRandom& rendezvousRandom() = 0;

    // One line for the program log.
    virtual void skylaneRendezvous_logWriter(const std::string& text) = 0;
    // The rendezvous service says this identifier's PIN is wrong. The PIN
    // is a secret: a log line that names the address writes it as "***".
    virtual void skylaneRendezvous_wrongPin(
        const RendezvousDatagram::Identifier& id, const RendezvousDatagram::Pin& pin) = 0;
    // A completed rendezvous. The socket belongs to the receiver from here
    // on; it must return at once.
    virtual void skylaneRendezvous_connectionAvailable(int socket, const RendezvousDatagram::Identifier& peerId,
        const std::string& peerRole, const RendezvousDatagram::Key& localKey, const RendezvousDatagram::Key& peerKey,
        bool clientMode, const sockaddr_storage& peerAddress, const sockaddr_storage& localAddress) = 0;
};
