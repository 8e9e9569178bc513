/*
 * Builds hello messages and reads their raw bytes back at fixed offsets, to pin down the layout
 * and the way long texts are cut. One test checks sizes, version and header for short texts; the
 * other passes the same text as client id and host name and compares both fields through textAt.
 */
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HelloPayload.h"
#include "Message.h"

namespace {

// Offsets from the wire description of the hello, written out here rather
// than taken from the client's layout constants.
constexpr std::size_t kClientIdAt = 33;
constexpr std::size_t kHostNameAt = 97;
// At most 63 bytes of text and a NUL. The fields adjoin: 33 + 64 = 97 for the host name, and 97 +
// 64 = 161 for the version.
constexpr std::size_t kFieldWidth = 64;

// Returns the text up to the first NUL, or all 64 bytes if the field has none, which then differs
// from every expected text. The message must reach offset + 64, as subspan needs that range to
// exist.
std::string textAt(const Message& message, std::size_t offset)
{
    const auto field = message.bytes().subspan(offset, kFieldWidth);
    std::string text;
    for (const std::uint8_t byte : field) {
        if (byte == 0)
            break;
        text.push_back(static_cast<char>(byte));
    }
    return text;
}

TEST(HelloPayloadTest, theHelloCarriesClientIdHostNameAndVersionAtTheirOffsets)
{
    const auto hello = HelloPayload::build("Ada (ada)", "workbench", { 5, 9, 8 });
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->type(), MSG_HELLO);
    // Two fields of 64 bytes and four bytes from 161 on make 132; the header of 33 brings the
    // message to 165.
    EXPECT_EQ(hello->payloadLength(), 132u);
    EXPECT_EQ(hello->size(), 165u);
    EXPECT_EQ(textAt(*hello, kClientIdAt), "Ada (ada)");
    EXPECT_EQ(textAt(*hello, kHostNameAt), "workbench");
    const auto bytes = hello->bytes();
    EXPECT_EQ(bytes[161], 5);
    EXPECT_EQ(bytes[162], 9);
    EXPECT_EQ(bytes[163], 8);
    EXPECT_EQ(bytes[164], 0);
    // Byte 0 and bytes 29 to 32 of the header are left out, as they need not be zero.
    for (std::size_t i = 1; i < 29; ++i)
        EXPECT_EQ(bytes[i], 0) << "header byte " << i;
}

struct CutRow {
    std::string name;
    std::string text;
    std::string expected; // what the 64-byte field holds before its NUL
};

// A text that does not fit its field with its NUL loses whole characters
// from its end; the field always ends in NUL and nothing spills into the
// next field.
TEST(HelloPayloadTest, longTextsAreCutToWholeCharactersInsideTheirField)
{
    const std::string sixtyThree(63, 'a');
    const std::string twoByte = "\xC3\xA9"; // é
    const std::string threeByte = "\xE2\x82\xAC"; // €
    const std::string fourByte = "\xF0\x9F\x94\x8C"; // a plug
    // With 62 bytes of 'd', a two-byte character would need 64, so it goes as a whole and 62
    // remain. After 61 it ends exactly at 63 and stays, and only the "x" is lost.
    const std::vector<CutRow> rows {
        { .name = "empty", .text = "", .expected = "" },
        { .name = "exactly 63 bytes fits", .text = sixtyThree, .expected = sixtyThree },
        { .name = "64 bytes lose the last", .text = std::string(64, 'b'), .expected = std::string(63, 'b') },
        { .name = "far too long", .text = std::string(300, 'c'), .expected = std::string(63, 'c') },
        { .name = "two-byte character across the limit", .text = std::string(62, 'd') + twoByte,
            .expected = std::string(62, 'd') },
        { .name = "two-byte character ending at the limit", .text = std::string(61, 'd') + twoByte + "x",
            .expected = std::string(61, 'd') + twoByte },
        { .name = "three-byte character across the limit", .text = std::string(61, 'e') + threeByte,
            .expected = std::string(61, 'e') },
        { .name = "four-byte character across the limit", .text = std::string(60, 'f') + fourByte,
            .expected = std::string(60, 'f') },
        { .name = "only multi-byte characters", .text = [&] {
             std::string s;
             for (int i = 0; i < 30; ++i)
                 s += threeByte;
             return s;
         }(),
            .expected = [&] {
                std::string s;
                // 21 characters of three bytes fill the 63 exactly; a 22nd would need 66.
                for (int i = 0; i < 21; ++i)
                    s += threeByte;
                return s;
            }() },
    };
    for (const CutRow& row : rows) {
        SCOPED_TRACE(row.name);
        const auto hello = HelloPayload::build(row.text, row.text, { 1, 2, 3 });
        ASSERT_TRUE(hello);
        EXPECT_EQ(textAt(*hello, kClientIdAt), row.expected);
        EXPECT_EQ(textAt(*hello, kHostNameAt), row.expected);
        // textAt stops at the first NUL and would miss a stray byte at the end of a field, so the
        // last bytes, 96 and 160, are checked on their own.
        EXPECT_EQ(hello->bytes()[kClientIdAt + 63], 0) << "the client id field ends in NUL";
        EXPECT_EQ(hello->bytes()[kHostNameAt + 63], 0) << "the host name field ends in NUL";
        // A host name that ran past its field would overwrite this byte first.
        EXPECT_EQ(hello->bytes()[161], 1) << "the version is untouched";
    }
}

} // namespace
