#include "SkylaneTransport.h"

#include <netinet/in.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring> // for std::memcpy
#include <mutex> // for std::call_once

#include <enet/enet.h>
#include <wx/log.h>

#include "Application.h"
#include "Base58.h"
#include "LogFront.h"
#include "LoggedThread.h"
#include "MutexLock.h"
#include "SkylaneChannel.h"

namespace {

// The host's shape: one peer, one channel, datagrams of at most 900 bytes
// (they must pass the NATs the rendezvous punched through without being
// fragmented), and buffers large enough for a burst of them.
constexpr std::size_t kPeerCount = 1;
constexpr std::size_t kChannelLimit = 1;
constexpr enet_uint32 kMtuBytes = 900;
constexpr int kSocketBufferBytes = 262144;

// The connect services the host in steps of this much, so ENet repeats a
// connect datagram that went unanswered.
constexpr auto kConnectServiceStep = std::chrono::milliseconds { 100 };

constexpr std::size_t kPeerAddressBytes = 128;
static_assert(sizeof(sockaddr_storage) == kPeerAddressBytes);

void initializeEnetOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { (void)enet_initialize(); });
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
    // Every TLS context is made here and freed once, by freeSSL() or the
    // destructor, whichever comes first.
    mbedtls_ssl_init(&sslContext_);
    mbedtls_ssl_config_init(&sslConfig_);
    mbedtls_pk_init(&ownKey_);
    mbedtls_x509_crt_init(&clientCertChain_);
    mbedtls_x509_crt_init(&caChain_);
    mbedtls_entropy_init(&entropy_);
    mbedtls_ctr_drbg_init(&ctrDrbg_);
}

SkylaneTransport::~SkylaneTransport()
{
    close();
    releaseTls();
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
    // ENet sends again what went unanswered only when it is serviced, and
    // one long service waits on the socket for the whole time: a first
    // connect datagram that was lost (the far side's socket not there yet,
    // a NAT still settling) would then never be repeated. So the wait runs
    // in short steps.
    ENetEvent event {};
    int serviced = 0;
    const auto deadline = std::chrono::steady_clock::now() + connectTimeout;
    while (started && !closing_) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        serviced = enet_host_service(host, &event, static_cast<enet_uint32>(std::min(left, kConnectServiceStep).count()));
        if (serviced < 0 || (serviced > 0 && event.type == ENET_EVENT_TYPE_CONNECT))
            break;
        if (serviced > 0 && event.type == ENET_EVENT_TYPE_RECEIVE)
            enet_packet_destroy(event.packet);
        if (serviced > 0 && event.type == ENET_EVENT_TYPE_DISCONNECT)
            break;
        serviced = 0;
    }
    if (serviced <= 0 || event.type != ENET_EVENT_TYPE_CONNECT) {
        enet_host_destroy(host); // closes the socket
        channel_->socket = -1;
        return wxString::Format(timedOut, peerIdText());
    }

    // ENet reports the connection before it has acknowledged the datagram
    // that completed it; without this the other side would wait for the
    // service thread's first round to hear of it.
    enet_host_flush(host);
    if (peerTimeout.count() > 0) {
        const auto limit = static_cast<enet_uint32>(peerTimeout.count());
        enet_peer_timeout(event.peer, 0, limit, limit);
    }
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
        serviceThread_ = startLoggedThread(&SkylaneTransport::serviceThreadRoutine, this);
    }

    if (!secure) {
        QV_LOG_WARNING("Skylane connection to %s is not encrypted (no SSLCAFile set)", peerIdText());
        return {};
    }
    wxString failure = initSSL();
    if (failure.empty())
        failure = startTls();
    if (!failure.empty()) {
        // A connection that cannot be secured ends here, rather than on
        // its first read: the server learns at once that the channel has
        // gone, and nothing is left running for a connection that never
        // starts.
        stopServiceThread();
    }
    return failure;
}

void SkylaneTransport::close()
{
    closing_ = true;
    if (secure && tlsReady_ && !closeNotifySent_.exchange(true))
        sendCloseNotify();
    stopServiceThread();
}

void SkylaneTransport::stopServiceThread()
{
    // Wakes a reader that waits, and every later read returns 0 at once.
    channel_->pushReceived(nullptr);
    channel_->close();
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

std::int32_t SkylaneTransport::getLastError(std::int32_t /*result*/)
{
    return lastError_;
}

std::int32_t SkylaneTransport::recv(void* buffer, std::uint32_t length)
{
    return receivePacket(buffer, length);
}

std::int32_t SkylaneTransport::send(const void* buffer, std::uint32_t length, bool /*moreFollows*/)
{
    return sendPacket(buffer, length);
}

std::int32_t SkylaneTransport::getPeerName(sockaddr* address, socklen_t* length)
{
    if (*length < kPeerAddressBytes)
        return -1;
    std::memcpy(address, &channel_->peerAddress, kPeerAddressBytes);
    *length = kPeerAddressBytes;
    return 0;
}

bool SkylaneTransport::writesWithoutWaiting() const
{
    return !secure || tlsReady_;
}
