#pragma once

#include <cstdint>
#include <optional>
#include <span>

// The picture of the synthetic capture devices, drawn anew for each frame
// from its number alone, so that a test or an outside script can redraw
// any frame and compare it byte for byte. A frame is 24-bit RGB, rows top
// to bottom, packed: width * 3 bytes a row, red first. Its parts, each
// drawn over the ones before (all divisions are integer divisions):
//
// 1. Eight colour bars side by side over the whole height. Bar k (0 to 7)
//    covers the columns x with k * width / 8 <= x < (k + 1) * width / 8,
//    in the colours white (255,255,255), yellow (255,255,0), cyan
//    (0,255,255), green (0,255,0), magenta (255,0,255), red (255,0,0), blue
//    (0,0,255) and black (0,0,0), left to right; a device's bars may be
//    turned by a rotation r, bar k then taking the colour of (k + r) mod 8,
//    so that two devices' pictures tell apart.
// 2. A grey square (128,128,128) that moves with the frame number n: side
//    s = min(kSquareSide, width, height), left column (n * kSquareStep, in
//    32-bit unsigned arithmetic) mod
//    (width - s + 1), top row (height - s) / 2.
// 3. The frame number n as 32 blocks across the top band (rows 0 to
//    b - 1), and n + 1 (modulo 2^32) the same way across the bottom band
//    (rows height - b to height - 1), where b = min(kBandRows, height / 2).
//    Block i (0 to 31) stands for bit 31 - i of its number, most
//    significant first, and covers the columns x with i * width / 32 <= x <
//    (i + 1) * width / 32: white when the bit is set, black when it is
//    clear. A frame upside down, or torn between two frames, does not read
//    back as one number.
class SyntheticPicture {
public:
    static constexpr std::uint32_t kSquareSide = 64;
    static constexpr std::uint32_t kSquareStep = 8;
    static constexpr std::uint32_t kBandRows = 8;

    SyntheticPicture() = delete;

    // Draws frame n into rgb, which must hold width * height * 3 bytes;
    // draws nothing into a buffer of another size.
    static void draw(std::uint32_t frameNumber, std::uint32_t width, std::uint32_t height,
        std::span<std::uint8_t> rgb, std::uint32_t barRotation = 0);
    // The frame number that the two bands of a frame agree on; nothing
    // when they do not (or the frame is too small to tell).
    [[nodiscard]] static std::optional<std::uint32_t> frameNumberOf(
        std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height);
};
