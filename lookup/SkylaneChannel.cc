/*
 * Passes received packets from the service thread to one reader through a queue under
 * receivedMutex_, and counts the bytes still waiting to be sent. A null entry marks the end of the
 * stream: it is seen by each later read but never removed. Each take makes room and wakes the
 * service thread, which waits while the queue is full. Outgoing bytes are added when a packet is
 * counted and subtracted by ENet's free callback.
 */
#include "SkylaneChannel.h"

#include <unistd.h>

#include <chrono>

#include "MutexLock.h"

namespace {

constexpr auto kReceiveWaitStep = std::chrono::seconds { 1 };

} // namespace

SkylaneChannel::SkylaneChannel() = default;

SkylaneChannel::~SkylaneChannel()
{
    {
        // The host goes while the members still live: destroying it frees the packets it holds,
        // and their callbacks write to outgoingBytes.
        MutexLock lock(hostMutex);
        if (host) {
            enet_host_destroy(host); // closes the socket
            host = nullptr;
            peer = nullptr;
            // Keeps the check below from closing the same descriptor twice.
            socket = -1;
        }
    }
    if (socket >= 0)
        ::close(socket);
    if (wakeFd >= 0)
        ::close(wakeFd);
    if (pendingPacket)
        enet_packet_destroy(pendingPacket);
    MutexLock lock(receivedMutex_);
    for (ENetPacket* packet : received_) {
        if (packet)
            enet_packet_destroy(packet);
    }
}

void SkylaneChannel::close()
{
    {
        MutexLock lock(receivedMutex_);
        // Set under the lock, so waitForRoom cannot test the flag, miss this change and then sleep
        // through the notification.
        closed = true;
    }
    roomMade_.notify_all();
    if (wakeFd >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(wakeFd, &one, sizeof one);
    }
}

void SkylaneChannel::countOutgoing(ENetPacket* packet)
{
    outgoingBytes += packet->dataLength;
    packet->userData = this;
    packet->freeCallback = &SkylaneChannel::giveBackOutgoing;
}

void SkylaneChannel::giveBackOutgoing(ENetPacket* packet)
{
    // Runs on whichever thread frees the packet, hence the atomic counter.
    static_cast<SkylaneChannel*>(packet->userData)->outgoingBytes -= packet->dataLength;
}

void SkylaneChannel::pushReceived(ENetPacket* packet)
{
    bool wasEmpty = false;
    {
        MutexLock lock(receivedMutex_);
        wasEmpty = received_.empty();
        received_.push_back(packet);
        if (packet)
            receivedBytes_ += packet->dataLength;
    }
    // Only a reader that found the queue empty waits.
    if (wasEmpty)
        receivedNotEmpty_.notify_all();
}

ENetPacket* SkylaneChannel::takeReceived()
{
    MutexLock lock(receivedMutex_);
    // In steps, so a lost wake-up costs one step rather than a hang.
    while (received_.empty())
        (void)lock.waitFor(receivedNotEmpty_, kReceiveWaitStep);
    ENetPacket* packet = received_.front();
    if (packet)
        popFront();
    return packet;
}

bool SkylaneChannel::pollReceived(ENetPacket*& packet)
{
    MutexLock lock(receivedMutex_);
    if (received_.empty())
        return false;
    packet = received_.front();
    if (packet)
        popFront();
    return true;
}

void SkylaneChannel::popFront()
{
    // The length must be read before the entry goes, and the front must not be null; both callers
    // test that first.
    receivedBytes_ -= received_.front()->dataLength;
    received_.pop_front();
    // Only the service thread waits for room, and only while it is full.
    roomMade_.notify_one();
}

void SkylaneChannel::waitForRoom()
{
    MutexLock lock(receivedMutex_);
    // In steps, so a lost wake-up costs one step rather than a hang.
    while (!closed && (received_.size() >= receivedPacketLimit || receivedBytes_ >= receivedByteLimit))
        (void)lock.waitFor(roomMade_, kReceiveWaitStep);
}

SkylaneChannel::Room SkylaneChannel::receivedRoom()
{
    MutexLock lock(receivedMutex_);
    // Clamped to 0, because the last packet queued may overshoot a limit: with a limit of 100
    // bytes and 120 queued, the unsigned subtraction would wrap to a huge room.
    const std::size_t packets = received_.size() < receivedPacketLimit ? receivedPacketLimit - received_.size() : 0;
    const std::size_t bytes = receivedBytes_ < receivedByteLimit ? receivedByteLimit - receivedBytes_ : 0;
    return { packets, bytes };
}

std::size_t SkylaneChannel::receivedCount()
{
    MutexLock lock(receivedMutex_);
    return received_.size();
}

std::size_t SkylaneChannel::receivedBytes()
{
    MutexLock lock(receivedMutex_);
    return receivedBytes_;
}

bool SkylaneChannel::waitForReceived(std::chrono::milliseconds limit)
{
    MutexLock lock(receivedMutex_);
    // The deadline is fixed once, so early wake-ups do not prolong the wait.
    return lock.waitUntil(receivedNotEmpty_, std::chrono::steady_clock::now() + limit,
        [this]() QV_REQUIRES(receivedMutex_) { return !received_.empty(); });
}
