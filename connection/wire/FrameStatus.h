#pragma once

// What the stream decoder made of the bytes it was given. NeedMoreBytes is the
// normal state between reads, not an error; every other value but
// MessageReady names the fault that ends the stream.
enum class FrameStatus {
    NeedMoreBytes,
    MessageReady,
    SizeTooLarge, // a prefix size above the 50 MiB limit
    MessageTooShort, // an uncompressed size that cannot hold a header
    DecompressionFailed, // an LZ4 error, or a block shorter than declared
    LengthMismatch, // payloadLength disagrees with the declared size
    OutOfMemory, // the message's buffer could not be allocated
};
