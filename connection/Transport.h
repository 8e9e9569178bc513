#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <wx/object.h>
#include <wx/string.h>

#include "FramePrefix.h"

class Application;
class Connection;
class Message;

// The byte stream under one server connection: plain TCP, TLS over TCP, or
// the rendezvous channel. The framing of messages (sendMsg, readMsg) runs
// over the byte operations every transport provides.
class Transport : public wxObject
{
public:
    // Reads the compression limit from the configuration once. The
    // identifier becomes the connection's transport id; all zero for none.
    Transport(Application* application, const wxString& host, std::int32_t port, bool secure,
              const std::array<std::uint8_t, 16>* identifier = nullptr);
    ~Transport() override;

    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    virtual wxString getName() = 0;
    // True when the stream must still be connected on the connection's
    // connect thread; false when it is connected already.
    virtual bool isClosed() = 0;
    // Opens the stream; the empty text on success, else a ready-to-log
    // English text.
    virtual wxString connect() = 0;
    // Makes blocked reads and writes return.
    virtual void close() = 0;
    // The server certificate as one line; empty without TLS.
    virtual wxString getPeerCertificateDetails() = 0;
    virtual void freeSSL() = 0;
    // The error of a failed TLS call; the argument is the failed result.
    virtual std::int32_t getLastError(std::int32_t result) = 0;
    // Byte operations: bytes moved (> 0), 0 when the stream has ended, a
    // negative value on error (errno set for the plain ones, an Mbed TLS
    // code for the TLS ones).
    virtual std::int32_t recv(void* buffer, std::uint32_t length) = 0;
    virtual std::int32_t sslRead(void* buffer, std::uint32_t length) = 0;
    virtual std::int32_t send(const void* buffer, std::uint32_t length, bool moreFollows) = 0;
    virtual std::int32_t sslWrite(const void* buffer, std::uint32_t length) = 0;
    // 0 and the peer's address, or -1; ENOTCONN while the connection has
    // not started.
    virtual std::int32_t getPeerName(sockaddr* address, socklen_t* length) = 0;

    // Frames and writes one message; true when all of it was written. Only
    // the connection's send thread calls it.
    [[nodiscard]] bool sendMsg(const Message& message, bool moreQueued);
    // Reads one framed message; null on any failure, logged here. Only the
    // connection's receive thread calls it.
    [[nodiscard]] std::unique_ptr<Message> readMsg();

    // The peer's numeric address without port; empty when unknown.
    [[nodiscard]] static wxString formatPeerAddress(Transport& transport);

    std::uint32_t compressionLimit = 0;
    // The longest message readMsg takes, header included: the protocol's
    // limit. The decoder allocates a frame's full declared size as soon as
    // its prefix has arrived, so a caller that cannot afford allocations
    // that large (the readMsg fuzz target, under the sanitizer) lowers it.
    std::uint32_t maxMessageSize = FramePrefix::kMaxMessageSize;
    // The compressor's output buffer; only the send thread touches it. It
    // grows to the largest message sent and never shrinks.
    std::vector<std::uint8_t> compressionBuffer;
    wxString host;
    std::int32_t port = 0;
    bool secure = false;
    Connection* connection = nullptr;  // the owner, set when the connection is made
    Application* application = nullptr;
    std::array<std::uint8_t, 16> transportId{};
};
