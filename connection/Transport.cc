#include "Transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring> // for std::memcpy
#include <optional>
#include <span>

#include <wx/log.h>

#include "Application.h"
#include "Connection.h"
#include "FrameDecoder.h"
#include "FrameEncoder.h"
#include "FramePrefix.h"
#include "LimitedLog.h"
#include "LogFront.h"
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

// The framing's lines name the operation they belong to, as a reader of the
// log knows it: sendMsg, also where a part of it (beginFrame, continueFrame)
// writes them.
void sendMsgLog(wxLogLevel level, int line, const wxString& text)
{
    LogFront::write(level, text, wxLogRecordInfo(__FILE__, line, "sendMsg", wxLOG_COMPONENT));
}

// How much readMsg() reads ahead. A message that fits arrives with its
// prefix in one read; a body of at least this much is read straight into
// the message instead, which saves copying it out of the buffer.
constexpr std::size_t kReadAheadBytes = 64 * 1024;

std::int64_t steadyTicks()
{
    return std::chrono::steady_clock::now().time_since_epoch().count();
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

std::int32_t Transport::writePieces(
    std::span<const std::uint8_t> first, std::span<const std::uint8_t> second, bool moreFollows, bool /*wait*/)
{
    // The prefix always has a body behind it, so it is never pushed out on
    // its own; the body is held back only when the caller says more follow.
    const bool prefixGoes = !first.empty();
    const std::span<const std::uint8_t> piece = prefixGoes ? first : second;
    const auto length = static_cast<std::uint32_t>(piece.size());
    return secure ? sslWrite(piece.data(), length) : send(piece.data(), length, prefixGoes || moreFollows);
}

std::int32_t Transport::recvAvailable(void* buffer, std::uint32_t length)
{
    return secure ? sslRead(buffer, length) : recv(buffer, length);
}

bool Transport::sendMsg(const Message& message, bool moreQueued)
{
    OutgoingFrame frame;
    return beginFrame(message, frame) && continueFrame(frame, moreQueued, /*wait=*/true) == WriteOutcome::Done;
}

bool Transport::beginFrame(const Message& message, OutgoingFrame& frame)
{
    const std::uint32_t total = message.size();
    if (total > FramePrefix::kMaxMessageSize) {
        connection->error = true;
        sendMsgLog(wxLOG_Error, __LINE__, wxString::Format("Msg too big (%u bytes) to send!", total));
        return false;
    }

    const FramePrefix prefix = FrameEncoder::encode(message.bytes(), compressionLimit, compressionBuffer);
    prefix.encode(frame.prefix);
    frame.body = prefix.compressedSize != 0
        ? std::span<const std::uint8_t>(compressionBuffer.data(), prefix.compressedSize)
        : message.bytes();
    frame.written = 0;
    return true;
}

Transport::WriteOutcome Transport::continueFrame(OutgoingFrame& frame, bool moreQueued, bool wait)
{
    constexpr std::size_t kPrefixSize = FramePrefix::kSize;
    while (frame.written < frame.size()) {
        const bool inPrefix = frame.written < kPrefixSize;
        const std::span<const std::uint8_t> first
            = inPrefix ? std::span<const std::uint8_t>(frame.prefix).subspan(frame.written) : std::span<const std::uint8_t>();
        const std::span<const std::uint8_t> second
            = inPrefix ? frame.body : frame.body.subspan(frame.written - kPrefixSize);
        const std::int32_t moved = writePieces(first, second, moreQueued, wait);
        if (moved == kWouldBlock)
            return WriteOutcome::WouldBlock;
        if (moved <= 0) {
            const IoFailure failure { moved, errno };
            // When the receive thread has already ended, it has said why.
            if (!connection->receiveEnded) {
                sendMsgLog(wxLOG_Info, __LINE__,
                    describeFailure(
                        inPrefix ? kSendPrefixLines : kSendBodyLines, *this, connection->connectionId(), failure));
            }
            return WriteOutcome::Failed;
        }
        frame.written += static_cast<std::size_t>(moved);
        lastWriteProgress.store(steadyTicks(), std::memory_order_relaxed);
    }
    return WriteOutcome::Done;
}

std::unique_ptr<Message> Transport::readMsg()
{
    const int connectionId = connection->connectionId();
    const bool readAhead = readsAhead();
    if (readAhead && !readBuffer_)
        readBuffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(kReadAheadBytes);
    FrameDecoder decoder(maxMessageSize);
    // A stop request is reported like the peer closing the stream.
    IoFailure failure;
    while (!connection->receiveStop) {
        FrameStatus status = FrameStatus::NeedMoreBytes;
        if (readStart_ < readEnd_) {
            // What an earlier read brought beyond its message comes first.
            const FrameDecoder::FeedResult fed
                = decoder.feed(std::span<const std::uint8_t>(readBuffer_.get() + readStart_, readEnd_ - readStart_));
            readStart_ += fed.consumed;
            status = fed.status;
        } else {
            const std::span<std::uint8_t> want = decoder.pending();
            const bool intoBuffer = readAhead && want.size() < kReadAheadBytes;
            const std::span<std::uint8_t> into
                = intoBuffer ? std::span<std::uint8_t>(readBuffer_.get(), kReadAheadBytes) : want;
            const auto length = static_cast<std::uint32_t>(into.size());
            const std::int32_t got = readAhead ? recvAvailable(into.data(), length)
                                               : (secure ? sslRead(into.data(), length) : recv(into.data(), length));
            const int error = errno;
            if (got <= 0) {
                // EAGAIN comes from a read timeout: try again, unless told to stop.
                if (got < 0 && error == EAGAIN)
                    continue;
                failure = IoFailure { got, error };
                break;
            }
            if (intoBuffer) {
                readStart_ = 0;
                readEnd_ = static_cast<std::size_t>(got);
                continue;
            }
            status = decoder.advance(static_cast<std::size_t>(got));
        }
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
            QV_LOG_LIMITED_ERROR("connection " + std::to_string(connectionId),
                "Data stream corruption, compressedSize=%u, uncompressedSize=%u", sizes.compressedSize,
                sizes.uncompressedSize);
            break;
        case FrameStatus::DecompressionFailed:
            QV_LOG_LIMITED_ERROR("connection " + std::to_string(connectionId),
                "Message decompression error (%d:%d:%d)", static_cast<int>(sizes.uncompressedSize),
                static_cast<int>(sizes.compressedSize), decoder.decompressionResult());
            break;
        case FrameStatus::LengthMismatch:
            QV_LOG_LIMITED_ERROR("connection " + std::to_string(connectionId),
                "Connection %d dropped a message whose payloadLength %u disagrees with its length %u",
                connectionId, decoder.declaredPayloadLength(), sizes.uncompressedSize);
            break;
        case FrameStatus::OutOfMemory:
            QV_LOG_LIMITED_ERROR("connection " + std::to_string(connectionId),
                "Connection %d cannot allocate room for a message of %u bytes", connectionId,
                sizes.uncompressedSize);
            break;
        case FrameStatus::NeedMoreBytes:
        case FrameStatus::MessageReady:
            break;
        }
        return nullptr;
    }

    // When the send thread has already ended, it has said why.
    if (!connection->sendEnded) {
        const FailureLines& lines = decoder.readingPrefix() ? kReceivePrefixLines : kReceiveBodyLines;
        QV_LOG_INFO("%s", describeFailure(lines, *this, connectionId, failure));
    }
    return nullptr;
}
