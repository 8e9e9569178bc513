#include "FrameEncoder.h"

#include <new> // for std::bad_alloc

#include <lz4.h>

FramePrefix FrameEncoder::encode(std::span<const std::uint8_t> message, std::uint32_t compressionLimit,
    std::vector<std::uint8_t>& compressionBuffer)
{
    const auto total = static_cast<std::uint32_t>(message.size());
    FramePrefix prefix { .compressedSize = 0, .uncompressedSize = total };
    // A message of exactly the limit is not compressed; with the default
    // limit that keeps every keep-alive and header-only request away from the
    // compressor.
    if (total <= compressionLimit)
        return prefix;

    if (compressionBuffer.size() < total) {
        // The old buffer goes before the new one is made, so a connection
        // never holds both.
        std::vector<std::uint8_t>().swap(compressionBuffer);
        try {
            compressionBuffer.resize(total);
        } catch (const std::bad_alloc&) {
            // Compression is an optimisation: without room for it the
            // message still goes, as it is.
            return prefix;
        }
    }

    // The output capacity is the message's own length: a block that would
    // not fit (LZ4 returns 0) is not worth sending, so the message goes raw.
    const int block = LZ4_compress_default(reinterpret_cast<const char*>(message.data()),
        reinterpret_cast<char*>(compressionBuffer.data()), static_cast<int>(total), static_cast<int>(total));
    if (block > 0)
        prefix.compressedSize = static_cast<std::uint32_t>(block);
    return prefix;
}
