#include "TCPTransport.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h> // for iovec
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include <wx/log.h>

#include "Application.h"
#include "ClientCertificateLoader.h"
#include "Connection.h"
#include "LimitedLog.h"
#include "LogFront.h"
#include "MutexLock.h"
#include "NetConnectTimeout.h"
#include "TlsResult.h"

namespace {

using TlsResult::isRetry;
using TlsResult::libraryText;
using TlsResult::magnitude;

using namespace std::chrono_literals;

// A server that answers nothing during the handshake fails the connect
// after this long; once it has started answering, single reads may take
// the shorter time.
constexpr auto kHandshakeReadTimeout = 5000ms;
constexpr auto kLoweredReadTimeout = 1500ms;
// How often a TLS read or write that waits for the network looks at the
// closing flag. close() also shuts the descriptor down, which ends the wait
// at once; the step only bounds the cost of a wake-up that went missing.
constexpr auto kIoWaitStep = kLoweredReadTimeout;
// The close-notify is a courtesy to the server; a server that reads nothing
// must not hold up the close for longer than this.
constexpr auto kCloseNotifyLimit = 1000ms;
constexpr std::size_t kMaxRecvRetries = 15;
constexpr auto kRecvRetryDelay = 333ms;
// The largest count a read or write result can carry.
constexpr std::uint32_t kMaxTransfer = INT32_MAX;
// The most one plain write hands the system. A blocking write returns only
// when all of it is taken, and the connection tells a stalled stream from a
// slow one by the writes that return; a slow link still finishes this much
// well within a ping time-out.
constexpr std::size_t kMaxWriteStep = 256 * 1024;
// How much the TLS layer's reads take from the descriptor at once: several
// full records.
constexpr std::size_t kTlsInBytes = 64 * 1024;
// The plaintext of one TLS record at most (the library's output buffer).
constexpr std::size_t kTlsRecordPlaintext = MBEDTLS_SSL_OUT_CONTENT_LEN;


// The resolver's failure text shows the host with every "%" doubled, so
// that the text survives being used as a format.
wxString doublePercent(const wxString& text)
{
    wxString doubled = text;
    doubled.Replace("%", "%%");
    return doubled;
}

// Servers given by their Ethernet address need a lookup this platform
// does not have.
bool isMacAddress(const wxString& host)
{
    if (host.length() != 17)
        return false;
    for (std::size_t position : { 2, 5, 8, 11, 14 })
        if (host[position] != ':')
            return false;
    return true;
}

bool setNonBlocking(int fd, bool nonBlocking)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    return fcntl(fd, F_SETFL, nonBlocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}

// poll rather than select: select cannot watch a descriptor numbered at or
// above FD_SETSIZE.
int pollDescriptor(int fd, short events, std::chrono::milliseconds limit)
{
    pollfd entry { fd, events, 0 };
    return ::poll(&entry, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(limit.count(), 0)));
}

std::uint32_t toMilliseconds(std::chrono::milliseconds duration)
{
    return static_cast<std::uint32_t>(
        std::clamp<std::chrono::milliseconds::rep>(duration.count(), 1, INT32_MAX));
}

} // namespace

TCPTransport::TCPTransport(
    int socket, Application* application, const wxString& host, std::int32_t port, bool secure)
    : Transport(application, host, port, secure)
    , socket(socket)
    // readMsg() reads ahead through recvAvailable(), which asks for what
    // has arrived; recv() keeps waiting for whole lengths.
    , recvFlags(MSG_WAITALL)
{
    // Every context is made here and freed once, by freeSSL() or the
    // destructor, whichever comes first, so no path can free one twice or
    // leave one behind.
    mbedtls_net_init(&netContext);
    mbedtls_ssl_init(&sslContext);
    mbedtls_ssl_config_init(&sslConfig);
    mbedtls_pk_init(&ownKey);
    mbedtls_x509_crt_init(&clientCertChain);
    mbedtls_x509_crt_init(&caChain);
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&ctrDrbg);

    if (secure && socket != -1)
        setupPassedInSecureSocket();
}

TCPTransport::~TCPTransport()
{
    releaseTls();
    if (socket != -1)
        ::close(socket);
}

wxString TCPTransport::getName()
{
    return "TCPTransport";
}

