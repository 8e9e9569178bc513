#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "CapFormatInfo.h"
#include "CaptureFormat.h"

// The rules of a capture device's format list: which of the kit's formats
// it takes, the lower rates it derives from each, its order and the
// format chosen when none is saved. A format in use is packed into 64 bits,
// its number in the low 32 and its frame rate in the high 32.
class CaptureFormatList {
public:
    CaptureFormatList() = delete;

    // The low byte of the codes of formats delivered as 24-bit RGB.
    static constexpr std::uint32_t kRgbCodeByte = 0x76; // 'v'

    // Appends the entries of one of the kit's formats: its own rate, then
    // half of it when that is even and at least 30, then 10 when the rate
    // so far is at least 20, then 5 after 10. A format of another code, or
    // without a rate (it would make the polling period a division by zero),
    // adds nothing.
    static void appendEntries(
        std::vector<CaptureFormat>& list, const CapFormatInfo& info, std::uint32_t formatIndex);
    // Largest first: by width, then height, then frame rate.
    static void sort(std::vector<CaptureFormat>& list);
    // The entry after the first one of at least 31 frames a second (the
    // next lower rate of the largest size that has one), the only entry of
    // a list of one, or the first entry; nothing for an empty list.
    [[nodiscard]] static std::optional<CaptureFormat> defaultEntry(const std::vector<CaptureFormat>& list);

    [[nodiscard]] static std::uint64_t pack(std::uint32_t formatIndex, std::uint32_t frameRate)
    {
        return (std::uint64_t { frameRate } << 32) | formatIndex;
    }
    [[nodiscard]] static std::uint32_t formatIndexOf(std::uint64_t packed)
    {
        return static_cast<std::uint32_t>(packed);
    }
    [[nodiscard]] static std::uint32_t frameRateOf(std::uint64_t packed)
    {
        return static_cast<std::uint32_t>(packed >> 32);
    }
};
