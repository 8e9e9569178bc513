// The ENet packets: queued and received, and the service thread that moves them.

#include "SkylaneTransport.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring> // for std::memcpy
#include <optional>

#include <enet/enet.h>
#include <enet/time.h> // for ENET_TIME_DIFFERENCE
#include <wx/log.h>

#include "LimitedLog.h"
#include "MutexLock.h"
#include "SkylaneChannel.h"

namespace {

constexpr std::uint8_t kChannel = 0;

// The service thread wakes at least this often, so ENet's pings and
// time-outs run and a close is seen even if its wake-up were lost.
constexpr int kServiceWaitMs = 1000;
// How long a close waits for the last packets to be acknowledged.
constexpr auto kCloseDrainLimit = std::chrono::milliseconds { 1000 };

// How long the service thread may wait for a datagram before ENet has
// something to do of its own. Under the host lock.
int nextServiceWait(ENetPeer* peer)
{
    if (!peer)
        return kServiceWaitMs;
    if (!enet_list_empty(&peer->sentReliableCommands)) {
        // Data in transit: its acknowledgements wake the thread, and if
        // one is lost the retransmission falls due at nextTimeout.
        const enet_uint32 now = enet_time_get();
        if (ENET_TIME_GREATER_EQUAL(now, peer->nextTimeout))
            return 1;
        return static_cast<int>(
            std::min<enet_uint32>(ENET_TIME_DIFFERENCE(peer->nextTimeout, now) + 1, kServiceWaitMs));
    }
    // Packets queued without a flush (more were to follow): send them now.
    if (!enet_list_empty(&peer->outgoingCommands))
        return 0;
    return kServiceWaitMs;
}

} // namespace

std::int32_t SkylaneTransport::sendPacket(const void* bytes, std::uint32_t length)
{
    // The copy is made before the host lock is taken, so a large packet
    // does not hold up the service thread.
    ENetPacket* packet = enet_packet_create(bytes, length, ENET_PACKET_FLAG_RELIABLE);
    if (!packet) {
        errno = ENOMEM;
        return -1;
    }
    return queuePacket(packet, length, /*flush=*/true);
}

std::int32_t SkylaneTransport::queuePacket(ENetPacket* packet, std::uint32_t length, bool flush)
{
    // From here on, freeing the packet (ENet once acknowledged, or this
    // function when refused) gives its bytes back.
    channel_->countOutgoing(packet);
    if (outgoingOverflowed_ || channel_->outgoingBytes > channel_->outgoingByteLimit) {
        // Once refused, every later write is too: the stream has a gap.
        if (!outgoingOverflowed_.exchange(true))
            QV_LOG_LIMITED_ERROR("Skylane peer " + peerIdText().utf8_string(),
                "The channel to Skylane peer %s is closed: the server has not taken the last %zu bytes sent "
                "to it",
                peerIdText(), channel_->outgoingBytes.load() - packet->dataLength);
        enet_packet_destroy(packet);
        errno = ENOBUFS;
        return -1;
    }
    std::int32_t result = static_cast<std::int32_t>(length);
    {
        MutexLock lock(channel_->hostMutex);
        if (!channel_->host || !channel_->peer) {
            result = 0;
        } else if (enet_peer_send(channel_->peer, kChannel, packet) < 0) {
            // Not connected any more, or the packet is beyond ENet's size
            // or fragment limits.
            result = -1;
        } else {
            packet = nullptr; // ENet's now
            if (flush)
                enet_host_flush(channel_->host);
        }
    }
    if (packet) {
        // A refused packet stays the caller's.
        enet_packet_destroy(packet);
        errno = result == 0 ? 0 : EMSGSIZE;
    }
    return result;
}

std::int32_t SkylaneTransport::receivePacket(void* buffer, std::uint32_t length)
{
    SkylaneChannel& channel = *channel_;
    if (ENetPacket* pending = channel.pendingPacket) {
        channel.pendingPacket = nullptr;
        const std::size_t rest = pending->dataLength - channel.pendingOffset;
        const bool fits = length == rest;
        if (fits)
            std::memcpy(buffer, pending->data + channel.pendingOffset, rest);
        enet_packet_destroy(pending);
        if (!fits) {
            errno = EMSGSIZE;
            return -1;
        }
        return static_cast<std::int32_t>(length);
    }

    ENetPacket* packet = channel.takeReceived();
    if (!packet) {
        errno = 0;
        return 0; // the end of the channel
    }
    if (length > packet->dataLength) {
        enet_packet_destroy(packet);
        errno = EMSGSIZE;
        return -1;
    }
    std::memcpy(buffer, packet->data, length);
    if (length < packet->dataLength) {
        channel.pendingPacket = packet;
        channel.pendingOffset = length;
    } else {
        enet_packet_destroy(packet);
    }
    return static_cast<std::int32_t>(length);
}

