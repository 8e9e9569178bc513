// The administration record: written and read back, and replies that do
// not hold together refused.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AdminRecord.h"

namespace {

std::vector<std::uint8_t> header(std::int64_t a, std::int64_t b, std::int64_t c)
{
    std::vector<std::uint8_t> out;
    for (const std::int64_t length : { a, b, c }) {
        const auto value = static_cast<std::uint32_t>(length);
        for (int n = 0; n < 4; ++n)
            out.push_back(static_cast<std::uint8_t>(value >> (8 * n)));
    }
    return out;
}

TEST(AdminRecordTest, aRecordReadsBackAsWritten)
{
    const AdminRecord record {
        .first = "output\ntext", .second = "onReply", .third = std::string("a\0b", 3)
    };
    const std::vector<std::uint8_t> bytes = record.encode();
    std::vector<std::uint8_t> expected = header(11, 7, 3);
    for (const std::string* text : { &record.first, &record.second, &record.third })
        expected.insert(expected.end(), text->begin(), text->end());
    EXPECT_EQ(bytes, expected);
    const auto back = AdminRecord::decode(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->first, record.first);
    EXPECT_EQ(back->second, record.second);
    EXPECT_EQ(back->third, record.third);
    // Bytes after the texts are left alone.
    std::vector<std::uint8_t> longer = bytes;
    longer.push_back(0x55);
    EXPECT_TRUE(AdminRecord::decode(longer));
    EXPECT_TRUE(AdminRecord::decode(header(0, 0, 0)));
}

TEST(AdminRecordTest, aReplyThatDoesNotHoldTogetherIsRefused)
{
    struct Row {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<std::uint8_t> pastTheEnd = header(2, 2, 2);
    pastTheEnd.resize(pastTheEnd.size() + 5, 'x');
    std::vector<std::uint8_t> overflowing = header(0x7FFFFFFF, 0x7FFFFFFF, 2);
    overflowing.resize(overflowing.size() + 4, 'x');
    const Row rows[] = {
        { "shorter than its lengths", { 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 } },
        { "a negative length", header(-1, 0, 0) },
        { "texts past the end", pastTheEnd },
        { "lengths whose sum wraps in 32 bits", overflowing },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(AdminRecord::decode(row.bytes));
    }
}

} // namespace