bool TCPTransport::isClosed()
{
    return socket == -1 || closing;
}

wxString TCPTransport::connect()
{
    return connectNormal();
}

wxString TCPTransport::connectNormal()
{
    return secure ? connectSecure() : connectPlain();
}

wxString TCPTransport::connectPlain()
{
    const wxString portText = wxString::Format("%d", port);
    if (isMacAddress(host)) {
        QV_LOG_MESSAGE("Looking up server by MAC not yet supported on this platform");
        return wxString::Format(
            "Error '%s' getaddrinfo failed for %s:%s", "MAC error", doublePercent(host), portText);
    }

    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    addrinfo* list = nullptr;
    const int lookup = getaddrinfo(host.mb_str(), portText.mb_str(), &hints, &list);
    if (lookup != 0) {
        return wxString::Format(
            "Error '%s' getaddrinfo failed for %s:%s", gai_strerror(lookup), doublePercent(host), portText);
    }

    bool connected = false;
    for (const addrinfo* current = list; current && !connected; current = current->ai_next) {
        socket = ::socket(current->ai_family, current->ai_socktype, current->ai_protocol);
        if (socket < 0) {
            const int error = errno;
            socket = -1;
            if (error == ENFILE || error == EMFILE)
                QV_LOG_MESSAGE(
                    "Out of file descriptors when creating socket in TCP transport, error %d", error);
            else if (error == ENOBUFS || error == ENOMEM)
                QV_LOG_MESSAGE(
                    "No memory is available when creating stock in TCP transport, error %d", error);
            continue;
        }

        // No SO_NOSIGPIPE here: send() passes MSG_NOSIGNAL instead.
        const int on = 1;
        if (setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0
            && setNonBlocking(socket, true)) {
            if (::connect(socket, current->ai_addr, current->ai_addrlen) == 0) {
                connected = true;
            } else if (errno == EINPROGRESS && pollDescriptor(socket, POLLOUT, connectTimeout) == 1) {
                int pending = 0;
                socklen_t length = sizeof pending;
                connected = getsockopt(socket, SOL_SOCKET, SO_ERROR, &pending, &length) == 0 && pending == 0;
            }
            // Reads wait for whole lengths and writes for buffer space for the
            // rest of the socket's life.
            connected = connected && setNonBlocking(socket, false);
        }
        if (!connected) {
            ::close(socket);
            socket = -1;
        }
    }
    freeaddrinfo(list);

    if (!connected)
        return wxString::Format("Could not connect to %s:%d", host, port);
    return {};
}

wxString TCPTransport::connectSecure()
{
    bool prepared = false;
    const wxString failure = initSSL(&prepared);
    if (!prepared)
        return failure;

    int result = mbedtls_ctr_drbg_seed(&ctrDrbg, mbedtls_entropy_func, &entropy, nullptr, 0);
    if (result != 0)
        return tlsFailure("", "calling ssl entropy seed when connect to", result);

    const wxString portText = wxString::Format("%d", port);
    result = net_connect_timeout(
        &netContext, host.mb_str(), portText.mb_str(), MBEDTLS_NET_PROTO_TCP, toMilliseconds(connectTimeout));
    if (result != 0)
        return tlsFailure("", "calling ssl net connect to", result);
    return startTls("");
}

void TCPTransport::setupPassedInSecureSocket()
{
    bool prepared = false;
    wxString failure = initSSL(&prepared);
    if (prepared) {
        const int result = mbedtls_ctr_drbg_seed(&ctrDrbg, mbedtls_entropy_func, &entropy, nullptr, 0);
        if (result != 0) {
            failure = tlsFailure("Reverse SSL ", "calling ssl entropy seed when connect to", result);
        } else {
            netContext.fd = socket;
            failure = startTls("Reverse SSL ");
        }
    }
    if (!failure.empty()) {
        QV_LOG_LIMITED_MESSAGE("peer " + host.utf8_string(), "%s", failure);
        setupSucceeded_ = false;
    }
}

