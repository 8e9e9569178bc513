#pragma once

#include <array>
#include <cstddef> // for std::size_t
#include <cstdint>
#include <memory>
#include <span>

#include "FramePrefix.h"
#include "FrameStatus.h"
#include "Message.h"

// Decodes one framed message from a byte stream, without doing any I/O
// itself. The reader asks where the next bytes belong and reads straight
// into that place:
//
//     FrameDecoder decoder;
//     for (;;) {
//         std::span<std::uint8_t> want = decoder.pending();
//         std::size_t got = read(want.data(), want.size()); // 1 .. want.size()
//         FrameStatus status = decoder.advance(got);
//         if (status != FrameStatus::NeedMoreBytes) ...
//     }
//
// An uncompressed body lands directly in the message's own buffer, which is
// allocated once, at its final size, when the prefix has arrived; a
// compressed body lands in a block buffer and is decompressed into it. The
// declared sizes are checked against the limit before anything is allocated,
// and a message is handed out only when every one of its bytes came from the
// stream and its header agrees with the prefix.
class FrameDecoder {
public:
    // A frame declaring more than maxMessageSize bytes, compressed or not,
    // is refused (SizeTooLarge) before anything is allocated for it.
    explicit FrameDecoder(std::uint32_t maxMessageSize = FramePrefix::kMaxMessageSize)
        : maxMessageSize_(maxMessageSize)
    {
    }

    FrameDecoder(const FrameDecoder&) = delete;
    FrameDecoder& operator=(const FrameDecoder&) = delete;

    // Where the stream's next bytes go, from the front. Empty once the
    // decoder has finished, with a message or with a fault.
    [[nodiscard]] std::span<std::uint8_t> pending();

    // Takes the first count bytes of pending() (1 to its size) as received.
    [[nodiscard]] FrameStatus advance(std::size_t count);

    // For a reader that reads ahead into a buffer of its own: copies from
    // the front of in as much as the frame still needs, up to the end of
    // the message or the first fault. What is not consumed belongs to the
    // next frame.
    struct FeedResult {
        FrameStatus status = FrameStatus::NeedMoreBytes;
        std::size_t consumed = 0;
    };
    [[nodiscard]] FeedResult feed(std::span<const std::uint8_t> in);

    // True until the whole prefix has arrived; a failed read reports which
    // of the two it was reading.
    [[nodiscard]] bool readingPrefix() const { return stage_ == Stage::Prefix; }

    // Valid once the prefix has arrived, for reports about a fault.
    [[nodiscard]] const FramePrefix& prefix() const { return prefix_; }
    // LZ4's result for a compressed body: the decompressed length, or a
    // negative value for a malformed block.
    [[nodiscard]] int decompressionResult() const { return decompressionResult_; }
    // The header's payloadLength of a message refused for LengthMismatch.
    [[nodiscard]] std::uint32_t declaredPayloadLength() const { return declaredPayloadLength_; }

    // The message, after advance() said MessageReady; the caller owns it.
    [[nodiscard]] std::unique_ptr<Message> takeMessage() { return std::move(message_); }

private:
    enum class Stage { Prefix, Body, Done };

    FrameStatus prefixComplete();
    FrameStatus bodyComplete();
    FrameStatus fail(FrameStatus status);

    const std::uint32_t maxMessageSize_;
    Stage stage_ = Stage::Prefix;
    std::size_t filled_ = 0; // bytes of the current stage received
    std::array<std::uint8_t, FramePrefix::kSize> prefixBytes_ {};
    FramePrefix prefix_;
    std::unique_ptr<Message> message_; // uncompressedSize bytes
    std::unique_ptr<std::uint8_t[]> block_; // compressedSize bytes, when compressed
    int decompressionResult_ = 0;
    std::uint32_t declaredPayloadLength_ = 0;
};
