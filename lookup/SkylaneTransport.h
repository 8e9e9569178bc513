#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include <enet/enet.h>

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
// Threads: connect() runs on the connection's connect thread and starts the
// service thread, which waits for datagrams without the host lock and
// services the host under it. While the connection runs, one thread reads
// and one or more write; close() comes from another.
class SkylaneTransport : public Transport {
public:
    // How long the ENet connection may take to come up, either way round.
    static constexpr auto kConnectTimeout = std::chrono::milliseconds { 3000 };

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
    // network, so the thread that has a message may write it itself.
    [[nodiscard]] bool writesWithoutWaiting() const override;

    // Brings up the ENet connection (steps of the channel; TLS is not run
    // here). The empty text on success, else the failure text.
    wxString connectSkylaneSSL();
    // One reliable packet holding a copy of the bytes, then a flush: the
    // length, 0 without a connected peer, -1 beyond ENet's limits.
    std::int32_t sendPacket(const void* bytes, std::uint32_t length);
    // The next packet, or the rest of a packet begun: the length, 0 at the
    // end of the channel, -1 (packet dropped) for a length that does not fit.
    std::int32_t receivePacket(void* buffer, std::uint32_t length);

    // Tests shorten the wait for the ENet connection.
    std::chrono::milliseconds connectTimeout = kConnectTimeout;

    // Whether the service thread has been started and not yet joined.
    [[nodiscard]] bool serviceThreadRunning();

private:
    void serviceThreadRoutine();
    // Queues the packet (taking it over) and, unless more follow at once,
    // flushes the host.
    std::int32_t queuePacket(ENetPacket* packet, std::uint32_t length, bool flush);
    // Makes the host on the handed-over socket; null when ENet cannot.
    ENetHost* createHostOnSocket();
    [[nodiscard]] wxString peerIdText() const;

    std::unique_ptr<SkylaneChannel> channel_;
    std::atomic<bool> closing_ { false };
    std::int32_t lastError_ = 0;

    // Guards the service thread's handle between connect() and close().
    Mutex threadMutex_;
    std::thread serviceThread_ QV_GUARDED_BY(threadMutex_);
};
