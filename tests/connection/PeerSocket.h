#pragma once

#include <chrono>
#include <cstddef> // for std::size_t
#include <cstdint>
#include <optional>
#include <span>
#include <utility> // for std::pair
#include <vector>

// The far end of a stream in the framing tests: it speaks the wire format by
// hand (little-endian words packed here, LZ4 called directly), apart from the
// client's codec, so a misreading shared by both sides cannot pass.
class PeerSocket {
public:
    static constexpr auto kDefaultLimit = std::chrono::seconds { 10 };

    struct Frame {
        std::uint32_t compressedSize = 0;
        std::uint32_t uncompressedSize = 0;
        std::vector<std::uint8_t> message; // decompressed when it came compressed
    };

    // A connected pair of stream sockets: one for the transport, one for the
    // peer.
    [[nodiscard]] static std::pair<int, int> socketPair();
    // A stream socket connected to the port on 127.0.0.1, such as a stand-in
    // server's; -1 when the connection was refused.
    [[nodiscard]] static int connectToLoopback(std::uint16_t port);

    // Takes the descriptor over and closes it when destroyed.
    explicit PeerSocket(int fd);
    ~PeerSocket();

    PeerSocket(const PeerSocket&) = delete;
    PeerSocket& operator=(const PeerSocket&) = delete;

    [[nodiscard]] int fd() const { return fd_; }

    // Writes everything; false when the stream refused.
    bool write(std::span<const std::uint8_t> bytes);
    // Exactly count bytes; nothing when the stream ends first or the limit
    // passes without them.
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> readExact(
        std::size_t count, std::chrono::milliseconds limit = kDefaultLimit);
    [[nodiscard]] std::optional<Frame> readFrame(std::chrono::milliseconds limit = kDefaultLimit);
    // True when the other side closed the stream with nothing left unread.
    [[nodiscard]] bool atEnd(std::chrono::milliseconds limit = kDefaultLimit);
    void shutdownWrite();
    // Ends the stream both ways, as a peer that goes away does.
    void shutdownBoth();

    // Wire bytes built by hand.
    [[nodiscard]] static std::vector<std::uint8_t> prefix(std::uint32_t compressedSize, std::uint32_t uncompressedSize);
    // A message: the 33-byte header with these fields, then the payload; the
    // declared payloadLength defaults to the payload's real length.
    [[nodiscard]] static std::vector<std::uint8_t> message(std::uint8_t type, std::span<const std::uint8_t> payload,
        std::uint64_t requestTag = 0, std::uint32_t deviceAddress = 0,
        std::optional<std::uint32_t> declaredPayloadLength = std::nullopt);
    // Prefix and body; the body an LZ4 block of the message when compress is
    // set (even when the block is longer than the message).
    [[nodiscard]] static std::vector<std::uint8_t> frame(std::span<const std::uint8_t> message, bool compress);
    [[nodiscard]] static std::vector<std::uint8_t> lz4Block(std::span<const std::uint8_t> bytes);

private:
    bool waitReadable(std::chrono::steady_clock::time_point deadline);

    int fd_;
};
