#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Base58 text in the alphabet of Bitcoin addresses, without checksum: how
// rendezvous identifiers (16 bytes) and PINs (4 bytes) are shown to users and
// kept in the configuration. Each leading zero byte is one "1".

// Writes the text and a NUL into out when both fit in *size bytes; in every
// case *size becomes the text's length plus one, so a caller can retry with
// a buffer that fits. Returns whether the text was written.
bool base58Encode(char* out, std::size_t* size, const std::uint8_t* data, std::size_t length);

// The text as a string.
[[nodiscard]] std::string base58Encode(std::span<const std::uint8_t> data);

// Decodes text into exactly out.size() bytes, big-endian and right-aligned
// (a short value gets leading zero bytes). Fails, leaving out zeroed, on an
// empty text, a character outside the alphabet, or a value or run of
// leading "1"s that does not fit the width.
[[nodiscard]] bool base58DecodeFixed(std::string_view text, std::span<std::uint8_t> out);
