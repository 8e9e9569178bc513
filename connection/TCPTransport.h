#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <span>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include "Mutex.h"
#include "ThreadAnnotations.h"
#include "Transport.h"

// A server connection's byte stream over TCP, plain or with TLS, where this
// side is always the TLS client: also on a socket that the server opened to
// our listener, because the server holds the certificate the client checks.
//
// Made for an outgoing connection (socket -1; connect() opens it on the
// connection's connect thread) or around an accepted socket (connected
// already; with TLS the handshake runs in the constructor).
//
// Threads: connect() and the constructor may block for a key password and
// never run on the main thread. While the connection runs, one thread reads
// and one writes; close() comes from a third. Both TLS directions and the
// close-notify go through the one TLS context, which Mbed TLS does not
// allow two threads to use at once, so every call on it holds tlsMutex_.
// The descriptor is non-blocking once the handshake is done: a call under
// the lock never waits for the network, and waits for data or buffer space
// happen with the lock released, so a reader waiting for the server never
// holds up a writer.
class TCPTransport : public Transport {
public:
    // Per-address limit of an outgoing connect.
    static constexpr auto kConnectTimeout = std::chrono::milliseconds { 7000 };

    TCPTransport(int socket, Application* application, const wxString& host, std::int32_t port, bool secure);
    // Closes the descriptor and frees the TLS state that the owner has not
    // released yet, so a transport that never became a connection leaks
    // nothing.
    ~TCPTransport() override;

    TCPTransport(const TCPTransport&) = delete;
    TCPTransport& operator=(const TCPTransport&) = delete;
    TCPTransport(TCPTransport&&) = delete;
    TCPTransport& operator=(TCPTransport&&) = delete;

    wxString getName() override;
    bool isClosed() override;
    wxString connect() override;
    void close() override;
    wxString getPeerCertificateDetails() override;
    void freeSSL() override;
    std::int32_t getLastError(std::int32_t result) override;
    std::int32_t recv(void* buffer, std::uint32_t length) override;
    std::int32_t sslRead(void* buffer, std::uint32_t length) override;
    std::int32_t send(const void* buffer, std::uint32_t length, bool moreFollows) override;
    std::int32_t sslWrite(const void* buffer, std::uint32_t length) override;
    std::int32_t getPeerName(sockaddr* address, socklen_t* length) override;

    // The prefix and the body in one write: one system call on a plain
    // stream, one TLS record for a message that fits in one.
    std::int32_t writePieces(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second,
        bool moreFollows, bool wait) override;
    [[nodiscard]] bool writesWithoutWaiting() const override;
    std::int32_t recvAvailable(void* buffer, std::uint32_t length) override;
    [[nodiscard]] bool readsAhead() const override { return true; }

    // False only when the TLS set-up over an accepted socket failed: such a
    // transport must not be handed on as a connection, and its reads and
    // writes fail.
    [[nodiscard]] bool setupSucceeded() const { return setupSucceeded_; }

    // The name of the TLS cipher suite the handshake agreed on; empty
    // without TLS or before the handshake.
    [[nodiscard]] std::string cipherSuite();

    // The client certificate file for host:port from the "/General/SSLClientCert"
    // setting: "host:port|path" entries for single servers, a bare path for
    // every other server, joined by ",". Nothing when no entry applies; an
    // empty text when the applying entry is empty.
    [[nodiscard]] static std::optional<wxString> selectAppropriateSSLClientCert(
        const wxString& setting, const wxString& host, std::int32_t port);

    // Per-address connect limit; tests shorten it to reach the time-out.
    std::chrono::milliseconds connectTimeout = kConnectTimeout;

private:
    wxString connectNormal();
    wxString connectPlain();
    wxString connectSecure();
    // Loads the client certificate with its key and the CA chain into the
    // configuration. The empty text on success; otherwise the failure text
    // and success false.
    wxString initSSL(bool* success);
    void setupPassedInSecureSocket();
    // The configuration and handshake shared by both TLS set-ups, on the
    // descriptor in netContext; the empty text on success, else the failure
    // text with prefix in front.
    wxString startTls(const wxString& prefix);
    wxString tlsFailure(const wxString& prefix, const char* what, int result) const;

    // Waits until the descriptor is ready for events, the wait step passes
    // or the transport is closed.
    void waitForDescriptor(short events);
    // A plain receive with the flags given, retried while the system is out
    // of buffers.
    std::int32_t receiveWithRetries(void* buffer, std::uint32_t length, int flags);
    // The TLS layer's reads once the handshake is done: the library asks for
    // a record's 5-byte header and then for its body, two system calls a
    // record; this reads whatever has arrived, several records at once,
    // and serves the library from that. Called by the library under
    // tlsMutex_.
    static int receiveForTls(void* self, unsigned char* buffer, std::size_t length);
    // sslWrite(); with wait false, kWouldBlock where it would wait.
    std::int32_t tlsWrite(const void* buffer, std::uint32_t length, bool wait);
    void sendCloseNotify();
    // Frees every TLS context and the TLS descriptor, once.
    void releaseTls();

    int socket = -1;
    mbedtls_net_context netContext;
    mbedtls_ssl_context sslContext;
    mbedtls_ssl_config sslConfig;
    mbedtls_pk_context ownKey;
    mbedtls_x509_crt clientCertChain;
    mbedtls_x509_crt caChain;
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context ctrDrbg;
    std::atomic<std::int32_t> lastError { 0 };
    int recvFlags;
    std::atomic<bool> closing { false };

    // lock order: innermost; only non-blocking Mbed TLS calls run under it.
    // sslContext is not QV_GUARDED_BY it: the handshake uses the context
    // without the lock, blocking on the network before any other thread
    // runs, and the analysis can't tell that phase from the shared one.
    Mutex tlsMutex_;
    // Set once the handshake has succeeded, before any other thread uses
    // the transport; TLS reads, writes and the close-notify need it.
    std::atomic<bool> tlsReady_ { false };
    bool tlsFreed_ QV_GUARDED_BY(tlsMutex_) = false;
    bool setupSucceeded_ = true;
    // Where writePieces() puts a prefix and the start of its body together,
    // so that both go in one TLS record; only the holder of the
    // connection's right to write uses it.
    std::unique_ptr<std::uint8_t[]> tlsStaging_;
    // Bytes read from the descriptor for the TLS layer and not yet handed
    // to it lie between tlsInStart_ and tlsInEnd_. The buffer's bytes are
    // used under tlsMutex_ too, but it is made during the handshake without
    // the lock, and the analysis can't mark a unique_ptr's bytes alone.
    std::unique_ptr<std::uint8_t[]> tlsIn_;
    std::size_t tlsInStart_ QV_GUARDED_BY(tlsMutex_) = 0;
    std::size_t tlsInEnd_ QV_GUARDED_BY(tlsMutex_) = 0;
};
