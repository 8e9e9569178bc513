#pragma once

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cstddef> // for std::size_t
#include <cstdint>
#include <memory>
#include <span>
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

    // Returned by writePieces() when it was asked not to wait and the
    // stream takes nothing now. Distinct from every byte count, 0, -1 and
    // every TLS error code.
    static constexpr std::int32_t kWouldBlock = INT32_MIN;

    // Writes from first, then from second, as much as one call moves; the
    // count of both together, or a result as the byte operations give it.
    // The framing hands the prefix and the body here, so a transport that
    // can gather puts both in one write; this default writes the first
    // piece that is not empty, as send() or sslWrite() would, with the
    // more-follows flag set while the prefix goes (a body is behind it).
    // With wait false, a transport that writesWithoutWaiting() answers
    // kWouldBlock rather than wait for the stream; after that, the same
    // pieces (as much of them as is still unwritten) are offered again.
    virtual std::int32_t writePieces(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second,
        bool moreFollows, bool wait);
    // Whether writePieces() may be asked not to wait.
    [[nodiscard]] virtual bool writesWithoutWaiting() const { return false; }
    // Reads what has arrived, 1 to length bytes, waiting only while nothing
    // has; results as recv() (plain) or sslRead() (TLS).
    virtual std::int32_t recvAvailable(void* buffer, std::uint32_t length);
    // Whether readMsg() may read beyond the current message into its own
    // buffer and keep the rest for the next call. Needs recvAvailable() to
    // return what has arrived rather than wait for the whole length.
    [[nodiscard]] virtual bool readsAhead() const { return false; }

    // One message on its way to the stream: its prefix, the bytes that
    // follow it (the message itself or its LZ4 block in the compression
    // buffer) and how much of the two has been written. The message and
    // the compression buffer must stay as they are until it is written.
    struct OutgoingFrame {
        std::array<std::uint8_t, FramePrefix::kSize> prefix {};
        std::span<const std::uint8_t> body;
        std::size_t written = 0;

        [[nodiscard]] std::size_t size() const { return prefix.size() + body.size(); }
    };
    enum class WriteOutcome { Done, WouldBlock, Failed };

    // Frames and writes one message; true when all of it was written. Only
    // the holder of the connection's right to write calls it.
    [[nodiscard]] bool sendMsg(const Message& message, bool moreQueued);
    // The first half of sendMsg(): checks the size and compresses. False,
    // logged and with the connection's error flag set, for a message too
    // big to send.
    [[nodiscard]] bool beginFrame(const Message& message, OutgoingFrame& frame);
    // The second half: writes what is left of the frame. Failed is logged.
    // With wait false, WouldBlock leaves the frame where it stopped, for a
    // later call that may wait.
    [[nodiscard]] WriteOutcome continueFrame(OutgoingFrame& frame, bool moreQueued, bool wait);
    // Reads one framed message; null on any failure, logged here. Only the
    // connection's receive thread calls it.
    [[nodiscard]] std::unique_ptr<Message> readMsg();

    // When a write last moved bytes (steady clock ticks); the connection
    // tells a send that makes no progress from one that is slow.
    std::atomic<std::int64_t> lastWriteProgress { 0 };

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

private:
    // readMsg()'s read-ahead: bytes received and not yet cut into messages
    // lie between readStart_ and readEnd_. Only the receive thread uses it.
    std::unique_ptr<std::uint8_t[]> readBuffer_;
    std::size_t readStart_ = 0;
    std::size_t readEnd_ = 0;
};
