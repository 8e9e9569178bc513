/*
 * Draws a test frame that carries its own number, and reads that number back. Colour bars fill the
 * frame, a grey square moves across the middle, and bands at the top and bottom show the frame
 * number and its successor as 32 black or white blocks. Reading compares the two bands, so a frame
 * mixed from two others or turned upside down is refused.
 */
#include "SyntheticPicture.h"

#include <algorithm>
#include <array>
#include <cstring> // for std::memcpy

namespace {

using Rgb = std::array<std::uint8_t, 3>;

// Listed from left to right for rotation 0; with rotation 1 the leftmost bar is yellow and white
// comes last, at (7 + 1) % 8 = 0.
constexpr std::array<Rgb, 8> kBars { { { 255, 255, 255 }, { 255, 255, 0 }, { 0, 255, 255 }, { 0, 255, 0 },
    { 255, 0, 255 }, { 255, 0, 0 }, { 0, 0, 255 }, { 0, 0, 0 } } };
constexpr Rgb kSquare { 128, 128, 128 };
constexpr Rgb kWhite { 255, 255, 255 };
constexpr Rgb kBlack { 0, 0, 0 };
constexpr std::uint32_t kBits = 32;

void fill(std::uint8_t* row, std::uint32_t from, std::uint32_t to, const Rgb& colour)
{
    for (std::uint32_t x = from; x < to; ++x)
        std::memcpy(row + std::size_t { x } * 3, colour.data(), 3);
}

std::uint32_t bandRows(std::uint32_t height)
{
    // Half the height at most, so the two bands cannot overlap; a frame of one row gets none.
    return std::min(SyntheticPicture::kBandRows, height / 2);
}

} // namespace

void SyntheticPicture::draw(std::uint32_t frameNumber, std::uint32_t width, std::uint32_t height,
    std::span<std::uint8_t> rgb, std::uint32_t barRotation)
{
    const std::size_t stride = std::size_t { width } * 3;
    if (width == 0 || height == 0 || rgb.size() != stride * height)
        return;
    std::uint8_t* const pixels = rgb.data();

    // The bars: one row drawn, the others copied from it.
    for (std::uint32_t k = 0; k < kBars.size(); ++k)
        fill(pixels, k * width / 8, (k + 1) * width / 8, kBars[(k + barRotation) % kBars.size()]);
    for (std::uint32_t y = 1; y < height; ++y)
        std::memcpy(pixels + y * stride, pixels, stride);

    const std::uint32_t side = std::min({ kSquareSide, width, height });
    // The remainder keeps the whole square inside the frame: a side of 64 in a width of 640 would
    // give 0 to 576.
    const std::uint32_t left = (frameNumber * kSquareStep) % (width - side + 1);
    const std::uint32_t top = (height - side) / 2;
    for (std::uint32_t y = top; y < top + side; ++y)
        fill(pixels + y * stride, left, left + side, kSquare);

    // The bands: each drawn in one row and copied to the band's others.
    const std::uint32_t band = bandRows(height);
    if (band == 0)
        return;
    std::uint8_t* const topRow = pixels;
    std::uint8_t* const bottomRow = pixels + (height - band) * stride;
    const std::uint32_t next = frameNumber + 1;
    for (std::uint32_t i = 0; i < kBits; ++i) {
        // The highest bit is leftmost: frame 5 has blocks 29 and 31 white on top, and 29 and 30
        // below for 6.
        const std::uint32_t shift = kBits - 1 - i;
        fill(topRow, i * width / kBits, (i + 1) * width / kBits,
            ((frameNumber >> shift) & 1U) != 0 ? kWhite : kBlack);
        fill(bottomRow, i * width / kBits, (i + 1) * width / kBits,
            ((next >> shift) & 1U) != 0 ? kWhite : kBlack);
    }
    for (std::uint32_t y = 1; y < band; ++y) {
        std::memcpy(topRow + y * stride, topRow, stride);
        std::memcpy(bottomRow + y * stride, bottomRow, stride);
    }
}

std::optional<std::uint32_t> SyntheticPicture::frameNumberOf(
    std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height)
{
    const std::size_t stride = std::size_t { width } * 3;
    if (width < kBits || height == 0 || rgb.size() != stride * height || bandRows(height) == 0)
        return std::nullopt;
    const std::uint8_t* const topRow = rgb.data();
    const std::uint8_t* const bottomRow = rgb.data() + (height - 1) * stride;
    std::uint32_t top = 0;
    std::uint32_t bottom = 0;
    for (std::uint32_t i = 0; i < kBits; ++i) {
        // The block's first column: a bright red channel is a white block.
        const std::size_t at = std::size_t { i * width / kBits } * 3;
        top = (top << 1) | (topRow[at] >= 128 ? 1U : 0U);
        bottom = (bottom << 1) | (bottomRow[at] >= 128 ? 1U : 0U);
    }
    // Unsigned arithmetic wraps, so the highest number, followed by 0, still matches.
    if (bottom != top + 1)
        return std::nullopt;
    return top;
}
