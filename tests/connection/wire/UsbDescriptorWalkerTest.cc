/*
 * Checks a walker over blocks of USB descriptors, in which the first byte of a descriptor is its
 * length and the second its type, against byte offsets worked out by hand. A table of blocks
 * drives one parameterized test of the plain walk, which compares the offsets that come out and
 * the status the walk ends with. Further tests ask the same walker for one type at a time. Longer
 * blocks are joined from a few well-formed descriptors, with malformed ones written in place.
 */
#include <cstddef> // for std::size_t
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "UsbDescriptorWalker.h"
#include "UsbDescriptors.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Bytes 2 and 3 give the configuration's total length, low byte first: 25 = 9 + 9 + 7, this
// descriptor with one interface and one endpoint. Blocks below keep the 25 whatever they are
// joined with, so the walk has to go by the block's real size.
const Bytes kConfiguration = { 9, 2, 25, 0, 1, 1, 0, 0x80, 50 };
const Bytes kInterface = { 9, 4, 0, 0, 1, 8, 6, 0x50, 0 };
const Bytes kEndpoint = { 7, 5, 0x81, 2, 0, 2, 0 };

// Parts are laid end to end with no padding, so a part's offset is the sum of the sizes before it:
// the endpoint after a configuration and an interface is at 9 + 9 = 18.
Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A row states only what differs from the defaults, which stand for a walk from offset 0 that
// yields nothing and ends normally. The name becomes part of the test's name, so it must be unique
// and hold only letters and digits.
struct WalkRow {
    const char* name;
    Bytes block;
    std::size_t start = 0;
    // Where each whole descriptor the walk yields begins, in order.
    std::vector<std::size_t> offsets {};
    UsbDescriptorWalkStatus status = UsbDescriptorWalkStatus::End;
};

class UsbDescriptorWalkerTest : public ::testing::TestWithParam<WalkRow> { };

TEST_P(UsbDescriptorWalkerTest, yieldsEveryWholeDescriptorThenStopsWithItsStatus)
{
    const WalkRow& row = GetParam();
    // The block sits in a buffer of exactly its size, so a read one byte
    // past it is an AddressSanitizer report.
    const Bytes block = row.block;
    UsbDescriptorWalker walker(block, row.start);
    std::vector<std::size_t> offsets {};
    // An empty descriptor ends the loop whatever the reason; only the status read afterwards tells
    // a normal end from a malformed block.
    for (auto descriptor = walker.next(); !descriptor.empty(); descriptor = walker.next()) {
        offsets.push_back(walker.offset());
        EXPECT_EQ(descriptor.size(), block[walker.offset()]) << "a descriptor is its bLength bytes";
        EXPECT_EQ(descriptor.data(), block.data() + walker.offset());
    }
    EXPECT_EQ(offsets, row.offsets);
    EXPECT_EQ(walker.status(), row.status);
    EXPECT_TRUE(walker.next().empty()) << "a finished walk stays finished";
    EXPECT_EQ(walker.status(), row.status);
}

