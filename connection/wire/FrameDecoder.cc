/*
 * Collects one message in stages: the prefix, then the body, then nothing more. pending() gives
 * the space still free in the current stage, and advance() counts what was written there and, once
 * the stage is full, runs prefixComplete() or bodyComplete(). feed() drives the same pair from a
 * caller's buffer. No step leads back from Done, so each message needs a fresh decoder.
 */
#include "FrameDecoder.h"

#include <algorithm> // for std::min
#include <cstring> // for std::memcpy
#include <new> // for std::nothrow

#include <lz4.h>
#include <wx/debug.h>

std::span<std::uint8_t> FrameDecoder::pending()
{
    switch (stage_) {
    case Stage::Prefix:
        return std::span(prefixBytes_).subspan(filled_);
    case Stage::Body:
        // A block exists only for a non-zero compressedSize, so its presence marks a compressed
        // body.
        if (block_)
            return std::span(block_.get(), prefix_.compressedSize).subspan(filled_);
        return std::span(message_->data(), prefix_.uncompressedSize).subspan(filled_);
    case Stage::Done:
        break;
    }
    return {};
}

FrameStatus FrameDecoder::advance(std::size_t count)
{
    const std::size_t room = pending().size();
    wxASSERT_MSG(count > 0 && count <= room, "a read reported more bytes than it was given room for");
    // The clamp holds filled_ within the stage even where the assertion is compiled out; beyond
    // it, subspan() in pending() would be undefined.
    filled_ += std::min(count, room);
    if (count < room)
        return FrameStatus::NeedMoreBytes;
    switch (stage_) {
    case Stage::Prefix:
        return prefixComplete();
    case Stage::Body:
        return bodyComplete();
    case Stage::Done:
        break;
    }
    return FrameStatus::NeedMoreBytes;
}

FrameDecoder::FeedResult FrameDecoder::feed(std::span<const std::uint8_t> in)
{
    FeedResult result;
    while (result.consumed < in.size()) {
        const std::span<std::uint8_t> want = pending();
        if (want.empty())
            break; // finished already
        // With 100 bytes still needed for the body and 130 given, 100 are consumed and 30 stay
        // with the caller; with 30 given, all go in and the status remains NeedMoreBytes.
        const std::size_t count = std::min(want.size(), in.size() - result.consumed);
        std::memcpy(want.data(), in.data() + result.consumed, count);
        result.consumed += count;
        result.status = advance(count);
        if (result.status != FrameStatus::NeedMoreBytes)
            break;
    }
    return result;
}

FrameStatus FrameDecoder::prefixComplete()
{
    prefix_ = FramePrefix::decode(prefixBytes_);
    if (prefix_.compressedSize > maxMessageSize_ || prefix_.uncompressedSize > maxMessageSize_)
        return fail(FrameStatus::SizeTooLarge);
    // This minimum also keeps the subtraction in bodyComplete() from wrapping below zero.
    if (prefix_.uncompressedSize < Message::kHeaderSize)
        return fail(FrameStatus::MessageTooShort);

    // Left uninitialised: the body or the decompressor writes every byte,
    // and the message is handed out only when it has.
    message_ = Message::allocate(prefix_.uncompressedSize, /*zeroFilled=*/false);
    if (!message_)
        return fail(FrameStatus::OutOfMemory);
    if (prefix_.compressedSize != 0) {
        block_.reset(new (std::nothrow) std::uint8_t[prefix_.compressedSize]);
        if (!block_)
            return fail(FrameStatus::OutOfMemory);
    }
    stage_ = Stage::Body;
    // filled_ counts per stage, so the body starts again at zero.
    filled_ = 0;
    return FrameStatus::NeedMoreBytes;
}

FrameStatus FrameDecoder::bodyComplete()
{
    if (block_) {
        decompressionResult_ = LZ4_decompress_safe(reinterpret_cast<const char*>(block_.get()),
            reinterpret_cast<char*>(message_->data()), static_cast<int>(prefix_.compressedSize),
            static_cast<int>(prefix_.uncompressedSize));
        block_.reset();
        // A block that decompresses short would leave the message's tail
        // uninitialised: refused like a malformed one.
        if (decompressionResult_ != static_cast<int>(prefix_.uncompressedSize))
            return fail(FrameStatus::DecompressionFailed);
    }
    // From here the header is trusted: size() follows payloadLength.
    declaredPayloadLength_ = message_->payloadLength();
    if (declaredPayloadLength_ != prefix_.uncompressedSize - Message::kHeaderSize)
        return fail(FrameStatus::LengthMismatch);
    stage_ = Stage::Done;
    return FrameStatus::MessageReady;
}

FrameStatus FrameDecoder::fail(FrameStatus status)
{
    // Done makes pending() empty; prefix_ and the recorded results survive for the caller's
    // report.
    stage_ = Stage::Done;
    message_.reset();
    block_.reset();
    return status;
}