void SkylaneTransport::serviceThreadRoutine()
{
    SkylaneChannel& channel = *channel_;
    pollfd waits[2] = {
        { .fd = channel.socket, .events = POLLIN, .revents = 0 },
        { .fd = channel.wakeFd, .events = POLLIN, .revents = 0 },
    };
    // What one round brought, handed to the reader once the host lock is
    // released: the two locks are never held together.
    std::vector<ENetPacket*> arrived;
    // The first round services at once: datagrams may have come while the
    // connect was ending.
    int waitMs = 0;
    bool failed = false;
    // Once closed, what was written last (a TLS close-notify, a final
    // message) may still be unacknowledged; ENet's disconnect would make
    // the other side drop it, so it is given this long to arrive.
    std::optional<std::chrono::steady_clock::time_point> drainUntil;
    while (!failed) {
        if (channel.closed) {
            const auto now = std::chrono::steady_clock::now();
            if (!drainUntil) {
                drainUntil = now + kCloseDrainLimit;
                std::uint64_t count = 0;
                (void)!::read(channel.wakeFd, &count, sizeof count); // the close's wake-up, seen
            }
            bool inTransit = false;
            {
                MutexLock lock(channel.hostMutex);
                inTransit = channel.peer
                    && (!enet_list_empty(&channel.peer->sentReliableCommands)
                        || !enet_list_empty(&channel.peer->outgoingCommands));
            }
            if (!inTransit || now >= *drainUntil)
                break;
        }
        // A reader that falls behind holds the server back: while the
        // received queue is full, no datagram is taken and none is
        // acknowledged, so ENet's own window stops the server.
        channel.waitForRoom();
        // The wait runs without the lock, so a writer is never held up by it.
        (void)::poll(waits, 2, waitMs);
        const SkylaneChannel::Room room = channel.receivedRoom();
        {
            MutexLock lock(channel.hostMutex);
            ENetEvent event {};
            int serviced = 0;
            std::size_t arrivedBytes = 0;
            // Stops at the room left: what has come and is not yet taken
            // from ENet waits there, in what the socket already brought.
            while (arrived.size() < room.packets && arrivedBytes < room.bytes
                && (serviced = enet_host_service(channel.host, &event, 0)) > 0) {
                switch (event.type) {
                case ENET_EVENT_TYPE_RECEIVE:
                    arrived.push_back(event.packet);
                    arrivedBytes += event.packet->dataLength;
                    break;
                case ENET_EVENT_TYPE_DISCONNECT:
                    if (event.peer == channel.peer) {
                        channel.peer = nullptr;
                        arrived.push_back(nullptr); // the end marker
                    }
                    break;
                case ENET_EVENT_TYPE_CONNECT:
                    // Only once the server's peer has gone is a slot free;
                    // nobody else may take its place on this channel.
                    enet_peer_disconnect_now(event.peer, 0);
                    break;
                case ENET_EVENT_TYPE_NONE:
                    break;
                }
            }
            failed = serviced < 0;
            // Packets left in ENet for want of room are taken as soon as
            // the reader has made some, not at the next datagram.
            const bool roomRanOut = arrived.size() >= room.packets || arrivedBytes >= room.bytes;
            waitMs = roomRanOut ? 0 : nextServiceWait(channel.peer);
        }
        for (ENetPacket* packet : arrived)
            channel.pushReceived(packet);
        arrived.clear();
    }

    {
        MutexLock lock(channel.hostMutex);
        // Tells the server at once rather than leaving it to time out.
        if (channel.peer)
            enet_peer_disconnect_now(channel.peer, 0);
        enet_host_destroy(channel.host); // closes the socket
        channel.host = nullptr;
        channel.peer = nullptr;
        channel.socket = -1;
    }
    if (failed)
        QV_LOG_LIMITED_INFO("Skylane peer " + peerIdText().utf8_string(),
            "The channel to Skylane peer %s failed on its socket", peerIdText());
    // A reader must not wait for a channel that has ended by itself.
    channel.pushReceived(nullptr);
}
