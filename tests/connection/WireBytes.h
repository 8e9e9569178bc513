#pragma once

#include <cstddef> // for std::size_t
#include <cstdint>
#include <string>
#include <vector>

// A message's fields written out byte by byte, the way the tests spell out
// what a server must receive or sends, and bytes in hexadecimal, the way
// the stand-in server's lines and the failure messages show them.

// The low width bytes of value, least significant first.
[[nodiscard]] inline std::vector<std::uint8_t> le(std::uint64_t value, std::size_t width)
{
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < width; ++i)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return bytes;
}

[[nodiscard]] inline std::vector<std::uint8_t> text(const std::string& value)
{
    return std::vector<std::uint8_t>(value.begin(), value.end());
}

// A text in a NUL-padded field of width bytes.
[[nodiscard]] inline std::vector<std::uint8_t> field(const std::string& value, std::size_t width)
{
    std::vector<std::uint8_t> bytes = text(value);
    bytes.resize(width, 0);
    return bytes;
}

// Lowercase hexadecimal.
[[nodiscard]] inline std::string hex(const std::vector<std::uint8_t>& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}
