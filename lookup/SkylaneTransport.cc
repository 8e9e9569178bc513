#include "SkylaneTransport.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring> // for std::memcpy
#include <mutex> // for std::call_once
#include <optional>

#include <enet/enet.h>
#include <enet/time.h> // for ENET_TIME_DIFFERENCE
#include <mbedtls/net_sockets.h> // for MBEDTLS_ERR_NET_CONN_RESET
#include <wx/log.h>

#include "Application.h"
#include "Base58.h"
#include "ClientCertificateLoader.h"
#include "LimitedLog.h"
#include "MutexLock.h"
#include "SkylaneChannel.h"
#include "TlsResult.h"

namespace {

using TlsResult::isRetry;
using TlsResult::libraryText;
using TlsResult::magnitude;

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
// The connect services the host in steps of this much, so ENet repeats a
// connect datagram that went unanswered.
constexpr auto kConnectServiceStep = std::chrono::milliseconds { 100 };
// How long a close waits for the last packets to be acknowledged.
constexpr auto kCloseDrainLimit = std::chrono::milliseconds { 1000 };

constexpr std::size_t kPeerAddressBytes = 128;
static_assert(sizeof(sockaddr_storage) == kPeerAddressBytes);

// How long a TLS read or write that waits for the server sleeps before it
// looks at the closing flag again; a close also wakes it at once.
constexpr auto kIoWaitStep = std::chrono::milliseconds { 1000 };
// The close-notify is a courtesy; it never holds up a close for longer.
constexpr auto kCloseNotifyLimit = std::chrono::milliseconds { 1000 };
// The largest count a read or write result can carry.
constexpr std::uint32_t kMaxTransfer = INT32_MAX;
// The plaintext of one TLS record at most (the library's output buffer).
constexpr std::size_t kTlsRecordPlaintext = MBEDTLS_SSL_OUT_CONTENT_LEN;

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

