/*
 * Records under one mutex what a rendezvous engine reports, and gives the test copies of it. It
 * also takes over the sockets that come with the offers.
 */
#include "TestRendezvousLookup.h"

#include <unistd.h> // for close

// Seeding may log through this object. That works here because mutex_ and logs_ are already built
// when the constructor's body runs.
TestRendezvousLookup::TestRendezvousLookup(std::string host, std::string port)
    : host_(std::move(host))
    , port_(std::move(port))
{
    (void)random_.seed([this](const std::string& text) { skylaneRendezvous_logWriter(text); });
}

// Takes no lock, so the engine's threads must have stopped calling by now. Socket numbers in
// copies from offers() are closed here too and mustn't be used afterwards.
TestRendezvousLookup::~TestRendezvousLookup()
{
    for (const Offer& offer : offers_)
        close(offer.socket);
}

void TestRendezvousLookup::skylaneRendezvous_logWriter(const std::string& text)
{
    std::lock_guard lock(mutex_);
    logs_.push_back(text);
}

void TestRendezvousLookup::skylaneRendezvous_wrongPin(
    const RendezvousDatagram::Identifier& id, const RendezvousDatagram::Pin& pin)
{
    std::lock_guard lock(mutex_);
    wrongPins_.push_back({ id, pin });
}

void TestRendezvousLookup::skylaneRendezvous_connectionAvailable(int socket,
    const RendezvousDatagram::Identifier& peerId, const std::string& peerRole, const RendezvousDatagram::Key& localKey,
    const RendezvousDatagram::Key& peerKey, bool clientMode, const sockaddr_storage& peerAddress,
    const sockaddr_storage& localAddress)
{
    std::lock_guard lock(mutex_);
    offers_.push_back({ socket, peerId, peerRole, localKey, peerKey, clientMode, peerAddress, localAddress });
}

// The copy is made under the lock, so a test can walk it while the engine goes on adding.
std::vector<std::string> TestRendezvousLookup::logs() const
{
    std::lock_guard lock(mutex_);
    return logs_;
}

std::vector<TestRendezvousLookup::WrongPin> TestRendezvousLookup::wrongPins() const
{
    std::lock_guard lock(mutex_);
    return wrongPins_;
}

std::vector<TestRendezvousLookup::Offer> TestRendezvousLookup::offers() const
{
    std::lock_guard lock(mutex_);
    return offers_;
}
