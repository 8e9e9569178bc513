#include "SkylaneTransport.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring> // for std::memcpy
#include <mutex> // for std::call_once

#include <enet/enet.h>
#include <enet/time.h> // for ENET_TIME_DIFFERENCE
#include <wx/log.h>

#include "Base58.h"
#include "MutexLock.h"
#include "SkylaneChannel.h"

namespace {

// The host's shape: one peer, one channel, datagrams of at most 900 bytes
// (they must pass the NATs the rendezvous punched through without being
// fragmented), and buffers large enough for a burst of them.
constexpr std::size_t kPeerCount = 1;
constexpr std::size_t kChannelLimit = 1;
constexpr std::uint8_t kChannel = 0;
constexpr enet_uint32 kMtuBytes = 900;
constexpr int kSocketBufferBytes = 262144;

// The service thread wakes at least this often, so ENet's pings and
// time-outs run and a close is seen even if its wake-up were lost.
constexpr int kServiceWaitMs = 1000;

constexpr std::size_t kPeerAddressBytes = 128;
static_assert(sizeof(sockaddr_storage) == kPeerAddressBytes);

void initializeEnetOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { (void)enet_initialize(); });
}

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

SkylaneTransport::SkylaneTransport(Application* application, const wxString& host, std::int32_t port, bool secure,
    std::unique_ptr<SkylaneChannel> channel)
    : Transport(application, host, port, secure, &channel->peerId)
    , channel_(std::move(channel))
{
    // Made here, not in connect(), so a close on another thread never
    // meets a descriptor being created.
    channel_->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

SkylaneTransport::~SkylaneTransport()
{
    close();
}

wxString SkylaneTransport::getName()
{
    return "SkylaneTransport";
}

bool SkylaneTransport::isClosed()
{
    return true;
}

wxString SkylaneTransport::connect()
{
    return connectSkylaneSSL();
}

wxString SkylaneTransport::peerIdText() const
{
    return wxString::FromUTF8(base58Encode(std::span<const std::uint8_t>(channel_->peerId)));
}

ENetHost* SkylaneTransport::createHostOnSocket()
{
    // ENet has no way to take a socket it did not make, and the rendezvous
    // socket cannot be made again: the mapping the NATs hold open is its
    // own. So the host is created without an address, which gives it a
    // socket of its own that is never bound and has carried nothing; that
    // socket is closed and the handed-over one put in its place. ENet
    // reaches the network only through the host's public socket field, and
    // the host's own destruction closes whatever socket is there, so from
    // here on the host owns the handed-over socket.
    ENetHost* host = enet_host_create(nullptr, kPeerCount, kChannelLimit, 0, 0);
    if (!host)
        return nullptr;
    enet_socket_destroy(host->socket);
    host->socket = channel_->socket;
    // The options ENet would have set on a socket of its own.
    enet_socket_set_option(host->socket, ENET_SOCKOPT_NONBLOCK, 1);
    enet_socket_set_option(host->socket, ENET_SOCKOPT_BROADCAST, 1);
    enet_socket_set_option(host->socket, ENET_SOCKOPT_RCVBUF, kSocketBufferBytes);
    enet_socket_set_option(host->socket, ENET_SOCKOPT_SNDBUF, kSocketBufferBytes);

    ENetAddress local {};
    if (enet_socket_get_address(host->socket, &local) < 0 && channel_->localAddress.ss_family == AF_INET) {
        const auto& address = reinterpret_cast<const sockaddr_in&>(channel_->localAddress);
        local.host = address.sin_addr.s_addr;
        local.port = ntohs(address.sin_port);
    }
    host->address = local;

    // A peer takes the host's MTU when it is reset; the peers were reset
    // with ENet's default during the creation, so again with ours.
    host->mtu = kMtuBytes;
    for (std::size_t i = 0; i < host->peerCount; ++i)
        enet_peer_reset(&host->peers[i]);
    return host;
}

wxString SkylaneTransport::connectSkylaneSSL()
{
    initializeEnetOnce();
    if (closing_)
        return wxString::Format("Connection to Skylane peer %s closed while connecting", peerIdText());
    {
        // Once only: the socket belongs to the first host made on it, and
        // is gone once that host has been destroyed.
        MutexLock lock(channel_->hostMutex);
        if (channel_->host || channel_->socket < 0)
            return wxString::Format("Connection to Skylane peer %s has no socket to connect on", peerIdText());
    }

    ENetHost* host = createHostOnSocket();
    if (!host) {
        ::close(channel_->socket);
        channel_->socket = -1;
        return wxString::Format("Cannot create the channel to Skylane peer %s", peerIdText());
    }

    const char* timedOut = channel_->clientMode ? "(Client Mode) Connection to Skylane peer %s timed out"
                                                : "(Server Mode) Connection to Skylane peer %s timed out";
    bool started = true;
    if (!channel_->clientMode) {
        ENetAddress address {};
        if (channel_->peerAddress.ss_family == AF_INET) {
            const auto& peer = reinterpret_cast<const sockaddr_in&>(channel_->peerAddress);
            address.host = peer.sin_addr.s_addr;
            address.port = ntohs(peer.sin_port);
        }
        started = enet_host_connect(host, &address, kChannelLimit, 0) != nullptr;
    }

    // No other thread knows the host yet, so the wait runs without the lock.
    ENetEvent event {};
    const int serviced
        = started ? enet_host_service(host, &event, static_cast<enet_uint32>(connectTimeout.count())) : 0;
    if (serviced <= 0 || event.type != ENET_EVENT_TYPE_CONNECT) {
        if (serviced > 0 && event.type == ENET_EVENT_TYPE_RECEIVE)
            enet_packet_destroy(event.packet);
        enet_host_destroy(host); // closes the socket
        channel_->socket = -1;
        return wxString::Format(timedOut, peerIdText());
    }

    // ENet reports the connection before it has acknowledged the datagram
    // that completed it; without this the other side would wait for the
    // service thread's first round to hear of it.
    enet_host_flush(host);
    {
        MutexLock lock(channel_->hostMutex);
        channel_->host = host;
        channel_->peer = event.peer;
    }
    {
        MutexLock lock(threadMutex_);
        // A close that came during the wait has already looked for the
        // thread; the host it left is destroyed with the channel.
        if (closing_)
            return wxString::Format("Connection to Skylane peer %s closed while connecting", peerIdText());
        serviceThread_ = std::thread(&SkylaneTransport::serviceThreadRoutine, this);
    }

    if (secure) {
        // The TLS layer over the channel is not part of this transport yet;
        // a server that expects TLS must never get plain text instead.
        return wxString::Format("Skylane SSL is not available for the connection to Skylane peer %s", peerIdText());
    }
    wxLogWarning("Skylane connection to %s is not encrypted (no SSLCAFile set)", peerIdText());
    return {};
}

void SkylaneTransport::close()
{
    closing_ = true;
    // Wakes a reader that waits, and every later read returns 0 at once.
    channel_->pushReceived(nullptr);
    channel_->closed = true;
    if (channel_->wakeFd >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(channel_->wakeFd, &one, sizeof one);
    }
    std::thread thread;
    {
        MutexLock lock(threadMutex_);
        thread = std::move(serviceThread_);
    }
    if (thread.joinable())
        thread.join();
}

bool SkylaneTransport::serviceThreadRunning()
{
    MutexLock lock(threadMutex_);
    return serviceThread_.joinable();
}

wxString SkylaneTransport::getPeerCertificateDetails()
{
    return {};
}

void SkylaneTransport::freeSSL()
{
}

std::int32_t SkylaneTransport::getLastError(std::int32_t /*result*/)
{
    return lastError_;
}

std::int32_t SkylaneTransport::recv(void* buffer, std::uint32_t length)
{
    return receivePacket(buffer, length);
}

std::int32_t SkylaneTransport::sslRead(void* /*buffer*/, std::uint32_t /*length*/)
{
    errno = ENOTSUP;
    return -1;
}

std::int32_t SkylaneTransport::send(const void* buffer, std::uint32_t length, bool /*moreFollows*/)
{
    return sendPacket(buffer, length);
}

std::int32_t SkylaneTransport::sslWrite(const void* /*buffer*/, std::uint32_t /*length*/)
{
    errno = ENOTSUP;
    return -1;
}

std::int32_t SkylaneTransport::getPeerName(sockaddr* address, socklen_t* length)
{
    if (*length < kPeerAddressBytes)
        return -1;
    std::memcpy(address, &channel_->peerAddress, kPeerAddressBytes);
    *length = kPeerAddressBytes;
    return 0;
}

std::int32_t SkylaneTransport::writePieces(
    std::span<const std::uint8_t> first, std::span<const std::uint8_t> second, bool moreFollows, bool wait)
{
    if (secure)
        return Transport::writePieces(first, second, moreFollows, wait);
    const std::size_t total = first.size() + second.size();
    if (total > static_cast<std::size_t>(INT32_MAX)) {
        errno = EMSGSIZE;
        return -1;
    }
    // Without data ENet allocates the packet and copies nothing: the two
    // pieces are copied in once, side by side.
    ENetPacket* packet = enet_packet_create(nullptr, total, ENET_PACKET_FLAG_RELIABLE);
    if (!packet) {
        errno = ENOMEM;
        return -1;
    }
    if (!first.empty())
        std::memcpy(packet->data, first.data(), first.size());
    if (!second.empty())
        std::memcpy(packet->data + first.size(), second.data(), second.size());
    // With more messages right behind, the flush of the last one sends
    // them together.
    return queuePacket(packet, static_cast<std::uint32_t>(total), !moreFollows);
}

bool SkylaneTransport::writesWithoutWaiting() const
{
    return !secure;
}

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
    while (!channel.closed && !failed) {
        // The wait runs without the lock, so a writer is never held up by it.
        (void)::poll(waits, 2, waitMs);
        if (channel.closed)
            break;
        {
            MutexLock lock(channel.hostMutex);
            ENetEvent event {};
            int serviced = 0;
            while ((serviced = enet_host_service(channel.host, &event, 0)) > 0) {
                switch (event.type) {
                case ENET_EVENT_TYPE_RECEIVE:
                    arrived.push_back(event.packet);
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
            waitMs = nextServiceWait(channel.peer);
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
        wxLogInfo("The channel to Skylane peer %s failed on its socket", peerIdText());
    // A reader must not wait for a channel that has ended by itself.
    channel.pushReceived(nullptr);
}
