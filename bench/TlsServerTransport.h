#pragma once

#include <cstddef> // for std::size_t
#include <memory>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include "Transport.h"

// The server end of a TLS stream over one connected descriptor, so a
// benchmark can run the framing over the client's real TLS transport. The
// client has no server role; this exists only for measuring.
class TlsServerTransport : public Transport {
public:
    // Takes the descriptor over; the handshake runs in handshake().
    TlsServerTransport(Application& application, int fd, const char* certificateFile, const char* keyFile);
    // Over another transport's plain byte operations instead of a
    // descriptor (the rendezvous channel: records read as a header, then
    // exactly the body, one packet each); takes it over.
    TlsServerTransport(Application& application, std::unique_ptr<Transport> channel, const char* certificateFile,
        const char* keyFile);
    ~TlsServerTransport() override;

    // Blocks until the client has finished its side; false on failure.
    [[nodiscard]] bool handshake();

    wxString getName() override { return "TlsServerTransport"; }
    bool isClosed() override { return false; }
    wxString connect() override { return {}; }
    void close() override;
    wxString getPeerCertificateDetails() override { return {}; }
    void freeSSL() override { }
    std::int32_t getLastError(std::int32_t result) override { return result; }
    std::int32_t recv(void*, std::uint32_t) override { return -1; }
    std::int32_t sslRead(void* buffer, std::uint32_t length) override;
    std::int32_t send(const void*, std::uint32_t, bool) override { return -1; }
    std::int32_t sslWrite(const void* buffer, std::uint32_t length) override;
    std::int32_t getPeerName(sockaddr*, socklen_t*) override { return -1; }

private:
    // Reads whatever has arrived, several records at once, rather than a
    // record's header and body in two system calls, as a server with any
    // care for speed does.
    static int receive(void* self, unsigned char* buffer, std::size_t length);

    mbedtls_net_context net_;
    mbedtls_ssl_context ssl_;
    mbedtls_ssl_config config_;
    mbedtls_x509_crt certificate_;
    mbedtls_pk_context key_;
    mbedtls_entropy_context entropy_;
    mbedtls_ctr_drbg_context random_;
    bool ready_ = false;
    std::unique_ptr<unsigned char[]> in_;
    std::size_t inStart_ = 0;
    std::size_t inEnd_ = 0;
    std::unique_ptr<Transport> channel_;
};
