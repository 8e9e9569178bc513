#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The cleartext of a remote-execution request or reply: three signed
// 32-bit little-endian lengths, then the three texts as bytes.
class AdminRecord {
public:
    [[nodiscard]] std::vector<std::uint8_t> encode() const;
    // Nothing for a record that is too short, has a negative length, or
    // whose texts would run past its end.
    [[nodiscard]] static std::optional<AdminRecord> decode(std::span<const std::uint8_t> bytes);

    static constexpr std::size_t kHeaderLength = 12;

    std::string first;
    std::string second;
    std::string third;
};