wxString TCPTransport::startTls(const wxString& prefix)
{
    int result = mbedtls_net_set_block(&netContext);
    if (result != 0)
        return tlsFailure(prefix, "setting ssl blocking when connect to", result);

    result = mbedtls_ssl_config_defaults(
        &sslConfig, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM, MBEDTLS_SSL_PRESET_DEFAULT);
    if (result != 0)
        return tlsFailure(prefix, "setting ssl config defaults when connecting to", result);
    mbedtls_ssl_conf_authmode(&sslConfig, MBEDTLS_SSL_VERIFY_REQUIRED);
    mbedtls_ssl_conf_rng(&sslConfig, mbedtls_ctr_drbg_random, &ctrDrbg);
    mbedtls_ssl_conf_read_timeout(&sslConfig, toMilliseconds(kHandshakeReadTimeout));

    result = mbedtls_ssl_setup(&sslContext, &sslConfig);
    if (result != 0)
        return tlsFailure(prefix, "calling ssl setup when connecting to", result);
    // Servers are known by their CA, not by name: the chain is checked, the
    // name in the certificate is not. Saying so explicitly keeps library
    // versions that otherwise refuse a name-less verification from doing so.
    result = mbedtls_ssl_set_hostname(&sslContext, nullptr);
    if (result != 0)
        return tlsFailure(prefix, "calling ssl setup when connecting to", result);

    // No other thread uses the transport before the handshake is over (the
    // connection runs connect and close one after the other), so the
    // handshake may block on the descriptor.
    mbedtls_ssl_set_bio(
        &sslContext, &netContext, mbedtls_net_send, mbedtls_net_recv, mbedtls_net_recv_timeout);
    bool lowered = false;
    while ((result = mbedtls_ssl_handshake(&sslContext)) != 0) {
        if (!isRetry(result))
            return tlsFailure(prefix, "during SSL handshake when connecting to", result);
        if (!lowered) {
            mbedtls_ssl_conf_read_timeout(&sslConfig, toMilliseconds(kLoweredReadTimeout));
            lowered = true;
        }
    }

    // From here on the reader and the writer share the context under
    // tlsMutex_; with a non-blocking descriptor no call under the lock waits
    // for the network.
    result = mbedtls_net_set_nonblock(&netContext);
    if (result != 0)
        return tlsFailure(prefix, "setting ssl blocking when connect to", result);
    // The handshake has read only what it needed, so nothing is lost by
    // reading through the transport's own buffer from here on.
    tlsIn_ = std::make_unique_for_overwrite<std::uint8_t[]>(kTlsInBytes);
    const auto sendForTls = [](void* self, const unsigned char* buffer, std::size_t length) {
        return mbedtls_net_send(&static_cast<TCPTransport*>(self)->netContext, buffer, length);
    };
    mbedtls_ssl_set_bio(&sslContext, this, sendForTls, &TCPTransport::receiveForTls, nullptr);
    tlsReady_ = true;
    return {};
}

wxString TCPTransport::tlsFailure(const wxString& prefix, const char* what, int result) const
{
    return prefix
        + wxString::Format(
            "Error -0x%04x %s %s:%d, %s", magnitude(result), what, host, port, libraryText(result));
}

wxString TCPTransport::initSSL(bool* success)
{
    *success = false;

    const wxString clientSetting = application->configReadString("/General/SSLClientCert", wxString());
    if (!clientSetting.empty()) {
        const std::optional<wxString> path = selectAppropriateSSLClientCert(clientSetting, host, port);
        if (!path || path->empty())
            return wxString::Format("Invalid SSLClientCert path %s", clientSetting);
        const wxString failure = ClientCertificateLoader(wxString::Format("to %s:%d", host, port))
                                     .load(*path, clientCertChain, ownKey, sslConfig);
        if (!failure.empty())
            return failure;
    }

    const wxString caFile = application->configReadString("/General/SSLCAFile", wxString());
    if (caFile.empty()) {
        return wxString::Format(
            "You must specify the SSLCAFile in the settings when connecting to %s:%d. In the "
            "client right click USB Servers->Advanced Settings->Certificate Authority File",
            host, port);
    }
    const int result = mbedtls_x509_crt_parse_file(&caChain, caFile.mb_str());
    if (result < 0) {
        return wxString::Format(
            "Error -0x%04x loading CA certificate when connecting to %s:%d, %s. Double-check "
            "the setting USB Servers->Advanced Settings->Certificate Authority File",
            magnitude(result), host, port, libraryText(result));
    }
    if (result > 0)
        QV_LOG_WARNING(
            "%d certificates of the CA file %s could not be read; the others are used", result, caFile);
    mbedtls_ssl_conf_ca_chain(&sslConfig, &caChain, nullptr);
    *success = true;
    return {};
}

