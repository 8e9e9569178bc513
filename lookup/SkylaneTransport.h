#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <enet/enet.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include "Mutex.h"
#include "ThreadAnnotations.h"
#include "Transport.h"

class SkylaneChannel;

// The byte stream of a server connection opened through the rendezvous: a
// reliable, ordered ENet channel on the UDP socket the rendezvous punched.
//
// Each write is one reliable ENet packet on channel 0. A read takes a
// packet whole, or a first part of it and then exactly the rest; any other
// length fails and drops the packet. The framing's reads (the 8-byte prefix,
// then the message) and writes (prefix and message in one packet) keep to
// that rule.
//
// When secure, a TLS client runs over the channel, this side always the
// TLS client whichever side opened the channel: the server's certificate
// chain is checked against "/General/SSLCAFile", and a client certificate
// from "/General/SSLClientCert" is presented when one is set. Each TLS
// record written is one packet; records are read from the packets as a
// stream, so a server that packs several records into one packet is read
// correctly too.
//
// Threads: connect() runs on the connection's connect thread and starts the
// service thread, which waits for datagrams without the host lock and
// services the host under it. While the connection runs, one thread reads
// and one or more write; close() comes from another. The reader and the
// writers share the one TLS context, which Mbed TLS does not allow two
// threads to use at once, so every call on it holds tlsMutex_. Neither of
// the channel's I/O callbacks ever waits (a write only queues the packet, a
// read takes what has arrived or asks to be called again), so a call under
// the lock never waits for the network, and a reader that waits for the
// server does so with the lock released.
class SkylaneTransport : public Transport {
public:
    // How long the ENet connection may take to come up, either way round.
    static constexpr auto kConnectTimeout = std::chrono::milliseconds { 3000 };
    // A TLS handshake fails when the server sends nothing for this long.
    static constexpr auto kHandshakeReadTimeout = std::chrono::milliseconds { 5000 };

    // The channel carries the socket, the addresses, the server's
    // identifier and the mode; the transport owns it from here on.
    SkylaneTransport(Application* application, const wxString& host, std::int32_t port, bool secure,
        std::unique_ptr<SkylaneChannel> channel);
    // Closes what is still open and frees the channel.
    ~SkylaneTransport() override;

    SkylaneTransport(const SkylaneTransport&) = delete;
    SkylaneTransport& operator=(const SkylaneTransport&) = delete;
    SkylaneTransport(SkylaneTransport&&) = delete;
    SkylaneTransport& operator=(SkylaneTransport&&) = delete;

    wxString getName() override;
    // Always true: the channel must be brought up on the connect thread.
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

    // A plain channel takes the prefix and the message as one packet: one
    // copy, one ENet packet and one flush per message.
    std::int32_t writePieces(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second,
        bool moreFollows, bool wait) override;
    // A write only queues the packet with ENet and never waits for the
    // network, so the thread that has a message may write it itself; with
    // TLS once the handshake is done.
    [[nodiscard]] bool writesWithoutWaiting() const override;

    // Brings up the ENet connection and, when secure, the TLS connection
    // over it. The empty text on success, else the failure text; after a
    // failure the channel, its host and its socket are gone.
    wxString connectSkylaneSSL();
    // One reliable packet holding a copy of the bytes, then a flush: the
    // length, 0 without a connected peer, -1 beyond ENet's limits.
    std::int32_t sendPacket(const void* bytes, std::uint32_t length);
    // The next packet, or the rest of a packet begun: the length, 0 at the
    // end of the channel, -1 (packet dropped) for a length that does not fit.
    std::int32_t receivePacket(void* buffer, std::uint32_t length);

    // Tests shorten the wait for the ENet connection.
    std::chrono::milliseconds connectTimeout = kConnectTimeout;
    // How long ENet lets a connected peer leave what it was sent
    // unacknowledged before it drops the connection. Zero keeps ENet's own
    // time-out, several seconds; tests of a peer that falls silent shorten it.
    std::chrono::milliseconds peerTimeout { 0 };

