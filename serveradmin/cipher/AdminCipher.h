#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// The cipher of a server's administration session: Blowfish in 64-bit
// cipher feedback under a key made from the administrator password, with
// a fixed initialisation vector that starts afresh for every message. The
// package the server sends, the script's requests and the server's
// replies all go through it; the output has exactly the input's length.
class AdminCipher {
public:
    enum class Direction { Encipher, Decipher };

    // The key: 8 bytes for a password of 8 characters or fewer, else one
    // byte per character; zero bytes after the password's UTF-8 bytes,
    // which are cut to that length.
    [[nodiscard]] static std::vector<std::uint8_t> keyOf(std::string_view utf8Password);
    // The length of that key, without a copy of the password to wipe.
    [[nodiscard]] static std::size_t keyLengthOf(std::string_view utf8Password);

    // Nothing when the cipher refuses the key (more than 56 bytes): such a
    // password cannot be the server's.
    [[nodiscard]] static std::optional<std::vector<std::uint8_t>> apply(
        std::string_view utf8Password, Direction direction, std::span<const std::uint8_t> bytes);

    static constexpr std::size_t kMinimumKey = 8;
    static constexpr std::size_t kMaximumKey = 56;
    // Laid out least significant byte first.
    static constexpr std::uint64_t kInitialisationVector = 0x3c5e1a4d9b2f8e60ULL;
};
