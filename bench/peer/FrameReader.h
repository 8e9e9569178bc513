#pragma once

#include <cstddef> // for std::size_t
#include <cstdint>
#include <span>
#include <vector>

// Reads framed messages from a blocking stream socket into buffers it keeps
// for the whole connection, so a steady stream of transfers allocates
// nothing after the first few. Reads are large: every recv fills as much of
// a staging buffer as the socket has, and a message that fits there is
// handed out in place; a longer body is read straight into its own buffer,
// a compressed one inflated into a third.
class FrameReader {
public:
    enum class Status {
        Message,
        Closed, // the peer ended the stream between messages
        Failed, // a broken frame, a reset, or an end inside a message
    };

    // One message, header included, valid until the next call of next().
    // owner is the buffer that holds it when that is one of the reader's
    // own vectors (not the staging buffer): the caller may swap its storage
    // away instead of copying a large body, and the reader grows a fresh one.
    struct View {
        std::span<const std::uint8_t> bytes;
        std::vector<std::uint8_t>* owner = nullptr;
    };

    explicit FrameReader(int fd);

    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    [[nodiscard]] Status next(View& view);

private:
    // Makes count bytes available from begin_ in the staging buffer.
    [[nodiscard]] Status stage(std::size_t count, bool atMessageStart);
    [[nodiscard]] Status readInto(std::uint8_t* data, std::size_t count);

    const int fd_;
    std::vector<std::uint8_t> staging_;
    std::size_t begin_ = 0; // the first byte not yet consumed
    std::size_t end_ = 0; // one past the last byte received
    std::size_t consumeOnNext_ = 0; // the staged message handed out last
    std::vector<std::uint8_t> body_; // a body too long for the staging buffer
    std::vector<std::uint8_t> inflated_; // a decompressed message
};
