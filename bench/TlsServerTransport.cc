/*
 * Runs the server end of a TLS session with Mbed TLS, either on a connected socket or over another
 * transport that carries the encrypted bytes. Both constructors prepare the same session and
 * differ in the callbacks they install for moving those bytes. A failed setup step is remembered
 * and surfaces when handshake() returns false, so handshake() has to succeed before sslRead and
 * sslWrite are used. The callbacks hold a pointer to the object, which must therefore stay at one
 * address.
 */
#include "TlsServerTransport.h"

#include <sys/socket.h>

#include <algorithm> // for std::min
#include <cstring> // for std::memcpy

#include "TlsResult.h"

namespace {

constexpr std::size_t kInBytes = 64 * 1024;

} // namespace

// The delegated constructor does the whole TLS setup with -1 as descriptor; the callbacks set here
// then replace its socket ones, so the read buffer stays unused.
TlsServerTransport::TlsServerTransport(Application& application, std::unique_ptr<Transport> channel,
    const char* certificateFile, const char* keyFile)
    : TlsServerTransport(application, -1, certificateFile, keyFile)
{
    channel_ = std::move(channel);
    const auto send = [](void* self, const unsigned char* buffer, std::size_t length) {
        const std::int32_t sent
            = static_cast<TlsServerTransport*>(self)->channel_->send(buffer, static_cast<std::uint32_t>(length), false);
        return sent > 0 ? sent : MBEDTLS_ERR_NET_SEND_FAILED;
    };
    const auto receive = [](void* self, unsigned char* buffer, std::size_t length) {
        const std::int32_t got
            = static_cast<TlsServerTransport*>(self)->channel_->recv(buffer, static_cast<std::uint32_t>(length));
        // Zero passes through as the end of the stream; only negative results become an error.
        return got >= 0 ? got : MBEDTLS_ERR_NET_RECV_FAILED;
    };
    mbedtls_ssl_set_bio(&ssl_, this, send, receive, nullptr);
}

TlsServerTransport::TlsServerTransport(
    Application& application, int fd, const char* certificateFile, const char* keyFile)
    : Transport(&application, "127.0.0.1", 0, /*secure=*/true)
{
    mbedtls_net_init(&net_);
    mbedtls_ssl_init(&ssl_);
    mbedtls_ssl_config_init(&config_);
    mbedtls_x509_crt_init(&certificate_);
    mbedtls_pk_init(&key_);
    mbedtls_entropy_init(&entropy_);
    mbedtls_ctr_drbg_init(&random_);
    net_.fd = fd;

    ready_ = mbedtls_ctr_drbg_seed(&random_, mbedtls_entropy_func, &entropy_, nullptr, 0) == 0
        && mbedtls_x509_crt_parse_file(&certificate_, certificateFile) == 0
        && mbedtls_pk_parse_keyfile(&key_, keyFile, nullptr) == 0
        && mbedtls_ssl_config_defaults(
               &config_, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_STREAM, MBEDTLS_SSL_PRESET_DEFAULT)
            == 0;
    // Leaves the read buffer unallocated; handshake() refuses before anything could read into it.
    if (!ready_)
        return;
    mbedtls_ssl_conf_rng(&config_, mbedtls_ctr_drbg_random, &random_);
    ready_ = mbedtls_ssl_conf_own_cert(&config_, &certificate_, &key_) == 0
        && mbedtls_ssl_setup(&ssl_, &config_) == 0;
    in_ = std::make_unique_for_overwrite<unsigned char[]>(kInBytes);
    const auto send = [](void* self, const unsigned char* buffer, std::size_t length) {
        return mbedtls_net_send(&static_cast<TlsServerTransport*>(self)->net_, buffer, length);
    };
    mbedtls_ssl_set_bio(&ssl_, this, send, &TlsServerTransport::receive, nullptr);
}

// Mbed TLS asks for a record's header and its body separately. Reading ahead serves both from
// memory: if 1000 bytes arrive and 5 are asked for, 5 are copied and the next 995 need no system
// call.
int TlsServerTransport::receive(void* self, unsigned char* buffer, std::size_t length)
{
    auto& transport = *static_cast<TlsServerTransport*>(self);
    if (transport.inStart_ == transport.inEnd_) {
        const int got = mbedtls_net_recv(&transport.net_, transport.in_.get(), kInBytes);
        // End of stream or an error leaves both offsets equal, so the next call asks the socket
        // again.
        if (got <= 0)
            return got;
        transport.inStart_ = 0;
        transport.inEnd_ = static_cast<std::size_t>(got);
    }
    const std::size_t count = std::min(length, transport.inEnd_ - transport.inStart_);
    std::memcpy(buffer, transport.in_.get() + transport.inStart_, count);
    transport.inStart_ += count;
    return static_cast<int>(count);
}

TlsServerTransport::~TlsServerTransport()
{
    // Users go before what they point to: the session refers to the configuration, which refers to
    // the certificate, key and generator, which draws on the entropy source.
    mbedtls_ssl_free(&ssl_);
    mbedtls_ssl_config_free(&config_);
    mbedtls_x509_crt_free(&certificate_);
    mbedtls_pk_free(&key_);
    mbedtls_ctr_drbg_free(&random_);
    mbedtls_entropy_free(&entropy_);
    mbedtls_net_free(&net_);
}

bool TlsServerTransport::handshake()
{
    if (!ready_)
        return false;
    int result;
    do
        result = mbedtls_ssl_handshake(&ssl_);
    while (TlsResult::isRetry(result));
    return result == 0;
}

void TlsServerTransport::close()
{
    // Shutting the socket down wakes a thread blocked in a read, while the descriptor stays open
    // until the destructor frees it.
    if (channel_)
        channel_->close();
    else
        ::shutdown(net_.fd, SHUT_RDWR);
}

std::int32_t TlsServerTransport::sslRead(void* buffer, std::uint32_t length)
{
    for (;;) {
        const int result = mbedtls_ssl_read(&ssl_, static_cast<unsigned char*>(buffer), length);
        if (TlsResult::isRetry(result))
            continue;
        // The peer's orderly goodbye is reported as 0, like an end of stream; other errors stay
        // negative.
        if (result == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY)
            return 0;
        return result;
    }
}

std::int32_t TlsServerTransport::sslWrite(const void* buffer, std::uint32_t length)
{
    for (;;) {
        // A retry must repeat the same arguments, as this loop does. The result can be less than
        // length, since one call writes at most one record.
        const int result = mbedtls_ssl_write(&ssl_, static_cast<const unsigned char*>(buffer), length);
        if (TlsResult::isRetry(result))
            continue;
        return result;
    }
}
