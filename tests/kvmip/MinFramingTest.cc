// MIN frames byte for byte: what the context writes for given frames, what
// its receiver delivers from given wire bytes, and which bytes it drops.
// The expected bytes were worked out apart from the code (CRC-32 from a
// reference library), so a shared misunderstanding cannot pass both.

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Min.h"
#include "MinTestShim.h"

namespace {

std::vector<std::uint8_t> goldenBytes(const std::string& hex)
{
    std::vector<std::uint8_t> bytes;
    std::istringstream in(hex);
    std::string pair;
    while (in >> pair)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
    return bytes;
}

std::string goldenHex(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    static const char digits[] = "0123456789ABCDEF";
    for (const std::uint8_t byte : bytes) {
        if (!text.empty())
            text += ' ';
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text;
}

struct GoldenContext {
    GoldenContext() { minInitContext(context, 0, &shim); }

    MinTestShim shim;
    MinContext context;
};

struct GoldenWriteRow {
    const char* name;
    std::uint8_t id = 0;
    std::vector<std::uint8_t> payload;
    std::uint8_t seq = 0; // the sequence number the frame gets
    const char* wire = "";
};

class GoldenWriteTest : public ::testing::TestWithParam<GoldenWriteRow> { };

TEST_P(GoldenWriteTest, writesTheFrameByteForByte)
{
    const GoldenWriteRow& row = GetParam();
    GoldenContext link;
    link.context.windowStart = row.seq;
    link.context.windowEnd = row.seq;
    ASSERT_TRUE(minQueueFrame(
        link.context, row.id, row.payload.data(), static_cast<std::uint8_t>(row.payload.size())));
    minPoll(link.context, nullptr, 0);
    EXPECT_EQ(goldenHex(link.shim.takeWire()), row.wire);
    EXPECT_EQ(link.shim.framesStarted, 1);
    EXPECT_EQ(link.shim.framesFinished, 1);
}

INSTANTIATE_TEST_SUITE_P(Frames, GoldenWriteTest,
    ::testing::Values(GoldenWriteRow { .name = "heartbeat",
                          .id = MIN_ID_HEARTBEAT,
                          .payload = {},
                          .wire = "AA AA AA 82 00 00 1D F0 16 FC 55" },
        // Stuffed after every second 0xAA; the receiver drops the 0x55.
        GoldenWriteRow { .name = "payloadOfThreeHeaderBytes",
            .id = MIN_ID_KEYBOARD_REPORT,
            .payload = { 0xAA, 0xAA, 0xAA },
            .seq = 1,
            .wire = "AA AA AA 87 01 03 AA AA 55 AA 2B A6 C5 BE 55" },
        // The CRC's last two bytes are 0xAA 0xAA: a 0x55 is stuffed in
        // before the end byte.
        GoldenWriteRow { .name = "crcThatNeedsStuffing",
            .id = MIN_ID_KEYBOARD_REPORT,
            .payload = { 0x00, 0x2F, 0x5A },
            .wire = "AA AA AA 87 00 03 00 2F 5A 39 60 AA AA 55 55" },
        GoldenWriteRow { .name = "sequence255",
            .id = MIN_ID_HEARTBEAT,
            .payload = {},
            .seq = 255,
            .wire = "AA AA AA 82 FF 00 8E D4 EB 8E 55" }),
    [](const ::testing::TestParamInfo<GoldenWriteRow>& info) { return std::string(info.param.name); });

TEST(GoldenSequenceTest, sequence255IsFollowedBy0)
{
    GoldenContext link;
    link.context.windowStart = 255;
    link.context.windowEnd = 255;
    ASSERT_TRUE(minQueueFrame(link.context, MIN_ID_HEARTBEAT, nullptr, 0));
    ASSERT_TRUE(minQueueFrame(link.context, MIN_ID_HEARTBEAT, nullptr, 0));
    minPoll(link.context, nullptr, 0);
    minPoll(link.context, nullptr, 0);
    EXPECT_EQ(goldenHex(link.shim.takeWire()),
        "AA AA AA 82 FF 00 8E D4 EB 8E 55 "
        "AA AA AA 82 00 00 1D F0 16 FC 55");
    EXPECT_EQ(link.context.windowEnd, 1);
}

// A shim that notes how much was on the wire when a frame reached the
// application.
class GoldenOrderShim : public MinTestShim {
public:
    void minApplicationHandler(
        std::uint8_t id, const std::uint8_t* payload, std::uint8_t length, std::uint8_t port) override
    {
        wireAtDelivery.push_back(wire.size());
        MinTestShim::minApplicationHandler(id, payload, length, port);
    }

    std::vector<std::size_t> wireAtDelivery;
};

TEST(GoldenAckTest, anInOrderFrameIsAcknowledgedBeforeItIsDeliveredAndADuplicateIsNot)
{
    GoldenOrderShim shim;
    MinContext context;
    minInitContext(context, 0, &shim);
    context.nextExpected = 4;
    // Heartbeat-shaped transport frame with sequence 4, from the peer.
    const auto frame = goldenBytes("AA AA AA 82 04 00 79 9C D3 F8 55");
    minPoll(context, frame.data(), static_cast<std::uint32_t>(frame.size()));
    ASSERT_EQ(shim.received.size(), 1u);
    EXPECT_EQ(shim.received[0].id, MIN_ID_HEARTBEAT);
    const std::string ack = "AA AA AA FF 05 01 05 90 FB DE C8 55";
    EXPECT_EQ(goldenHex(shim.wire), ack);
    EXPECT_EQ(shim.wireAtDelivery[0], goldenBytes(ack).size()) << "delivered before its acknowledgement";

    shim.takeWire();
    minPoll(context, frame.data(), static_cast<std::uint32_t>(frame.size()));
    EXPECT_EQ(shim.received.size(), 1u) << "the copy was delivered";
    EXPECT_TRUE(shim.wire.empty()) << "the copy was acknowledged: " << goldenHex(shim.wire);
    EXPECT_EQ(context.sequenceMismatchDrops, 1u);
}

struct GoldenReadRow {
    const char* name;
    const char* wire;
    // What reaches the application, in order.
    std::vector<MinTestShim::Frame> delivered;
};

class GoldenReadTest : public ::testing::TestWithParam<GoldenReadRow> { };

const char* const kGoodPlain = "AA AA AA 03 01 40 92 C0 17 9A 55"; // a state report, 0x40

TEST_P(GoldenReadTest, deliversWhatIsWholeAndDropsTheRest)
{
    const GoldenReadRow& row = GetParam();
    const std::vector<std::uint8_t> bytes = goldenBytes(row.wire);
    // Whole, and one byte a poll: the receiver keeps its state between.
    for (const bool byteByByte : { false, true }) {
        SCOPED_TRACE(byteByByte ? "byte by byte" : "at once");
        GoldenContext link;
        if (byteByByte) {
            for (const std::uint8_t byte : bytes)
                minPoll(link.context, &byte, 1);
        } else {
            minPoll(link.context, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        }
        ASSERT_EQ(link.shim.received.size(), row.delivered.size());
        for (std::size_t n = 0; n < row.delivered.size(); ++n) {
            EXPECT_EQ(link.shim.received[n].id, row.delivered[n].id) << "frame " << n;
            EXPECT_EQ(goldenHex(link.shim.received[n].payload), goldenHex(row.delivered[n].payload))
                << "frame " << n;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Wire, GoldenReadTest,
    ::testing::Values(GoldenReadRow { "stuffedPayload", "AA AA AA 87 00 03 AA AA 55 AA 16 C6 EC 0E 55",
                          { { MIN_ID_KEYBOARD_REPORT, { 0xAA, 0xAA, 0xAA } } } },
        GoldenReadRow { "stuffedCrc", "AA AA AA 87 00 03 00 2F 5A 39 60 AA AA 55 55",
            { { MIN_ID_KEYBOARD_REPORT, { 0x00, 0x2F, 0x5A } } } },
        GoldenReadRow { "plainFrame", kGoodPlain, { { MIN_ID_STATE_REPORT, { 0x40 } } } },
        // Three 0xAA restart the receiver, even inside a payload.
        GoldenReadRow { "truncatedFrame", "AA AA AA 87 00 05 01 02 AA AA AA 03 01 40 92 C0 17 9A 55",
            { { MIN_ID_STATE_REPORT, { 0x40 } } } },
        GoldenReadRow { "wrongCrc", "AA AA AA 03 01 40 92 C0 17 9B 55 AA AA AA 03 01 40 92 C0 17 9A 55",
            { { MIN_ID_STATE_REPORT, { 0x40 } } } },
        GoldenReadRow { "wrongEndByte", "AA AA AA 03 01 40 92 C0 17 9A 56 AA AA AA 03 01 40 92 C0 17 9A 55",
            { { MIN_ID_STATE_REPORT, { 0x40 } } } },
        GoldenReadRow { "garbageBetweenFrames",
            "00 55 FF AA 12 AA 55 55 AA AA AA 03 01 40 92 C0 17 9A 55 13 AA AA 00 AA AA AA 03 01 40 92 C0 17 "
            "9A 55",
            { { MIN_ID_STATE_REPORT, { 0x40 } }, { MIN_ID_STATE_REPORT, { 0x40 } } } },
        // Two 0xAA then another byte abandon the frame being received.
        GoldenReadRow { "twoHeaderBytesInsideAFrame", "AA AA AA 03 01 AA AA 40 92 C0 17 9A 55", {} },
        // A fourth 0xAA is the id/control byte of the frame it starts.
        GoldenReadRow { "fourHeaderBytes", "AA AA AA AA 03 01 40 92 C0 17 9A 55", {} }),
    [](const ::testing::TestParamInfo<GoldenReadRow>& info) { return std::string(info.param.name); });

TEST(GoldenReadTest, aFourthHeaderByteStartsTheFrameAsItsIdControl)
{
    // 0xAA as id/control: a transport frame with id 0x2A, sequence 0, empty.
    GoldenContext link;
    const auto bytes = goldenBytes("AA AA AA AA 00 00 2B AE 01 A4 55");
    minPoll(link.context, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    ASSERT_EQ(link.shim.received.size(), 1u);
    EXPECT_EQ(link.shim.received[0].id, 0x2A);
}

TEST(GoldenReadTest, aResetFromThePeerSetsTheSequenceNumbersBackAndEmptiesTheQueue)
{
    GoldenContext link;
    for (int n = 0; n < 3; ++n)
        ASSERT_TRUE(minQueueFrame(link.context, MIN_ID_HEARTBEAT, nullptr, 0));
    minPoll(link.context, nullptr, 0);
    link.context.nextExpected = 9;
    const auto reset = goldenBytes("AA AA AA FE 00 00 40 1B 87 C8 55");
    minPoll(link.context, reset.data(), static_cast<std::uint32_t>(reset.size()));
    EXPECT_EQ(link.context.framesQueued, 0);
    EXPECT_EQ(link.context.windowStart, 0);
    EXPECT_EQ(link.context.windowEnd, 0);
    EXPECT_EQ(link.context.nextExpected, 0);
    EXPECT_EQ(link.context.ringBytesUsed, 0);
    EXPECT_EQ(link.context.resetsReceived, 1u);
}

} // namespace