std::optional<wxString> TCPTransport::selectAppropriateSSLClientCert(
    const wxString& setting, const wxString& host, std::int32_t port)
{
    std::optional<wxString> path;

    // An entry for this server counts only where an entry starts, so that
    // "110.0.0.5:7574|" does not serve "10.0.0.5:7574".
    const wxString key = wxString::Format("%s:%u|", host, static_cast<unsigned>(port));
    for (std::size_t from = 0;;) {
        const std::size_t at = setting.find(key, from);
        if (at == wxString::npos)
            break;
        if (at == 0 || setting[at - 1] == ',') {
            const std::size_t start = at + key.length();
            const std::size_t end = setting.find(',', start);
            path = setting.substr(start, end == wxString::npos ? wxString::npos : end - start);
            break;
        }
        from = at + key.length();
    }

    // Otherwise the first entry that names no server serves every server.
    for (std::size_t start = 0; !path;) {
        const std::size_t end = setting.find(',', start);
        const wxString entry = setting.substr(start, end == wxString::npos ? wxString::npos : end - start);
        if (entry.find('|') == wxString::npos)
            path = entry;
        if (end == wxString::npos)
            break;
        start = end + 1;
    }

    if (path)
        QV_LOG_MESSAGE("Using ClientSSLCert at %s", *path);
    return path;
}

void TCPTransport::close()
{
    if (closing.exchange(true))
        return;
    if (secure && tlsReady_)
        sendCloseNotify();
    // Shutting down ends blocked reads and writes at once. The descriptor is
    // closed only when the transport is freed, after its threads have ended:
    // a thread that is just entering a call must never meet a number the
    // process has given to another file in the meantime.
    const int fd = secure ? netContext.fd : socket;
    if (fd != -1)
        ::shutdown(fd, SHUT_RDWR);
}

