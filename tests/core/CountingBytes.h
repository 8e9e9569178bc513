#pragma once

#include <array>
#include <cstddef> // for std::size_t
#include <cstdint>

// first, first + 1, ... as a byte block of N.
template <std::size_t N> std::array<std::uint8_t, N> counting(std::uint8_t first)
{
    std::array<std::uint8_t, N> bytes {};
    for (std::size_t i = 0; i < N; ++i)
        bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}
