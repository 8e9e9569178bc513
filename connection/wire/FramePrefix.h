#pragma once

#include <cstddef> // for std::size_t
#include <cstdint>
#include <span>

#include "LittleEndian.h"

// The 8 bytes in front of every message on the stream. After them come
// compressedSize bytes of one LZ4 block (the block format, no frame) when
// compressedSize is not 0, else the uncompressedSize bytes of the message.
struct FramePrefix {
    static constexpr std::size_t kSize = 8;
    // 50 MiB. Nothing longer is sent, and a prefix declaring more is refused
    // before anything is allocated for it.
    static constexpr std::uint32_t kMaxMessageSize = 52'428'800;

    std::uint32_t compressedSize = 0; // 0 when the message follows as it is
    std::uint32_t uncompressedSize = 0; // the message's length, header included

    void encode(std::span<std::uint8_t, kSize> out) const
    {
        storeLittleEndian(out.data(), compressedSize);
        storeLittleEndian(out.data() + 4, uncompressedSize);
    }

    [[nodiscard]] static FramePrefix decode(std::span<const std::uint8_t, kSize> in)
    {
        return { loadLittleEndian<std::uint32_t>(in.data()), loadLittleEndian<std::uint32_t>(in.data() + 4) };
    }
};