void TCPTransport::sendCloseNotify()
{
    const auto deadline = std::chrono::steady_clock::now() + kCloseNotifyLimit;
    for (;;) {
        int result = 0;
        {
            MutexLock lock(tlsMutex_);
            result = mbedtls_ssl_close_notify(&sslContext);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (!isRetry(result) || left <= 0ms)
            return;
        pollDescriptor(netContext.fd, result == MBEDTLS_ERR_SSL_WANT_WRITE ? POLLOUT : POLLIN, left);
    }
}

wxString TCPTransport::getPeerCertificateDetails()
{
    if (!secure)
        return {};
    MutexLock lock(tlsMutex_);
    if (!tlsReady_)
        return {};
    const mbedtls_x509_crt* peer = mbedtls_ssl_get_peer_cert(&sslContext);
    if (!peer)
        return {};
    char text[1024] = {};
    const int printed = mbedtls_x509_crt_info(text, sizeof text, "", peer);
    if (printed < 0)
        return wxString::Format("Error %d getting peer certificate details", printed);
    std::replace_if(
        text, text + printed, [](char c) { return c == '\r' || c == '\n' || c == '\t'; }, ' ');
    wxString details = wxString::FromUTF8(text);
    // A subject in another encoding is still worth showing.
    return details.empty() && text[0] != 0 ? wxString::From8BitData(text) : details;
}

std::string TCPTransport::cipherSuite()
{
    if (!secure)
        return {};
    MutexLock lock(tlsMutex_);
    if (!tlsReady_)
        return {};
    const char* name = mbedtls_ssl_get_ciphersuite(&sslContext);
    return name ? name : "";
}

void TCPTransport::freeSSL()
{
    if (secure)
        releaseTls();
}

void TCPTransport::releaseTls()
{
    MutexLock lock(tlsMutex_);
    if (tlsFreed_)
        return;
    tlsFreed_ = true;
    tlsReady_ = false;
    mbedtls_ssl_free(&sslContext);
    mbedtls_ssl_config_free(&sslConfig);
    mbedtls_pk_free(&ownKey);
    mbedtls_x509_crt_free(&clientCertChain);
    mbedtls_x509_crt_free(&caChain);
    mbedtls_ctr_drbg_free(&ctrDrbg);
    mbedtls_entropy_free(&entropy);
    // Over an accepted socket both members hold the one descriptor; it is
    // closed once, here.
    if (netContext.fd != -1 && netContext.fd == socket)
        socket = -1;
    mbedtls_net_free(&netContext);
}

std::int32_t TCPTransport::getLastError(std::int32_t /*result*/)
{
    return lastError;
}

std::int32_t TCPTransport::recv(void* buffer, std::uint32_t length)
{
    return receiveWithRetries(buffer, length, recvFlags);
}

std::int32_t TCPTransport::recvAvailable(void* buffer, std::uint32_t length)
{
    return secure ? sslRead(buffer, length) : receiveWithRetries(buffer, length, 0);
}

std::int32_t TCPTransport::receiveWithRetries(void* buffer, std::uint32_t length, int flags)
{
    for (std::size_t retries = 0;; ++retries) {
        const ssize_t received = ::recv(socket, buffer, std::min(length, kMaxTransfer), flags);
        // Once close() has shut the reading side down, whatever the server
        // still sends (a pong to our last ping) makes the system reset the
        // stream, and a reader that had not yet run would find that reset
        // and blame the server for our own close. As with the TLS reads, a
        // read that fails after close() is the end of the stream.
        if (received == -1 && closing)
            return 0;
        if (received != -1 || errno != ENOBUFS || retries >= kMaxRecvRetries)
            return static_cast<std::int32_t>(received);
        std::this_thread::sleep_for(kRecvRetryDelay);
        QV_LOG_ERROR("tcp recv unable to allocate buffer, you are running out of resources!");
    }
}

std::int32_t TCPTransport::send(const void* buffer, std::uint32_t length, bool /*moreFollows*/)
{
    return static_cast<std::int32_t>(::send(socket, buffer, std::min(length, kMaxTransfer), MSG_NOSIGNAL));
}

std::int32_t TCPTransport::sslRead(void* buffer, std::uint32_t length)
{
    if (!tlsReady_) {
        lastError = MBEDTLS_ERR_NET_INVALID_CONTEXT;
        return closing ? 0 : MBEDTLS_ERR_NET_INVALID_CONTEXT;
    }
    for (;;) {
        int result = 0;
        {
            MutexLock lock(tlsMutex_);
            if (closing)
                return 0;
            result = mbedtls_ssl_read(
                &sslContext, static_cast<unsigned char*>(buffer), std::min(length, kMaxTransfer));
        }
        if (result == MBEDTLS_ERR_SSL_WANT_READ || result == MBEDTLS_ERR_SSL_TIMEOUT) {
            waitForDescriptor(POLLIN);
            continue;
        }
        if (result == MBEDTLS_ERR_SSL_WANT_WRITE) {
            waitForDescriptor(POLLOUT);
            continue;
        }
        if (result < 0)
            lastError = result;
        return closing ? 0 : result;
    }
}

std::int32_t TCPTransport::sslWrite(const void* buffer, std::uint32_t length)
{
    return tlsWrite(buffer, length, /*wait=*/true);
}

std::int32_t TCPTransport::tlsWrite(const void* buffer, std::uint32_t length, bool wait)
{
    if (!tlsReady_) {
        lastError = MBEDTLS_ERR_NET_INVALID_CONTEXT;
        return closing ? 0 : MBEDTLS_ERR_NET_INVALID_CONTEXT;
    }
    for (;;) {
        int result = 0;
        {
            MutexLock lock(tlsMutex_);
            // close() raises the flag before it takes the lock for the
            // close-notify, so nothing is written after the close-notify.
            if (closing)
                return 0;
            // After a want-write the same bytes are offered again, as the
            // library requires; it sends what is still pending of them.
            result = mbedtls_ssl_write(
                &sslContext, static_cast<const unsigned char*>(buffer), std::min(length, kMaxTransfer));
        }
        if (isRetry(result) && !wait)
            return kWouldBlock;
        if (result == MBEDTLS_ERR_SSL_WANT_WRITE) {
            waitForDescriptor(POLLOUT);
            continue;
        }
        if (result == MBEDTLS_ERR_SSL_WANT_READ) {
            waitForDescriptor(POLLIN);
            continue;
        }
        if (result < 0)
            lastError = result;
        return closing ? 0 : result;
    }
}

int TCPTransport::receiveForTls(void* self, unsigned char* buffer, std::size_t length)
{
    TCPTransport& transport = *static_cast<TCPTransport*>(self);
    // The library calls back from inside the calls that hold the lock.
    transport.tlsMutex_.assertHeld();
    if (transport.tlsInStart_ == transport.tlsInEnd_) {
        // As the library's own receive answers, so the TLS layer and the
        // framing see the same results and errno as before.
        const ssize_t got = ::recv(transport.netContext.fd, transport.tlsIn_.get(), kTlsInBytes, 0);
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return MBEDTLS_ERR_SSL_WANT_READ;
            if (errno == EPIPE || errno == ECONNRESET)
                return MBEDTLS_ERR_NET_CONN_RESET;
            return MBEDTLS_ERR_NET_RECV_FAILED;
        }
        if (got == 0)
            return 0;
        transport.tlsInStart_ = 0;
        transport.tlsInEnd_ = static_cast<std::size_t>(got);
    }
    const std::size_t count = std::min(length, transport.tlsInEnd_ - transport.tlsInStart_);
    std::memcpy(buffer, transport.tlsIn_.get() + transport.tlsInStart_, count);
    transport.tlsInStart_ += count;
    return static_cast<int>(count);
}

