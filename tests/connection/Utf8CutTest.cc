/*
 * Checks, row by row, that cutUtf8 returns at most maxBytes bytes of a text and moves the cut back
 * to the start of a character that would otherwise be split. Malformed input is covered as well: a
 * long run of continuation bytes is cut at the width instead of being stepped over.
 */
#include "Utf8Cut.h"

#include <cstddef> // for std::size_t
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Utf8CutTest, cutsAtTheWidthOrBeforeTheCharacterItWouldSplit)
{
    struct Row {
        const char* name;
        // In a new row, don't let a digit or a letter from a to f follow a \x escape directly: the
        // compiler would read it as part of the escape.
        std::string text;
        // Counts bytes, not characters: two letters and a three-byte character are 5 bytes, so a
        // width of 4 falls inside the character and leaves 2.
        std::size_t maxBytes;
        std::string expected;
    };
    // "\xC3\xA9" is a two-byte character, "\xE2\x82\xAC" three bytes and
    // "\xF0\x9F\x98\x80" four.
    const Row rows[] = {
        { .name = "shorter than the width", .text = "abc", .maxBytes = 5, .expected = "abc" },
        { .name = "exactly the width", .text = "abcde", .maxBytes = 5, .expected = "abcde" },
        { .name = "ASCII longer than the width", .text = "abcdefg", .maxBytes = 5, .expected = "abcde" },
        { .name = "empty", .text = "", .maxBytes = 3, .expected = "" },
        { .name = "width 0", .text = "abc", .maxBytes = 0, .expected = "" },
        { .name = "two-byte character ending at the width",
            .text = "abc\xC3\xA9z",
            .maxBytes = 5,
            .expected = "abc\xC3\xA9" },
        { .name = "two-byte character across the width",
            .text = "abcd\xC3\xA9",
            .maxBytes = 5,
            .expected = "abcd" },
        { .name = "three-byte character, one byte in",
            .text = "ab\xE2\x82\xAC",
            .maxBytes = 3,
            .expected = "ab" },
        { .name = "three-byte character, two bytes in",
            .text = "ab\xE2\x82\xAC",
            .maxBytes = 4,
            .expected = "ab" },
        { .name = "four-byte character, three bytes in",
            .text = "a\xF0\x9F\x98\x80",
            .maxBytes = 4,
            .expected = "a" },
        { .name = "character at the start wider than the width",
            .text = "\xF0\x9F\x98\x80",
            .maxBytes = 2,
            .expected = "" },
        { .name = "a run of continuation bytes longer than any character is cut at the width",
            .text = "a\x80\x80\x80\x80\x80",
            .maxBytes = 5,
            .expected = "a\x80\x80\x80\x80" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(cutUtf8(row.text, row.maxBytes), row.expected);
    }
}

} // namespace
