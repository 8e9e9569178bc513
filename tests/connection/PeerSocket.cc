/*
 * Plays the far end of a connection at byte level, so tests can send and inspect exact frames. A
 * frame is an 8-byte prefix, the compressed and then the uncompressed size in little-endian order,
 * followed by the message; a compressed size of 0 means the message follows as it is, otherwise an
 * LZ4 block follows. message() and frame() build such bytes for write(), and readFrame() takes
 * them apart again. Reads wait with poll() against a deadline, so a silent peer fails a test
 * instead of hanging it.
 */
#include "PeerSocket.h"

#include <arpa/inet.h> // for htons, htonl
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include <lz4.h>

namespace {

// Appends the lowest byte first: 0x0102 with a width of 4 gives 02 01 00 00.
void putLittleEndian(std::vector<std::uint8_t>& out, std::uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint32_t getLittleEndian32(const std::uint8_t* bytes)
{
    // Each byte is widened before the shift; shifted as a plain int, a top byte of 0x80 or more
    // would run into the sign bit.
    return std::uint32_t { bytes[0] } | std::uint32_t { bytes[1] } << 8 | std::uint32_t { bytes[2] } << 16
        | std::uint32_t { bytes[3] } << 24;
}

} // namespace

// Both descriptors belong to the caller, who must close them or hand each to a PeerSocket.
std::pair<int, int> PeerSocket::socketPair()
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        throw std::runtime_error("socketpair failed");
    return { fds[0], fds[1] };
}

// Returns a connected descriptor that the caller owns, or -1 when the connection fails.
int PeerSocket::connectToLoopback(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Takes over the descriptor, which the destructor closes; the caller must not close it as well.
PeerSocket::PeerSocket(int fd)
    : fd_(fd)
{
}

PeerSocket::~PeerSocket()
{
    ::close(fd_);
}

// Repeats send() until the whole span is out, since one call may take only part of it. After
// false, some of the bytes may already have been sent.
bool PeerSocket::write(std::span<const std::uint8_t> bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error; without it SIGPIPE would end
        // the test process.
        const ssize_t moved = ::send(fd_, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved <= 0)
            return false;
        written += static_cast<std::size_t>(moved);
    }
    return true;
}

// The time left is worked out anew in each round, so signals do not lengthen the wait. Less than a
// whole millisecond counts as none. True may also mean that the peer hung up or the socket failed,
// which the following recv() then reports.
bool PeerSocket::waitReadable(std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd entry { .fd = fd_, .events = POLLIN, .revents = 0 };
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

// One deadline covers all the pieces. An end of stream or a time-out gives nullopt and drops the
// bytes read so far. A count of 0 succeeds at once without touching the socket.
std::optional<std::vector<std::uint8_t>> PeerSocket::readExact(std::size_t count, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<std::uint8_t> bytes(count);
    std::size_t filled = 0;
    while (filled < count) {
        if (!waitReadable(deadline))
            return std::nullopt;
        const ssize_t got = ::recv(fd_, bytes.data() + filled, count - filled, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return std::nullopt;
        filled += static_cast<std::size_t>(got);
    }
    return bytes;
}

std::optional<PeerSocket::Frame> PeerSocket::readFrame(std::chrono::milliseconds limit)
{
    // The limit applies to the prefix and to the body separately, so a frame may take up to twice
    // as long.
    const auto head = readExact(8, limit);
    if (!head)
        return std::nullopt;
    Frame frame { getLittleEndian32(head->data()), getLittleEndian32(head->data() + 4), {} };
    if (frame.compressedSize == 0) {
        auto body = readExact(frame.uncompressedSize, limit);
        if (!body)
            return std::nullopt;
        frame.message = std::move(*body);
        return frame;
    }
    const auto block = readExact(frame.compressedSize, limit);
    if (!block)
        return std::nullopt;
    // LZ4 does not store the unpacked size, so the buffer takes it from the prefix.
    frame.message.resize(frame.uncompressedSize);
    const int result = LZ4_decompress_safe(reinterpret_cast<const char*>(block->data()),
        reinterpret_cast<char*>(frame.message.data()), static_cast<int>(block->size()),
        static_cast<int>(frame.uncompressedSize));
    // A negative result means a malformed block, a smaller one a prefix that promised more than
    // the block holds; both are refused.
    if (result != static_cast<int>(frame.uncompressedSize))
        return std::nullopt;
    return frame;
}

bool PeerSocket::atEnd(std::chrono::milliseconds limit)
{
    if (!waitReadable(std::chrono::steady_clock::now() + limit))
        return false;
    std::uint8_t byte;
    // recv() gives 0 only after an orderly end. If data was waiting instead, the answer is false
    // and one byte of it has been consumed.
    return ::recv(fd_, &byte, 1, 0) == 0;
}

// Ends only the sending direction: the peer reads an end of stream, while this side can still
// receive.
void PeerSocket::shutdownWrite()
{
    ::shutdown(fd_, SHUT_WR);
}

// Ends both directions but leaves the descriptor open until the destructor closes it.
void PeerSocket::shutdownBoth()
{
    ::shutdown(fd_, SHUT_RDWR);
}

std::vector<std::uint8_t> PeerSocket::prefix(std::uint32_t compressedSize, std::uint32_t uncompressedSize)
{
    std::vector<std::uint8_t> out;
    putLittleEndian(out, compressedSize, 4);
    putLittleEndian(out, uncompressedSize, 4);
    return out;
}

// Builds the 33-byte header by hand, independently of the Message class, and then adds the
// payload: 3 payload bytes give 36. With declaredPayloadLength the header can state a length that
// differs from the payload really sent.
std::vector<std::uint8_t> PeerSocket::message(std::uint8_t type, std::span<const std::uint8_t> payload,
    std::uint64_t requestTag, std::uint32_t deviceAddress, std::optional<std::uint32_t> declaredPayloadLength)
{
    std::vector<std::uint8_t> out;
    out.push_back(type);
    out.insert(out.end(), 16, 0);
    putLittleEndian(out, requestTag, 8);
    putLittleEndian(out, deviceAddress, 4);
    putLittleEndian(out, declaredPayloadLength.value_or(static_cast<std::uint32_t>(payload.size())), 4);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::vector<std::uint8_t> PeerSocket::lz4Block(std::span<const std::uint8_t> bytes)
{
    // Sized for the worst case, since incompressible input grows a little; the block is cut to its
    // real length afterwards.
    std::vector<std::uint8_t> block(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(bytes.size()))));
    const int length = LZ4_compress_default(reinterpret_cast<const char*>(bytes.data()),
        reinterpret_cast<char*>(block.data()), static_cast<int>(bytes.size()), static_cast<int>(block.size()));
    block.resize(static_cast<std::size_t>(length));
    return block;
}

std::vector<std::uint8_t> PeerSocket::frame(std::span<const std::uint8_t> message, bool compress)
{
    const auto size = static_cast<std::uint32_t>(message.size());
    if (!compress) {
        // The 0 marks an uncompressed body: a bare 33-byte message becomes 41 bytes with the
        // prefix (0, 33).
        std::vector<std::uint8_t> out = prefix(0, size);
        out.insert(out.end(), message.begin(), message.end());
        return out;
    }
    const std::vector<std::uint8_t> block = lz4Block(message);
    std::vector<std::uint8_t> out = prefix(static_cast<std::uint32_t>(block.size()), size);
    out.insert(out.end(), block.begin(), block.end());
    return out;
}
