/*
 * Converts between bytes and Base58 text by long multiplication over arrays, with no big-number
 * type. Encoding multiplies an array of base-58 digits by 256 for each input byte; decoding
 * multiplies the output bytes by 58 for each character. Leading zero bytes add nothing to such a
 * value, so both directions count them separately as leading "1"s.
 */
#include "Base58.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

// A character's position is its digit value, from '1' for 0 to 'z' for 57; reordering would change
// the meaning of existing text.
constexpr std::string_view kAlphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// Digit value of each character; -1 outside the alphabet.
constexpr std::array<std::int8_t, 256> kDigitOf = [] {
    std::array<std::int8_t, 256> table {};
    table.fill(-1);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}();

} // namespace

bool base58Encode(char* out, std::size_t* size, const std::uint8_t* data, std::size_t length)
{
    std::size_t zeros = 0;
    while (zeros < length && data[zeros] == 0)
        ++zeros;

    // log(256) / log(58) is below 1.38: enough digits for any value.
    const std::size_t digitCount = (length - zeros) * 138 / 100 + 1;
    std::vector<std::uint8_t> digits(digitCount, 0);
    std::size_t high = digitCount - 1;
    for (std::size_t i = zeros; i < length; ++i) {
        unsigned carry = data[i];
        std::size_t j = digitCount - 1;
        for (;; --j) {
            // high is where the previous byte's carry ran out. Digits to its right must still be
            // multiplied even when the carry is 0. For bytes 01 00 the first pass leaves digit 1;
            // the second makes it 256, which is 4 * 58 + 24, giving "5R".
            if (j <= high && carry == 0)
                break;
            carry += 256U * digits[j];
            digits[j] = static_cast<std::uint8_t>(carry % 58);
            carry /= 58;
            if (j == 0)
                break;
        }
        high = j;
    }

    std::size_t first = 0;
    while (first < digitCount && digits[first] == 0)
        ++first;
    const std::size_t textLength = zeros + digitCount - first;
    // textLength leaves out the NUL, so a buffer of exactly that size is too small.
    if (*size <= textLength) {
        *size = textLength + 1;
        return false;
    }
    std::size_t written = 0;
    for (; written < zeros; ++written)
        out[written] = '1';
    for (std::size_t j = first; j < digitCount; ++j)
        out[written++] = kAlphabet[digits[j]];
    out[written] = '\0';
    *size = written + 1;
    return true;
}

std::string base58Encode(std::span<const std::uint8_t> data)
{
    // Room for the longest text and its NUL: one byte 255 gives 1 + 2 = 3, for "5Q" and the NUL.
    std::size_t size = data.size() * 138 / 100 + 2;
    std::string text(size, '\0');
    base58Encode(text.data(), &size, data.data(), data.size());
    // size counts the NUL by now, which the string must not keep.
    text.resize(size - 1);
    return text;
}

bool base58DecodeFixed(std::string_view text, std::span<std::uint8_t> out)
{
    std::fill(out.begin(), out.end(), std::uint8_t { 0 });
    if (text.empty())
        return false;
    std::size_t ones = 0;
    while (ones < text.size() && text[ones] == '1')
        ++ones;
    if (ones > out.size())
        return false;

    // Multiply the big-endian value in out by 58 and add each digit; a carry
    // out of the first byte means the value does not fit.
    for (const char c : text) {
        // Without the cast a negative char would index before the table.
        const int digit = kDigitOf[static_cast<unsigned char>(c)];
        if (digit < 0) {
            std::fill(out.begin(), out.end(), std::uint8_t { 0 });
            return false;
        }
        unsigned carry = static_cast<unsigned>(digit);
        for (std::size_t i = out.size(); i-- > 0;) {
            carry += 58U * out[i];
            out[i] = static_cast<std::uint8_t>(carry & 0xFF);
            carry >>= 8;
        }
        if (carry != 0) {
            std::fill(out.begin(), out.end(), std::uint8_t { 0 });
            return false;
        }
    }
    // The leading "1"s stand for zero bytes in front of the value: they
    // must fit in front of it too.
    const auto significant = std::find_if(out.begin(), out.end(), [](std::uint8_t b) { return b != 0; });
    // Into two bytes, "5R" decodes to 01 00, but "15R" fails: it needs one zero byte in front and
    // has none.
    if (static_cast<std::size_t>(significant - out.begin()) < ones) {
        std::fill(out.begin(), out.end(), std::uint8_t { 0 });
        return false;
    }
    return true;
}