    if (!secure) {
        wxLogWarning("Skylane connection to %s is not encrypted (no SSLCAFile set)", peerIdText());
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

std::optional<wxString> SkylaneTransport::selectAppropriateSSLClientCert(const wxString& setting)
{
    for (std::size_t start = 0;;) {
        const std::size_t end = setting.find(',', start);
        const wxString entry = setting.substr(start, end == wxString::npos ? wxString::npos : end - start);
        // An empty entry (a doubled or trailing comma) names no file.
        if (!entry.empty() && entry.find('|') == wxString::npos) {
            wxLogMessage("Using ClientSSLCert at %s", entry);
            return entry;
        }
        if (end == wxString::npos)
            return std::nullopt;
        start = end + 1;
    }
}

wxString SkylaneTransport::initSSL()
{
    const wxString clientSetting = application->configReadString("/General/SSLClientCert", wxString());
    if (!clientSetting.empty()) {
        const std::optional<wxString> path = selectAppropriateSSLClientCert(clientSetting);
        if (!path)
            return wxString::Format("Invalid SSLClientCert path %s", clientSetting);
        const wxString failure
            = ClientCertificateLoader("via Skylane").load(*path, clientCertChain_, ownKey_, sslConfig_);
        if (!failure.empty())
            return failure;
    }

    const wxString caFile = application->configReadString("/General/SSLCAFile", wxString());
    if (caFile.empty()) {
        return "You must specify the SSLCAFile in the settings when connecting via Skylane. In the client right "
               "click USB Servers->Advanced Settings->Certificate Authority File";
    }
    const int result = mbedtls_x509_crt_parse_file(&caChain_, caFile.mb_str());
    if (result < 0) {
        return wxString::Format("Error -0x%04x loading CA certificate when connecting via Skylane, %s. Double-check "
                                "the setting USB Servers->Advanced Settings->Certificate Authority File",
            magnitude(result), libraryText(result));
    }
    if (result > 0)
        wxLogWarning("%d certificates of the CA file %s could not be read; the others are used", result, caFile);
    mbedtls_ssl_conf_ca_chain(&sslConfig_, &caChain_, nullptr);
    return {};
}

wxString SkylaneTransport::tlsFailure(const char* what, int result)
{
    return wxString::Format("Skylane SSL Error -0x%04x %s, %s", magnitude(result), what, libraryText(result));
}

wxString SkylaneTransport::startTls()
{
    int result = mbedtls_ctr_drbg_seed(&ctrDrbg_, mbedtls_entropy_func, &entropy_, nullptr, 0);
    if (result != 0)
        return tlsFailure("calling ssl entropy seed when connecting", result);
    result = mbedtls_ssl_config_defaults(
        &sslConfig_, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM, MBEDTLS_SSL_PRESET_DEFAULT);
    if (result != 0)
        return tlsFailure("setting ssl config defaults when connecting", result);
    mbedtls_ssl_conf_authmode(&sslConfig_, MBEDTLS_SSL_VERIFY_REQUIRED);
    mbedtls_ssl_conf_rng(&sslConfig_, mbedtls_ctr_drbg_random, &ctrDrbg_);

    {
        MutexLock lock(tlsMutex_);
        result = mbedtls_ssl_setup(&sslContext_, &sslConfig_);
        // Servers are known by their CA, not by name: the chain is
        // checked, the name in the certificate is not. Saying so explicitly
        // keeps library versions that otherwise refuse a name-less
        // verification from doing so.
        if (result == 0)
            result = mbedtls_ssl_set_hostname(&sslContext_, nullptr);
        if (result != 0)
            return tlsFailure("calling ssl setup when connecting", result);
        mbedtls_ssl_set_bio(&sslContext_, this, &SkylaneTransport::sendForTls, &SkylaneTransport::receiveForTls,
            nullptr);
    }

    for (;;) {
        {
            MutexLock lock(tlsMutex_);
            result = mbedtls_ssl_handshake(&sslContext_);
        }
        if (result == 0)
            break;
        if (!isRetry(result))
            return tlsFailure("during SSL handshake when connecting", result);
        // Only reads wait: a write just queues its packet. A close ends
        // the wait through the end marker it queues.
        if (result == MBEDTLS_ERR_SSL_WANT_READ && !channel_->waitForReceived(kHandshakeReadTimeout))
            return tlsFailure("during SSL handshake when connecting", MBEDTLS_ERR_SSL_TIMEOUT);
    }
    tlsReady_ = true;
    return {};
}

int SkylaneTransport::sendForTls(void* self, const unsigned char* buffer, std::size_t length)
{
    auto& transport = *static_cast<SkylaneTransport*>(self);
    const std::int32_t sent
        = transport.sendPacket(buffer, static_cast<std::uint32_t>(std::min<std::size_t>(length, kMaxTransfer)));
    if (sent > 0)
        return sent;
    // 0: the peer has gone. The library would take 0 for "nothing sent,
    // nothing wrong" and carry on as if the record had gone.
    return sent == 0 ? MBEDTLS_ERR_NET_CONN_RESET : MBEDTLS_ERR_NET_SEND_FAILED;
}

int SkylaneTransport::receiveForTls(void* self, unsigned char* buffer, std::size_t length)
{
    auto& transport = *static_cast<SkylaneTransport*>(self);
    // The library calls back from inside the calls that hold the lock.
    transport.tlsMutex_.assertHeld();
    return transport.receiveRecordBytes(buffer, length);
}

int SkylaneTransport::receiveRecordBytes(unsigned char* buffer, std::size_t length)
{
    if (!tlsPacket_) {
        ENetPacket* packet = nullptr;
        if (!channel_->pollReceived(packet))
            return MBEDTLS_ERR_SSL_WANT_READ;
        if (!packet)
            return 0; // the end of the channel
        tlsPacket_ = packet;
        tlsOffset_ = 0;
    }
    const std::size_t count = std::min(length, tlsPacket_->dataLength - tlsOffset_);
    std::memcpy(buffer, tlsPacket_->data + tlsOffset_, count);
    tlsOffset_ += count;
    if (tlsOffset_ == tlsPacket_->dataLength) {
        enet_packet_destroy(tlsPacket_);
        tlsPacket_ = nullptr;
    }
    return static_cast<int>(count);
}

void SkylaneTransport::close()
{
    closing_ = true;
    if (secure && tlsReady_ && !closeNotifySent_.exchange(true))
        sendCloseNotify();
    stopServiceThread();
}

void SkylaneTransport::sendCloseNotify()
{
    const auto deadline = std::chrono::steady_clock::now() + kCloseNotifyLimit;
    for (;;) {
        int result = 0;
        {
            MutexLock lock(tlsMutex_);
            result = mbedtls_ssl_close_notify(&sslContext_);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (!isRetry(result) || left.count() <= 0)
            return;
        (void)channel_->waitForReceived(left);
    }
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

wxString SkylaneTransport::getPeerCertificateDetails()
{
    if (!secure || !tlsReady_)
        return {};
    MutexLock lock(tlsMutex_);
    if (tlsFreed_)
        return {};
    const mbedtls_x509_crt* peer = mbedtls_ssl_get_peer_cert(&sslContext_);
    if (!peer)
        return {};
    char text[1024] = {};
    const int printed = mbedtls_x509_crt_info(text, sizeof text, "", peer);
    if (printed < 0)
        return wxString::Format("Error %d getting peer certificate details", printed);
    std::replace_if(text, text + printed, [](char c) { return c == '\r' || c == '\n' || c == '\t'; }, ' ');
    wxString details = wxString::FromUTF8(text);
    // A subject in another encoding is still worth showing.
    return details.empty() && text[0] != 0 ? wxString::From8BitData(text) : details;
}

std::string SkylaneTransport::cipherSuite()
{
    if (!secure || !tlsReady_)
        return {};
    MutexLock lock(tlsMutex_);
    if (tlsFreed_)
        return {};
    const char* name = mbedtls_ssl_get_ciphersuite(&sslContext_);
    return name ? name : "";
}

void SkylaneTransport::freeSSL()
{
    if (secure)
        releaseTls();
}

void SkylaneTransport::releaseTls()
{
    MutexLock lock(tlsMutex_);
    if (tlsFreed_)
        return;
    tlsFreed_ = true;
    tlsReady_ = false;
    mbedtls_ssl_free(&sslContext_);
    mbedtls_ssl_config_free(&sslConfig_);
    mbedtls_pk_free(&ownKey_);
    mbedtls_x509_crt_free(&clientCertChain_);
    mbedtls_x509_crt_free(&caChain_);
    mbedtls_ctr_drbg_free(&ctrDrbg_);
    mbedtls_entropy_free(&entropy_);
    if (tlsPacket_) {
        enet_packet_destroy(tlsPacket_);
        tlsPacket_ = nullptr;
    }
}

std::int32_t SkylaneTransport::getLastError(std::int32_t /*result*/)
{
    return lastError_;
}

std::int32_t SkylaneTransport::recv(void* buffer, std::uint32_t length)
{
    return receivePacket(buffer, length);
}

std::int32_t SkylaneTransport::sslRead(void* buffer, std::uint32_t length)
{
    if (!tlsReady_) {
        lastError_ = MBEDTLS_ERR_NET_INVALID_CONTEXT;
        return closing_ ? 0 : MBEDTLS_ERR_NET_INVALID_CONTEXT;
    }
    for (;;) {
        int result = 0;
        {
            MutexLock lock(tlsMutex_);
            if (closing_)
                return 0;
            result = mbedtls_ssl_read(&sslContext_, static_cast<unsigned char*>(buffer), std::min(length, kMaxTransfer));
        }
        if (isRetry(result)) {
            // Waits with the lock released, so writers go on meanwhile.
            (void)channel_->waitForReceived(kIoWaitStep);
            continue;
        }
        if (result < 0)
            lastError_ = result;
        return closing_ ? 0 : result;
    }
}

std::int32_t SkylaneTransport::send(const void* buffer, std::uint32_t length, bool /*moreFollows*/)
{
    return sendPacket(buffer, length);
}

std::int32_t SkylaneTransport::sslWrite(const void* buffer, std::uint32_t length)
{
    if (!tlsReady_) {
        lastError_ = MBEDTLS_ERR_NET_INVALID_CONTEXT;
        return closing_ ? 0 : MBEDTLS_ERR_NET_INVALID_CONTEXT;
    }
    for (;;) {
        int result = 0;
        {
            MutexLock lock(tlsMutex_);
            // close() raises the flag before it takes the lock for the
            // close-notify, so nothing is written after the close-notify.
            if (closing_)
                return 0;
            result = mbedtls_ssl_write(
                &sslContext_, static_cast<const unsigned char*>(buffer), std::min(length, kMaxTransfer));
        }
        // The channel's writes never ask to be repeated; a read the library
        // needs first (renegotiation, which is off) would.
        if (isRetry(result)) {
            (void)channel_->waitForReceived(kIoWaitStep);
            continue;
        }
        if (result < 0)
            lastError_ = result;
        return closing_ ? 0 : result;
    }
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
    std::span<const std::uint8_t> first, std::span<const std::uint8_t> second, bool moreFollows, bool /*wait*/)
{
    if (secure) {
        if (first.empty())
            return sslWrite(
                second.data(), static_cast<std::uint32_t>(std::min<std::size_t>(second.size(), kMaxTransfer)));
        // The prefix alone would cost a record and a packet of its own: it
        // goes with as much of the body as fits beside it.
        if (!tlsStaging_)
            tlsStaging_ = std::make_unique_for_overwrite<std::uint8_t[]>(kTlsRecordPlaintext);
        const std::size_t head = std::min(first.size(), kTlsRecordPlaintext);
        const std::size_t tail = std::min(second.size(), kTlsRecordPlaintext - head);
        std::memcpy(tlsStaging_.get(), first.data(), head);
        if (tail != 0)
            std::memcpy(tlsStaging_.get() + head, second.data(), tail);
        return sslWrite(tlsStaging_.get(), static_cast<std::uint32_t>(head + tail));
    }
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
    return !secure || tlsReady_;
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
