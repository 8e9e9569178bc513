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
        MutexLock lock(hostMutex);
        if (host) {
            enet_host_destroy(host); // closes the socket
            host = nullptr;
            peer = nullptr;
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

void SkylaneChannel::pushReceived(ENetPacket* packet)
{
    bool wasEmpty = false;
    {
        MutexLock lock(receivedMutex_);
        wasEmpty = received_.empty();
        received_.push_back(packet);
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
        received_.pop_front();
    return packet;
}

bool SkylaneChannel::pollReceived(ENetPacket*& packet)
{
    MutexLock lock(receivedMutex_);
    if (received_.empty())
        return false;
    packet = received_.front();
    if (packet)
        received_.pop_front();
    return true;
}

bool SkylaneChannel::waitForReceived(std::chrono::milliseconds limit)
{
    MutexLock lock(receivedMutex_);
    return lock.waitUntil(receivedNotEmpty_, std::chrono::steady_clock::now() + limit,
        [this]() QV_REQUIRES(receivedMutex_) { return !received_.empty(); });
}
