/*
 * Expands the kit's formats into entries at falling frame rates, orders them and picks a default.
 * The default is chosen by position, so defaultEntry() relies on a list that sort() has ordered
 * after the last append.
 */
#include "CaptureFormatList.h"

#include <algorithm> // for std::sort

namespace {

constexpr std::uint32_t kHalvedFrom = 30;
constexpr std::uint32_t kTenFrom = 20;
constexpr std::uint32_t kTen = 10;
constexpr std::uint32_t kFive = 5;
constexpr std::uint32_t kDefaultAbove = 31;

} // namespace

void CaptureFormatList::appendEntries(
    std::vector<CaptureFormat>& list, const CapFormatInfo& info, std::uint32_t formatIndex)
{
    if ((info.fourcc & 0xFFU) != kRgbCodeByte || info.fps == 0)
        return;
    CaptureFormat entry { .width = info.width,
        .height = info.height,
        .fourcc = info.fourcc,
        .frameRate = info.fps,
        .bitsPerPixel = info.bpp,
        .formatIndex = static_cast<std::uint8_t>(formatIndex) };
    list.push_back(entry);
    // Each step starts from the rate the one before left: 60 gives 60, 30, 10 and 5, but 30 gives
    // only 30 and 15, and 25 gives 25, 10 and 5.
    std::uint32_t rate = info.fps;
    if (rate % 2 == 0 && rate >= kHalvedFrom) {
        rate /= 2;
        entry.frameRate = rate;
        list.push_back(entry);
    }
    if (rate >= kTenFrom) {
        rate = kTen;
        entry.frameRate = rate;
        list.push_back(entry);
    }
    if (rate == kTen) {
        entry.frameRate = kFive;
        list.push_back(entry);
    }
}

void CaptureFormatList::sort(std::vector<CaptureFormat>& list)
{
    std::sort(list.begin(), list.end(), [](const CaptureFormat& a, const CaptureFormat& b) {
        if (a.width != b.width)
            return a.width > b.width;
        if (a.height != b.height)
            return a.height > b.height;
        return a.frameRate > b.frameRate;
    });
}

std::optional<CaptureFormat> CaptureFormatList::defaultEntry(const std::vector<CaptureFormat>& list)
{
    if (list.empty())
        return std::nullopt;
    // With one size at 60, 30, 10 and 5, the entry at 60 is the first match and 30 is returned.
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].frameRate < kDefaultAbove)
            continue;
        if (list.size() == 1)
            return list[0];
        // The fast entry is always followed by a slower one of its size;
        // should it be the last, it is the one there is.
        return i + 1 < list.size() ? list[i + 1] : list[i];
    }
    // No entry reaches 31, so the largest size at its highest rate is taken.
    return list[0];
}
