// TLS over the Skylane channel: its set-up, the record reads and writes and the close-notify.

#include "SkylaneTransport.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring> // for std::memcpy
#include <optional>

#include <enet/enet.h>
#include <mbedtls/net_sockets.h> // for MBEDTLS_ERR_NET_CONN_RESET
#include <wx/log.h>

#include "Application.h"
#include "ClientCertificateLoader.h"
#include "LogFront.h"
#include "MutexLock.h"
#include "SkylaneChannel.h"
#include "TlsResult.h"

namespace {

using TlsResult::isRetry;
using TlsResult::libraryText;
using TlsResult::magnitude;

// How long a TLS read or write that waits for the server sleeps before it
// looks at the closing flag again; a close also wakes it at once.
constexpr auto kIoWaitStep = std::chrono::milliseconds { 1000 };
// The close-notify is a courtesy; it never holds up a close for longer.
constexpr auto kCloseNotifyLimit = std::chrono::milliseconds { 1000 };
// The largest count a read or write result can carry.
constexpr std::uint32_t kMaxTransfer = INT32_MAX;
// The plaintext of one TLS record at most (the library's output buffer).
constexpr std::size_t kTlsRecordPlaintext = MBEDTLS_SSL_OUT_CONTENT_LEN;

} // namespace

std::optional<wxString> SkylaneTransport::selectAppropriateSSLClientCert(const wxString& setting)
{
    for (std::size_t start = 0;;) {
        const std::size_t end = setting.find(',', start);
        const wxString entry = setting.substr(start, end == wxString::npos ? wxString::npos : end - start);
        // An empty entry (a doubled or trailing comma) names no file.
        if (!entry.empty() && entry.find('|') == wxString::npos) {
            QV_LOG_MESSAGE("Using ClientSSLCert at %s", entry);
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
        QV_LOG_WARNING(
            "%d certificates of the CA file %s could not be read; the others are used", result, caFile);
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
