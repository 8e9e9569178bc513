#pragma once

#include <concepts>
#include <cstddef> // for std::size_t
#include <cstdint>
#include <type_traits>

// Every multi-byte number on the wire is little-endian. Reading and writing
// byte by byte keeps the code independent of the host's byte order and of
// alignment; compilers turn these loops into single loads and stores.

template <std::integral T> [[nodiscard]] constexpr T loadLittleEndian(const std::uint8_t* bytes)
{
    using U = std::make_unsigned_t<T>;
    U value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        value = static_cast<U>(value | (static_cast<U>(bytes[i]) << (8 * i)));
    return static_cast<T>(value);
}

template <std::integral T> constexpr void storeLittleEndian(std::uint8_t* bytes, T value)
{
    using U = std::make_unsigned_t<T>;
    const U bits = static_cast<U>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}