bool TCPTransport::writesWithoutWaiting() const
{
    // A plain socket takes MSG_DONTWAIT whenever the connection writes at
    // all (it is connected before the send path opens); TLS needs its
    // handshake done.
    return !secure || tlsReady_;
}

std::int32_t TCPTransport::writePieces(
    std::span<const std::uint8_t> first, std::span<const std::uint8_t> second, bool /*moreFollows*/, bool wait)
{
    if (secure) {
        if (first.empty())
            return tlsWrite(second.data(), static_cast<std::uint32_t>(std::min<std::size_t>(second.size(), kMaxTransfer)), wait);
        // The prefix alone would cost a record of its own, with its header,
        // its tag and a system call: it goes with as much of the body as
        // fits beside it. A retry after a want-write builds the same bytes
        // again, as the library requires.
        if (!tlsStaging_)
            tlsStaging_ = std::make_unique_for_overwrite<std::uint8_t[]>(kTlsRecordPlaintext);
        const std::size_t head = std::min(first.size(), kTlsRecordPlaintext);
        const std::size_t tail = std::min(second.size(), kTlsRecordPlaintext - head);
        std::memcpy(tlsStaging_.get(), first.data(), head);
        std::memcpy(tlsStaging_.get() + head, second.data(), tail);
        return tlsWrite(tlsStaging_.get(), static_cast<std::uint32_t>(head + tail), wait);
    }

    // One system call for both; the more-follows flag is not used, as in
    // send(): TCP_NODELAY is set and each call carries a whole message. A
    // write that does not wait returns with what the socket takes at once,
    // so it needs no step: a large message goes in one call, not one per
    // step.
    const std::size_t step = wait ? kMaxWriteStep : kMaxTransfer;
    const std::size_t head = std::min(first.size(), step);
    const std::size_t tail = std::min(second.size(), step - head);
    iovec pieces[2] = {
        { const_cast<std::uint8_t*>(first.data()), head },
        { const_cast<std::uint8_t*>(second.data()), tail },
    };
    msghdr message {};
    message.msg_iov = head != 0 ? pieces : pieces + 1;
    message.msg_iovlen = head != 0 ? 2 : 1;
    const ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT));
    if (sent < 0 && !wait && (errno == EAGAIN || errno == EWOULDBLOCK))
        return kWouldBlock;
    return static_cast<std::int32_t>(sent);
}

void TCPTransport::waitForDescriptor(short events)
{
    // The descriptor changes only before the connection's threads start and
    // after they end, so it is read here without the lock.
    if (!closing)
        pollDescriptor(netContext.fd, events, kIoWaitStep);
}

std::int32_t TCPTransport::getPeerName(sockaddr* address, socklen_t* length)
{
    if (!connection || (connection->currentState() & 1) == 0) {
        errno = ENOTCONN;
        return ENOTCONN;
    }
    const int fd = secure ? netContext.fd : socket;
    return ::getpeername(fd, address, length) == 0 ? 0 : -1;
}
