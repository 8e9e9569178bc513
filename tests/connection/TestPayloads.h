#pragma once

#include <cstddef> // for std::size_t
#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

// Payload contents for the framing tests, the same for a given seed on every
// run: text-like bytes that LZ4 shrinks well, and random bytes it cannot.

[[nodiscard]] inline std::vector<std::uint8_t> compressibleBytes(std::size_t count, std::uint32_t seed = 1)
{
    static constexpr std::string_view kLine = "device 0x%04x on hub 3 port 2 reports state bound to this client\n";
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(kLine[(i + seed) % kLine.size()] + (i / 4096 + seed) % 3);
    return bytes;
}

[[nodiscard]] inline std::vector<std::uint8_t> randomBytes(std::size_t count, std::uint32_t seed = 1)
{
    std::mt19937 generator(seed);
    std::vector<std::uint8_t> bytes(count);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(generator());
    return bytes;
}
