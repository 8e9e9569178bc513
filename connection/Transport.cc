#include "Transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <cerrno>
#include <optional>
#include <span>

#include <wx/log.h>

#include "Application.h"
#include "Connection.h"
#include "FrameDecoder.h"
#include "FrameEncoder.h"
#include "FramePrefix.h"
#include "Message.h"

namespace {

constexpr std::int64_t kDefaultCompressionLimit = 384;  // bytes; keep-alives stay below it

// How a read or write loop ended short: the last result (0 or negative) and
// errno as it was right after that call.
struct IoFailure {
    std::int32_t result = 0;
    int error = 0;
};

// The log lines of one stage of the framing, by cause. Each is formatted with
// the connection id; the last also with an error number and its text.
struct FailureLines {
    const char* graceful; // the peer closed the stream (or, reading, the receive-stop flag)
    const char* closed; // errno 0
    const char* socketClosed; // EINTR
    const char* abrupt; // ECONNRESET
    const char* other; // any other errno
};

constexpr FailureLines kSendPrefixLines {
    "Connection %d remotely disconnected gracefully (tx size)",
    "Connection %d closed (tx size)",
    "Connection %d socket closed (tx size)",
    "Connection %d remotely disconnected abruptly (tx size)",
    "Connection %d sending msg size didnt complete due to error %d, %s",
};

constexpr FailureLines kSendBodyLines {
    "Connection %d remotely disconnected gracefully (tx)",
    "Connection %d closed (tx)",
    "Connection %d socket closed (tx)",
    "Connection %d remotely disconnected abruptly (tx)",
    "Connection %d sending msg didnt complete due to error %d, %s",
};

constexpr FailureLines kReceivePrefixLines {
    "Connection %d remotely disconnected gracefully (rx)",
    "Connection %d closed (rx)",
    "Connection %d socket closed (rx)",
    "Connection %d remotely disconnected abruptly (rx)",
    "Connection %d receiving msg size didnt complete due to error %d, %s",
};

constexpr FailureLines kReceiveBodyLines {
    "Connection %d remotely disconnected gracefully (rx)",
    "Connection %d closed (rx)",
    "Connection %d socket closed (rx)",
    "Connection %d remotely disconnected abruptly (rx)",
    "Connection %d receiving msg data didnt complete due to error %d, %s",
};

// The line for a failed read or write. On TLS the number shown is the TLS
// library's code, which says more than errno; the text is errno's either way.
wxString describeFailure(const FailureLines& lines, Transport& transport, int connectionId, IoFailure failure)
{
    if (failure.result == 0)
        return wxString::Format(lines.graceful, connectionId);
    switch (failure.error) {
    case 0:
        return wxString::Format(lines.closed, connectionId);
    case EINTR:
        return wxString::Format(lines.socketClosed, connectionId);
    case ECONNRESET:
        return wxString::Format(lines.abrupt, connectionId);
    default:
        break;
    }
    const int code = transport.secure ? transport.getLastError(failure.result) : failure.error;
    return wxString::Format(lines.other, connectionId, code, wxSysErrorMsgStr(failure.error));
}

// Writes all of the bytes, continuing after short writes; the failure when a
// write moved nothing.
std::optional<IoFailure> writeAll(Transport& transport, std::span<const std::uint8_t> bytes, bool moreFollows)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const auto rest = static_cast<std::uint32_t>(bytes.size() - written);
        const std::int32_t moved = transport.secure ? transport.sslWrite(bytes.data() + written, rest)
                                                    : transport.send(bytes.data() + written, rest, moreFollows);
        if (moved <= 0)
            return IoFailure { moved, errno };
        written += static_cast<std::size_t>(moved);
    }
    return std::nullopt;
}

}  // namespace

Transport::Transport(Application* application, const wxString& host, std::int32_t port, bool secure,
                     const std::array<std::uint8_t, 16>* identifier)
    // A negative limit reads as the largest unsigned value: nothing is
    // compressed.
    : compressionLimit(static_cast<std::uint32_t>(
          application->configReadLong("/Transport/CompressionLimit", kDefaultCompressionLimit)))
    , host(host)
    , port(port)
    , secure(secure)
    , application(application)
{
    if (identifier)
        transportId = *identifier;
}