    // Whether the service thread has been started and not yet joined.
    [[nodiscard]] bool serviceThreadRunning();

    // The client certificate file of a rendezvous connection from the
    // "/General/SSLClientCert" setting: its first entry that names no
    // server (entries with "|" are for single TCP servers). Nothing when
    // there is none.
    [[nodiscard]] static std::optional<wxString> selectAppropriateSSLClientCert(const wxString& setting);

    // The name of the TLS cipher suite the handshake agreed on; empty
    // without TLS or before the handshake.
    [[nodiscard]] std::string cipherSuite();

private:
    void serviceThreadRoutine();
    // Queues the packet (taking it over) and, unless more follow at once,
    // flushes the host.
    std::int32_t queuePacket(ENetPacket* packet, std::uint32_t length, bool flush);
    // Makes the host on the handed-over socket; null when ENet cannot.
    ENetHost* createHostOnSocket();
    [[nodiscard]] wxString peerIdText() const;
    // Ends the service thread, which destroys the host and the socket, and
    // wakes a reader that waits.
    void stopServiceThread();

    // Loads the client certificate with its key and the CA chain into the
    // configuration; the empty text on success, else the failure text.
    wxString initSSL();
    // Seeds the generator, configures the TLS client and runs the
    // handshake over the channel; the empty text on success.
    wxString startTls();
    [[nodiscard]] static wxString tlsFailure(const char* what, int result);
    void sendCloseNotify();
    // Frees every TLS context and a packet the TLS layer was reading, once.
    void releaseTls();
    // The TLS layer's I/O over the channel, called by Mbed TLS under
    // tlsMutex_; neither waits.
    static int sendForTls(void* self, const unsigned char* buffer, std::size_t length);
    static int receiveForTls(void* self, unsigned char* buffer, std::size_t length);
    int receiveRecordBytes(unsigned char* buffer, std::size_t length) QV_REQUIRES(tlsMutex_);

    std::unique_ptr<SkylaneChannel> channel_;
    std::atomic<bool> closing_ { false };
    // Set by the first write refused for the outgoing bound: one log line.
    std::atomic<bool> outgoingOverflowed_ { false };
    std::atomic<std::int32_t> lastError_ { 0 };

    // lock order: tlsMutex_ before the channel's hostMutex and before its
    // received queue's mutex (the TLS layer's I/O takes them).
    Mutex tlsMutex_;
    mbedtls_ssl_context sslContext_ QV_GUARDED_BY(tlsMutex_);
    // Used by the connect thread alone until the handshake is done, then
    // only read by the library under tlsMutex_, and freed once the
    // connection's threads have ended.
    mbedtls_ssl_config sslConfig_;
    mbedtls_pk_context ownKey_;
    mbedtls_x509_crt clientCertChain_;
    mbedtls_x509_crt caChain_;
    mbedtls_entropy_context entropy_;
    mbedtls_ctr_drbg_context ctrDrbg_;
    // Set once the handshake has succeeded; TLS reads, writes and the
    // close-notify need it.
    std::atomic<bool> tlsReady_ { false };
    std::atomic<bool> closeNotifySent_ { false };
    bool tlsFreed_ QV_GUARDED_BY(tlsMutex_) = false;
    // The packet the TLS layer is reading and how far.
    ENetPacket* tlsPacket_ QV_GUARDED_BY(tlsMutex_) = nullptr;
    std::size_t tlsOffset_ QV_GUARDED_BY(tlsMutex_) = 0;
    // Where writePieces() puts a prefix and the start of its body together,
    // so that both go in one TLS record and one packet; only the holder of
    // the connection's right to write uses it.
    std::unique_ptr<std::uint8_t[]> tlsStaging_;

    // Guards the service thread's handle between connect() and close().
    Mutex threadMutex_;
    std::thread serviceThread_ QV_GUARDED_BY(threadMutex_);
};