// The malformed rows sit on the limits: a claim of 8 bytes with 7 left, a single byte left where a
// header needs two, and a length of 1. A length of 2, the header alone, is still yielded.
INSTANTIATE_TEST_SUITE_P(Blocks, UsbDescriptorWalkerTest,
    ::testing::Values(
        WalkRow { .name = "configurationWithInterfaceAndEndpoint",
            .block = join({ kConfiguration, kInterface, kEndpoint }),
            .offsets = { 0, 9, 18 } },
        WalkRow { .name = "emptyBlock", .block = {} },
        WalkRow { .name = "startInsideTheBlock",
            .block = join({ kConfiguration, kInterface, kEndpoint }),
            .start = 9,
            .offsets = { 9, 18 } },
        WalkRow { .name = "startAtTheEnd", .block = kConfiguration, .start = 9 },
        WalkRow { .name = "startPastTheEnd", .block = kConfiguration, .start = 40 },
        WalkRow { .name = "zeroLength",
            .block = join({ kConfiguration, { 0, 4, 0, 0 }, kEndpoint }),
            .offsets = { 0 },
            .status = UsbDescriptorWalkStatus::ZeroLength },
        WalkRow { .name = "zeroLengthFirst",
            .block = { 0, 2, 0, 0 },
            .status = UsbDescriptorWalkStatus::ZeroLength },
        WalkRow { .name = "lengthOfOne",
            .block = join({ kConfiguration, { 1, 4, 0 } }),
            .offsets = { 0 },
            .status = UsbDescriptorWalkStatus::LengthBelowHeader },
        WalkRow { .name = "lengthPastTheEnd",
            .block = join({ kConfiguration, { 9, 4, 0, 0, 1, 8 } }),
            .offsets = { 0 },
            .status = UsbDescriptorWalkStatus::LengthPastEnd },
        WalkRow { .name = "lengthOneBytePastTheEnd",
            .block = join({ kConfiguration, { 8, 5, 0x81, 2, 0, 2, 0 } }),
            .offsets = { 0 },
            .status = UsbDescriptorWalkStatus::LengthPastEnd },
        WalkRow { .name = "largestLengthInASmallBlock",
            .block = { 255, 2, 0, 0 },
            .status = UsbDescriptorWalkStatus::LengthPastEnd },
        WalkRow { .name = "truncatedHeader",
            .block = join({ kConfiguration, { 9 } }),
            .offsets = { 0 },
            .status = UsbDescriptorWalkStatus::TruncatedHeader },
        WalkRow { .name = "oneByteBlock", .block = { 9 }, .status = UsbDescriptorWalkStatus::TruncatedHeader },
        WalkRow { .name = "headerOnlyDescriptor", .block = { 2, 0x24 }, .offsets = { 0 } }),
    [](const ::testing::TestParamInfo<WalkRow>& info) { return std::string(info.param.name); });

// Each search goes on behind the last find, so the second interface is at 9 + 9 + 7 = 25 and the
// third search runs to the end.
TEST(UsbDescriptorWalkerTypeTest, findsEachDescriptorOfTheTypeInOrder)
{
    const Bytes block = join({ kConfiguration, kInterface, kEndpoint, kInterface, kEndpoint });
    UsbDescriptorWalker walker(block);
    ASSERT_FALSE(walker.nextOfType(UsbDescriptor::kInterface).empty());
    EXPECT_EQ(walker.offset(), 9u);
    ASSERT_FALSE(walker.nextOfType(UsbDescriptor::kInterface).empty());
    EXPECT_EQ(walker.offset(), 25u);
    EXPECT_TRUE(walker.nextOfType(UsbDescriptor::kInterface).empty());
    EXPECT_EQ(walker.status(), UsbDescriptorWalkStatus::End);
}

TEST(UsbDescriptorWalkerTypeTest, aMalformedDescriptorHidesTheOnesOfTheTypeBehindIt)
{
    // The interface at offset 11 is intact but out of reach: with a length of 0 at offset 9 there
    // is no telling where the next descriptor starts.
    const Bytes block = join({ kConfiguration, { 0, 4 }, kInterface });
    UsbDescriptorWalker walker(block);
    EXPECT_TRUE(walker.nextOfType(UsbDescriptor::kInterface).empty());
    EXPECT_EQ(walker.status(), UsbDescriptorWalkStatus::ZeroLength);
}

// The first search must look at offset 0 itself and not step over it.
TEST(UsbDescriptorWalkerTypeTest, theDescriptorAtTheStartCounts)
{
    const Bytes block = join({ kConfiguration, kInterface });
    UsbDescriptorWalker walker(block);
    const auto configuration = walker.nextOfType(UsbDescriptor::kConfiguration);
    ASSERT_EQ(configuration.size(), UsbDescriptor::kConfigurationLength);
    EXPECT_EQ(walker.offset(), 0u);
}

} // namespace