Transport::~Transport() = default;

wxString Transport::formatPeerAddress(Transport& transport)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (transport.getPeerName(reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    char text[64] = {};
    if (address.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
    else if (address.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
    return wxString::FromUTF8(text);
}

bool Transport::sendMsg(const Message& message, bool moreQueued)
{
    const std::uint32_t total = message.size();
    if (total > FramePrefix::kMaxMessageSize) {
        connection->error = true;
        wxLogError("Msg too big (%u bytes) to send!", total);
        return false;
    }

    const FramePrefix prefix = FrameEncoder::encode(message.bytes(), compressionLimit, compressionBuffer);
    std::array<std::uint8_t, FramePrefix::kSize> prefixBytes;
    prefix.encode(prefixBytes);
    const std::span<const std::uint8_t> body = prefix.compressedSize != 0
        ? std::span<const std::uint8_t>(compressionBuffer.data(), prefix.compressedSize)
        : message.bytes();

    // The prefix always has a body behind it, so it is never pushed out on
    // its own; the body is held back only when more messages are queued.
    const FailureLines* lines = &kSendPrefixLines;
    std::optional<IoFailure> failure = writeAll(*this, prefixBytes, /*moreFollows=*/true);
    if (!failure) {
        lines = &kSendBodyLines;
        failure = writeAll(*this, body, moreQueued);
    }
    if (!failure)
        return true;

    // When the receive thread has already ended, it has said why.
    if (!connection->receiveEnded)
        wxLogInfo("%s", describeFailure(*lines, *this, connection->connectionId(), *failure));
    return false;
}

std::unique_ptr<Message> Transport::readMsg()
{
    const int connectionId = connection->connectionId();
    FrameDecoder decoder(maxMessageSize);
    // A stop request is reported like the peer closing the stream.
    IoFailure failure;
    while (!connection->receiveStop) {
        const std::span<std::uint8_t> want = decoder.pending();
        const auto length = static_cast<std::uint32_t>(want.size());
        const std::int32_t got = secure ? sslRead(want.data(), length) : recv(want.data(), length);
        const int error = errno;
        if (got > 0) {
            const FrameStatus status = decoder.advance(static_cast<std::size_t>(got));
            if (status == FrameStatus::NeedMoreBytes)
                continue;
            if (status == FrameStatus::MessageReady)
                return decoder.takeMessage();
            // Framing faults are logged whatever the send thread's state: the
            // stream can no longer be trusted, and only this thread knows.
            const FramePrefix& sizes = decoder.prefix();
            switch (status) {
            case FrameStatus::SizeTooLarge:
            case FrameStatus::MessageTooShort:
                wxLogError("Data stream corruption, compressedSize=%u, uncompressedSize=%u", sizes.compressedSize,
                    sizes.uncompressedSize);
                break;
            case FrameStatus::DecompressionFailed:
                wxLogError("Message decompression error (%d:%d:%d)", static_cast<int>(sizes.uncompressedSize),
                    static_cast<int>(sizes.compressedSize), decoder.decompressionResult());
                break;
            case FrameStatus::LengthMismatch:
                wxLogError("Connection %d dropped a message whose payloadLength %u disagrees with its length %u",
                    connectionId, decoder.declaredPayloadLength(), sizes.uncompressedSize);
                break;
            case FrameStatus::OutOfMemory:
                wxLogError("Connection %d cannot allocate room for a message of %u bytes", connectionId,
                    sizes.uncompressedSize);
                break;
            case FrameStatus::NeedMoreBytes:
            case FrameStatus::MessageReady:
                break;
            }
            return nullptr;
        }
        // EAGAIN comes from a read timeout: try again, unless told to stop.
        if (got < 0 && error == EAGAIN)
            continue;
        failure = IoFailure { got, error };
        break;
    }

    // When the send thread has already ended, it has said why.
    if (!connection->sendEnded) {
        const FailureLines& lines = decoder.readingPrefix() ? kReceivePrefixLines : kReceiveBodyLines;
        wxLogInfo("%s", describeFailure(lines, *this, connectionId, failure));
    }
    return nullptr;
}
