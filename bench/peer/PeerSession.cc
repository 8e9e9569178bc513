/*
 * Runs one client's connection: the reader thread takes frames from reader_, and dispatch answers
 * the hello and ping itself, reports readiness through say_, and passes messages for the device's
 * address on to the device. Replies from this thread or another session's go out through send,
 * where writeMutex_ keeps their frames from mixing. closed_ turns true on a failed write, the end
 * of reading or stop(), and is never reset. start() must run at most once, as assigning over a
 * running thread terminates the process.
 */
#include "PeerSession.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm> // for std::copy
#include <array>
#include <cerrno>
#include <string>
#include <utility>

#include "EchoUsbDevice.h"
#include "FramePrefix.h"
#include "LittleEndian.h"
#include "Message.h"
#include "MessageLayout.h"
#include "MessageType.h"
#include "MutexLock.h"
#include "StandInHelloReply.h"

namespace {

// The longest head a reply carries beside its data: a control reply's
// setup packet, status and length.
constexpr std::size_t kMaxHead = 16;

// Writes every byte of the pieces; false when the stream is gone.
bool writeAll(int fd, iovec* pieces, int count)
{
    while (count > 0) {
        msghdr message {};
        message.msg_iov = pieces;
        message.msg_iovlen = static_cast<std::size_t>(count);
        ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        // A short send may end inside a piece. With pieces of 50 and 1000 bytes and 300 sent, the
        // first is dropped, 250 remain to account for, and the second continues at its byte 250
        // with 750 left.
        while (count > 0 && static_cast<std::size_t>(sent) >= pieces->iov_len) {
            sent -= static_cast<ssize_t>(pieces->iov_len);
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<std::uint8_t*>(pieces->iov_base) + sent;
            pieces->iov_len -= static_cast<std::size_t>(sent);
        }
    }
    return true;
}

} // namespace

PeerSession::PeerSession(int fd, int number, EchoUsbDevice* device, Say say)
    : fd_(fd)
    , number_(number)
    , device_(device)
    , say_(std::move(say))
    , reader_(fd)
{
}

PeerSession::~PeerSession()
{
    // The reader must be joined before the descriptor is closed, or its recv could hit a reused
    // descriptor number.
    stop();
    ::close(fd_);
}

void PeerSession::stop()
{
    ::shutdown(fd_, SHUT_RDWR);
    // The shutdown above wakes a reader blocked in recv, so the join can end; a second call finds
    // nothing to join.
    if (readerThread_.joinable())
        readerThread_.join();
    closed_.store(true, std::memory_order_release);
}

void PeerSession::start()
{
    readerThread_ = std::thread([this] { readThreadRoutine(); });
}

bool PeerSession::send(std::uint8_t type, std::uint64_t requestTag, std::uint32_t deviceAddress,
    std::span<const std::uint8_t> head, std::span<const std::uint8_t> data)
{
    std::array<std::uint8_t, FramePrefix::kSize + Message::kHeaderSize + kMaxHead> start {};
    if (head.size() > kMaxHead)
        return false;
    const auto payloadLength = static_cast<std::uint32_t>(head.size() + data.size());
    const FramePrefix prefix { .compressedSize = 0, .uncompressedSize = Message::kHeaderSize + payloadLength };
    prefix.encode(std::span(start).first<FramePrefix::kSize>());
    std::uint8_t* header = start.data() + FramePrefix::kSize;
    header[0] = type; // the reserved bytes stay 0
    storeLittleEndian(header + 17, requestTag);
    storeLittleEndian(header + 25, deviceAddress);
    storeLittleEndian(header + 29, payloadLength);
    std::copy(head.begin(), head.end(), header + Message::kHeaderSize);

    // Only the head is copied; data goes out from the caller's memory, which must stay unchanged
    // until this returns.
    std::array<iovec, 2> pieces { { { start.data(), FramePrefix::kSize + Message::kHeaderSize + head.size() },
        { const_cast<std::uint8_t*>(data.data()), data.size() } } };
    MutexLock lock(writeMutex_);
    // Checked under the lock: a failed write may have left half a frame on the stream, and nothing
    // may follow it.
    if (closed())
        return false;
    if (!writeAll(fd_, pieces.data(), data.empty() ? 1 : 2)) {
        closed_.store(true, std::memory_order_release);
        return false;
    }
    return true;
}

void PeerSession::readThreadRoutine()
{
    FrameReader::View view;
    while (reader_.next(view) == FrameReader::Status::Message)
        dispatch(view);
    closed_.store(true, std::memory_order_release);
    // Wakes the client's reader, as the stand-in's orderly end does.
    ::shutdown(fd_, SHUT_RDWR);
}

void PeerSession::dispatch(const FrameReader::View& view)
{
    const std::uint8_t type = view.bytes[0];
    switch (type) {
    case MSG_HELLO:
        static_cast<void>(send(MSG_HELLO_ACK, 0, 0, {}, StandInHelloReply::payload()));
        return;
    case MSG_PING:
        static_cast<void>(send(MSG_PONG, 0, 0, {}));
        return;
    case MSG_CLIENT_READY:
        // The one line a session writes: the client may use devices now.
        say_("READY " + std::to_string(number_));
        return;
    default:
        break;
    }
    // The reader rejects messages shorter than a header, so reading the address at offset 25,
    // where send() also puts it, stays in bounds.
    if (device_ && EchoUsbDevice::handles(type)
        && loadLittleEndian<std::uint32_t>(view.bytes.data() + 25) == device_->address())
        device_->handle(*this, view);
}
