/*
 * Checks Base58 encoding and fixed-width decoding in three ways: against known pairs of bytes and
 * text, at the limits of the caller's buffers, and against Python's base58 module on pseudo-random
 * input. Bytes are written as hex in the tables and in the exchange with the Python process, so
 * two small converters serve the tests. The last test needs /usr/bin/python3 with that module
 * installed.
 */
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Base58.h"
#include "ChildProcess.h"

namespace {

// Takes two digits at a time, so an odd last digit is dropped and an empty string gives no bytes.
// A pair that does not start with a hex digit makes std::stoul throw.
std::vector<std::uint8_t> fromHex(const std::string& hex)
{
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Writes two digits for every byte, leading zeros included, so the text shows the width of a
// buffer as well as its value.
std::string toHex(std::span<const std::uint8_t> bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (std::uint8_t b : bytes) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

// Leading zero bytes count: each one becomes a '1' in the text, so 000001 is "11" for the two
// zeros and then '2', the digit for one.
struct Vector {
    const char* hex;
    const char* text;
};

// The published encode/decode pairs of Bitcoin's Base58, and the leading
// zero cases shown on the local interface.
constexpr Vector kVectors[] = {
    { "", "" },
    { "61", "2g" },
    { "626262", "a3gV" },
    { "636363", "aPEr" },
    { "73696d706c792061206c6f6e6720737472696e67", "2cFupjhnEsSn59qHXstmK2ffpLv2" },
    { "00eb15231dfceb60925886b67d065299925915aeb172c06647", "1NS17iag9jJgTHD1VXjvLCEnZuQ3rJDE9L" },
    { "516b6fcd0f", "ABnLTmg" },
    { "bf4f89001e670274dd", "3SEo3LWLoPntC" },
    { "572e4794", "3EFU7m" },
    { "ecac89cad93923c02321", "EJDM8drfXA6uyA" },
    { "10c8511e", "Rt5zm" },
    { "00000000000000000000", "1111111111" },
    { "000001", "112" },
    { "00", "1" },
    { "00ff", "15Q" },
};

TEST(Base58Test, encodesThePublishedVectors)
{
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(v.hex);
        EXPECT_EQ(base58Encode(fromHex(v.hex)), v.text);
    }
}

TEST(Base58Test, decodesThePublishedVectorsIntoTheirOwnWidth)
{
    for (const Vector& v : kVectors) {
        if (*v.text == '\0')
            continue; // nothing to decode
        SCOPED_TRACE(v.text);
        const std::vector<std::uint8_t> expected = fromHex(v.hex);
        // The decoder fills the width it is given, so the buffer is sized from the expected bytes
        // beforehand.
        std::vector<std::uint8_t> out(expected.size());
        ASSERT_TRUE(base58DecodeFixed(v.text, out));
        EXPECT_EQ(out, expected);
    }
}

// The size goes in as the buffer's capacity and comes out as the room needed, NUL included: 6
// characters + 1 = 7. It is overwritten on failure too, so it must be set again before each call.
TEST(Base58Test, encoderWritesNothingIntoABufferTooSmallAndSaysWhatItNeeds)
{
    const std::uint8_t data[] = { 0x57, 0x2e, 0x47, 0x94 }; // "3EFU7m"
    char small[3] = { 'x', 'x', 'x' };
    std::size_t size = sizeof small;
    EXPECT_FALSE(base58Encode(small, &size, data, sizeof data));
    EXPECT_EQ(size, 7U);
    EXPECT_EQ(std::string(small, 3), "xxx");

    char exact[7];
    size = sizeof exact;
    EXPECT_TRUE(base58Encode(exact, &size, data, sizeof data));
    EXPECT_EQ(size, 7U);
    EXPECT_STREQ(exact, "3EFU7m");

    char one[6];
    size = sizeof one; // no room for the NUL
    EXPECT_FALSE(base58Encode(one, &size, data, sizeof data));
    EXPECT_EQ(size, 7U);
}

// The width is fixed by the caller and short values get zeros in front. For instance "2g" is 1 *
// 58 + 39 = 97 = 0x61, which fills the last of four bytes. "1112" needs three zero bytes and one
// more, so it cannot fit in three.
TEST(Base58Test, fixedWidthDecodingRightAlignsShortValuesAndRefusesWhatDoesNotFit)
{
    struct Case {
        const char* name;
        const char* text;
        std::size_t width;
        bool ok;
        const char* hex;
    };
    const Case cases[] = {
        { "shortValueRightAligned", "2g", 4, true, "00000061" },
        { "leadingOnesFit", "112", 4, true, "00000001" },
        { "fullWidth", "7YXq9G", 4, true, "ffffffff" },
        { "oneTooLarge", "7YXq9H", 4, false, "00000000" },
        { "tooManyLeadingOnes", "11111", 4, false, "00000000" },
        { "onesPlusValueTooWide", "1112", 3, false, "000000" },
        { "zeroLetter", "2g0", 4, false, "00000000" },
        { "capitalO", "O2", 4, false, "00000000" },
        { "capitalI", "I2", 4, false, "00000000" },
        { "smallL", "l2", 4, false, "00000000" },
        { "empty", "", 4, false, "00000000" },
        { "nonAscii", "2\xC3\xBC", 4, false, "00000000" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The 0xAA filling makes untouched bytes visible: a refused text must leave the whole
        // buffer zero, not as it was or half written.
        std::vector<std::uint8_t> out(c.width, 0xAA);
        EXPECT_EQ(base58DecodeFixed(c.text, out), c.ok);
        EXPECT_EQ(toHex(out), c.hex);
    }
}

TEST(Base58Test, agreesWithAnIndependentImplementationOnRandomInputs)
{
    // The fixed seed gives the same inputs in each run, so a failure can be repeated. Lengths run
    // from 0 to 39 bytes.
    std::mt19937 random(20261213);
    std::vector<std::vector<std::uint8_t>> inputs;
    for (int i = 0; i < 200; ++i) {
        std::vector<std::uint8_t> bytes(random() % 40);
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(random());
        // Leading zero bytes are where encoders most often differ.
        if (i % 4 == 0 && !bytes.empty())
            bytes[0] = 0;
        // Every eighth input of two bytes or more thus starts with two zeros, since i % 8 == 0
        // implies i % 4 == 0.
        if (i % 8 == 0 && bytes.size() > 1)
            bytes[1] = 0;
        inputs.push_back(bytes);
    }
    // The script answers each hex line with one line in the same order, which lets the loop below
    // match answers to inputs by index. The '=' in front keeps the answer to an empty input from
    // being an empty line.
    ChildProcess python({ "/usr/bin/python3", "-c",
        "import base58, sys\n"
        "for line in sys.stdin:\n"
        "    print('=' + base58.b58encode(bytes.fromhex(line.strip())).decode(), flush=True)\n" });
    std::ostringstream request;
    for (const auto& bytes : inputs)
        request << toHex(bytes) << "\n";
    python.writeInput(request.str());
    // The script reads until its input ends, so waiting for it before closing the input would
    // never return.
    python.closeInput();
    ASSERT_EQ(python.wait(), 0) << python.output();

    std::istringstream lines(python.output());
    std::string line;
    std::size_t index = 0;
    while (std::getline(lines, line)) {
        ASSERT_LT(index, inputs.size());
        ASSERT_EQ(line.front(), '=');
        const std::string expected = line.substr(1);
        SCOPED_TRACE(toHex(inputs[index]));
        EXPECT_EQ(base58Encode(inputs[index]), expected);
        std::vector<std::uint8_t> decoded(inputs[index].size());
        // The width comes from the input, so leading zeros must come back as well. Empty inputs
        // are only encoded, as the decoder refuses an empty text.
        if (!inputs[index].empty()) {
            EXPECT_TRUE(base58DecodeFixed(expected, decoded));
            EXPECT_EQ(decoded, inputs[index]);
        }
        ++index;
    }
    // Catches a script that answered fewer lines than it was sent, which the loop alone would
    // accept.
    EXPECT_EQ(index, inputs.size());
}

} // namespace
