// The MIN transport between two contexts joined in memory: a clock the
// test moves and a line that drops, corrupts and repeats whole frames.

#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Min.h"
#include "MinTestShim.h"

namespace {

constexpr std::uint32_t kPollEveryMs = 10;

// One end of the line: it keeps each frame written as a unit, so the line
// can do to whole frames what a serial line does to bytes.
class LineEnd : public MinTestShim {
public:
    void minTxStart(std::uint8_t port) override
    {
        MinTestShim::minTxStart(port);
        wire.clear();
    }
    void minTxFinished(std::uint8_t port) override
    {
        MinTestShim::minTxFinished(port);
        frames.push_back(takeWire());
    }

    std::deque<std::vector<std::uint8_t>> frames;
};

struct LineFaults {
    int dropPercent = 0;
    int corruptPercent = 0;
    int repeatPercent = 0;
};

// Two contexts and the line between them; both see one clock.
class Line {
public:
    explicit Line(LineFaults faults, std::uint32_t startMs = 0)
        : faults_(faults)
    {
        a.nowMs = startMs;
        b.nowMs = startMs;
        minInitContext(contextA, 0, &a);
        minInitContext(contextB, 0, &b);
    }

    // Moves what each end wrote to the other, through the faults, then
    // polls both with what arrived and moves the clock on.
    void step()
    {
        const std::vector<std::uint8_t> toB = carry(a.frames);
        const std::vector<std::uint8_t> toA = carry(b.frames);
        minPoll(contextA, toA.data(), static_cast<std::uint32_t>(toA.size()));
        minPoll(contextB, toB.data(), static_cast<std::uint32_t>(toB.size()));
        a.nowMs += kPollEveryMs;
        b.nowMs += kPollEveryMs;
    }

    LineEnd a;
    LineEnd b;
    MinContext contextA;
    MinContext contextB;

private:
    std::vector<std::uint8_t> carry(std::deque<std::vector<std::uint8_t>>& frames)
    {
        std::vector<std::uint8_t> bytes;
        std::uniform_int_distribution<int> percent(0, 99);
        for (std::vector<std::uint8_t>& frame : frames) {
            if (percent(random_) < faults_.dropPercent)
                continue;
            if (percent(random_) < faults_.corruptPercent) {
                // Past the three header bytes, so the frame starts and then
                // fails its checks.
                std::uniform_int_distribution<std::size_t> at(3, frame.size() - 1);
                frame[at(random_)] ^= static_cast<std::uint8_t>(1u << (random_() % 8));
            }
            const int copies = percent(random_) < faults_.repeatPercent ? 2 : 1;
            for (int n = 0; n < copies; ++n)
                bytes.insert(bytes.end(), frame.begin(), frame.end());
        }
        frames.clear();
        return bytes;
    }

    const LineFaults faults_;
    std::mt19937 random_ { 20261215 };
};

std::vector<std::uint8_t> numberedPayload(int n)
{
    // Lengths from 0 to 255 and bytes that often need stuffing.
    std::vector<std::uint8_t> payload(static_cast<std::size_t>(n * 37 % 256));
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = (i + static_cast<std::size_t>(n)) % 3 == 0 ? 0xAA : static_cast<std::uint8_t>(n + i);
    return payload;
}

struct LineRow {
    const char* name;
    LineFaults faults;
    std::uint32_t startMs = 0;
};

class LossyLineTest : public ::testing::TestWithParam<LineRow> { };

TEST_P(LossyLineTest, everyFrameArrivesOnceAndInOrderBothWays)
{
    constexpr int kFrames = 300;
    Line line(GetParam().faults, GetParam().startMs);
    int queuedA = 0;
    int queuedB = 0;
    // Generous: on a clean line this takes a few seconds of the clock.
    for (int steps = 0; steps < 200000; ++steps) {
        // Each side queues as fast as its queue takes frames.
        while (queuedA < kFrames) {
            const auto payload = numberedPayload(queuedA);
            if (!minQueueFrame(line.contextA, static_cast<std::uint8_t>(queuedA % 64), payload.data(),
                    static_cast<std::uint8_t>(payload.size())))
                break;
            ++queuedA;
        }
        while (queuedB < kFrames) {
            const auto payload = numberedPayload(kFrames - queuedB);
            if (!minQueueFrame(line.contextB, static_cast<std::uint8_t>(queuedB % 64), payload.data(),
                    static_cast<std::uint8_t>(payload.size())))
                break;
            ++queuedB;
        }
        line.step();
        if (line.b.received.size() >= kFrames && line.a.received.size() >= kFrames
            && line.contextA.framesQueued == 0 && line.contextB.framesQueued == 0)
            break;
    }
    ASSERT_EQ(line.b.received.size(), static_cast<std::size_t>(kFrames));
    ASSERT_EQ(line.a.received.size(), static_cast<std::size_t>(kFrames));
    for (int n = 0; n < kFrames; ++n) {
        ASSERT_EQ(line.b.received[n].id, n % 64) << "frame " << n << " from A";
        ASSERT_EQ(line.b.received[n].payload, numberedPayload(n)) << "frame " << n << " from A";
        ASSERT_EQ(line.a.received[n].id, n % 64) << "frame " << n << " from B";
        ASSERT_EQ(line.a.received[n].payload, numberedPayload(kFrames - n)) << "frame " << n << " from B";
    }
    EXPECT_EQ(line.contextA.framesQueued, 0);
    EXPECT_EQ(line.contextB.framesQueued, 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, LossyLineTest,
    ::testing::Values(LineRow { .name = "clean", .faults = {} },
        LineRow { .name = "drops", .faults = { .dropPercent = 25 } },
        LineRow { .name = "corruption", .faults = { .corruptPercent = 25 } },
        LineRow { .name = "repeats", .faults = { .repeatPercent = 25 } },
        LineRow {
            .name = "allAtOnce", .faults = { .dropPercent = 15, .corruptPercent = 15, .repeatPercent = 15 } },
        // The clock wraps past 2^32 while frames are on their way.
        LineRow { .name = "clockWraps",
            .faults = { .dropPercent = 15, .corruptPercent = 15, .repeatPercent = 15 },
            .startMs = 0xFFFFFFFFu - 2000 }),
    [](const ::testing::TestParamInfo<LineRow>& info) { return std::string(info.param.name); });

TEST(LineQueueTest, refusesThe129thFrameAndAPayloadThatDoesNotFitTheRing)
{
    MinTestShim shim;
    MinContext context;
    minInitContext(context, 0, &shim);
    for (int n = 0; n < 128; ++n)
        ASSERT_TRUE(minQueueFrame(context, MIN_ID_HEARTBEAT, nullptr, 0)) << "frame " << n;
    EXPECT_FALSE(minQueueFrame(context, MIN_ID_HEARTBEAT, nullptr, 0));
    EXPECT_EQ(context.framesRefused, 1u);

    const std::vector<std::uint8_t> full(255, 0x11);
    for (const auto& [used, fits] : { std::pair { 769, true }, std::pair { 770, false } }) {
        SCOPED_TRACE(used);
        minInitContext(context, 0, &shim);
        // 769 or 770 bytes in use: three of 255 and the rest.
        for (int n = 0; n < 3; ++n)
            ASSERT_TRUE(minQueueFrame(context, MIN_ID_KEYBOARD_REPORT, full.data(), 255));
        ASSERT_TRUE(minQueueFrame(
            context, MIN_ID_KEYBOARD_REPORT, full.data(), static_cast<std::uint8_t>(used - 765)));
        EXPECT_EQ(minQueueFrame(context, MIN_ID_KEYBOARD_REPORT, full.data(), 255), fits);
        EXPECT_EQ(context.ringBytesUsed, fits ? 1024 : used);
    }
}

// Counts the frames one end writes, by sequence number, with their times.
struct LineWrite {
    std::uint32_t atMs;
    std::uint8_t idControl;
    std::uint8_t seq;
};

std::vector<LineWrite> writesOf(LineEnd& end)
{
    std::vector<LineWrite> writes;
    for (const auto& frame : end.frames)
        writes.push_back(LineWrite { end.nowMs, frame[3], frame[4] });
    end.frames.clear();
    return writes;
}

TEST(LineSilenceTest, afterASecondOfSilenceNothingIsSentAgainButNewFramesStillGoUpToTheWindow)
{
    LineEnd end;
    MinContext context;
    minInitContext(context, 0, &end);
    for (int n = 0; n < 20; ++n)
        ASSERT_TRUE(minQueueFrame(context, MIN_ID_HEARTBEAT, nullptr, 0));
    std::vector<LineWrite> writes;
    for (; end.nowMs < 3000; end.nowMs += kPollEveryMs) {
        minPoll(context, nullptr, 0);
        for (const LineWrite& write : writesOf(end))
            writes.push_back(write);
    }
    std::vector<int> timesSent(256, 0);
    for (const LineWrite& write : writes) {
        EXPECT_LT(write.atMs, 1000u) << "sent at " << write.atMs << " ms, with the peer silent since 0";
        timesSent[write.seq]++;
    }
    for (int seq = 0; seq < 16; ++seq)
        EXPECT_GE(timesSent[seq], 1) << "sequence " << seq;
    EXPECT_EQ(timesSent[16], 0) << "a 17th frame in a window of 16";
    EXPECT_GT(writes.size(), 16u) << "nothing was sent again while the peer counted as there";

    // Once the peer acknowledges some, new frames go out, silent or not.
    end.nowMs = 5000;
    MinTestShim peer;
    MinContext peerContext;
    minInitContext(peerContext, 0, &peer);
    peerContext.nextExpected = 4;
    minSendWireFrame(peerContext, MIN_ID_TRANSPORT_ACK, 4, &peerContext.nextExpected, 0, 0xFF, 1);
    const auto ack = peer.takeWire();
    minPoll(context, ack.data(), static_cast<std::uint32_t>(ack.size()));
    const auto after = writesOf(end);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].seq, 16);
}

TEST(LineAckTest, periodicAcknowledgementsComeOnlyWhileTransportFramesArrive)
{
    Line line(LineFaults {});
    ASSERT_TRUE(minQueueFrame(line.contextA, MIN_ID_HEARTBEAT, nullptr, 0));
    std::vector<LineWrite> acks;
    for (int steps = 0; steps < 300; ++steps) {
        for (const auto& frame : line.b.frames) {
            if (frame[3] == MIN_ID_TRANSPORT_ACK)
                acks.push_back(LineWrite { line.b.nowMs, frame[3], frame[4] });
        }
        line.step();
    }
    // The frame went out on the first poll and arrived on the second.
    ASSERT_FALSE(acks.empty());
    const std::uint32_t arrivedMs = acks.front().atMs - kPollEveryMs;
    EXPECT_GT(acks.size(), 20u) << "no periodic acknowledgement within the second";
    // The first answers the frame; it counts from the poll before, whose
    // time the receiver goes by, so the first periodic one may follow
    // sooner than the rest follow each other.
    for (std::size_t n = 1; n < acks.size(); ++n) {
        if (n > 1) {
            EXPECT_GT(acks[n].atMs - acks[n - 1].atMs, 25u) << "acknowledgement " << n;
        }
        EXPECT_LT(acks[n].atMs - arrivedMs, 1000u + kPollEveryMs) << "acknowledgement " << n;
    }
}

TEST(LineAckTest, anAcknowledgementThatAsksAgainResendsAtOnceAndOnlyWhatWasSent)
{
    struct Row {
        const char* name;
        std::uint8_t next; // the ack's payload
        std::vector<std::uint8_t> resent;
    };
    for (const Row& row : { Row { "twoAgain", 3, { 1, 2 } },
             // Beyond the window: only the frames sent are sent again.
             Row { "farBeyondTheWindow", 200, { 1, 2, 3 } } }) {
        SCOPED_TRACE(row.name);
        LineEnd end;
        MinContext context;
        minInitContext(context, 0, &end);
        for (int n = 0; n < 6; ++n)
            ASSERT_TRUE(minQueueFrame(context, MIN_ID_HEARTBEAT, nullptr, 0));
        for (int n = 0; n < 4; ++n)
            minPoll(context, nullptr, 0); // sequences 0 to 3 go out; the clock stands
        ASSERT_EQ(writesOf(end).size(), 4u);

        MinTestShim peer;
        MinContext peerContext;
        minInitContext(peerContext, 0, &peer);
        minSendWireFrame(peerContext, MIN_ID_TRANSPORT_ACK, 1, &row.next, 0, 0xFF, 1);
        const auto ack = peer.takeWire();
        // Polled with the clock unmoved: nothing is due for a resend.
        minPoll(context, ack.data(), static_cast<std::uint32_t>(ack.size()));
        std::vector<std::uint8_t> resent;
        for (const LineWrite& write : writesOf(end))
            resent.push_back(write.seq);
        // What follows the resends is the next new frame.
        ASSERT_EQ(resent.size(), row.resent.size() + 1);
        EXPECT_EQ(resent.back(), 4);
        resent.pop_back();
        EXPECT_EQ(resent, row.resent);
        EXPECT_EQ(context.windowStart, 1);
        EXPECT_EQ(context.framesQueued, 5);
    }
}

TEST(LineAckTest, anAcknowledgementOfMoreThanTheWindowIsCountedAndChangesNothing)
{
    LineEnd end;
    MinContext context;
    minInitContext(context, 0, &end);
    for (int n = 0; n < 3; ++n)
        ASSERT_TRUE(minQueueFrame(context, MIN_ID_HEARTBEAT, nullptr, 0));
    minPoll(context, nullptr, 0);
    minPoll(context, nullptr, 0);
    MinTestShim peer;
    MinContext peerContext;
    minInitContext(peerContext, 0, &peer);
    const std::uint8_t next = 5;
    minSendWireFrame(peerContext, MIN_ID_TRANSPORT_ACK, next, &next, 0, 0xFF, 1);
    const auto ack = peer.takeWire();
    minPoll(context, ack.data(), static_cast<std::uint32_t>(ack.size()));
    EXPECT_EQ(context.spuriousAcks, 1u);
    EXPECT_EQ(context.windowStart, 0);
    EXPECT_EQ(context.framesQueued, 3);
}

// After a reset, the peer took copies of this side's earlier frames (on
// their way when it reset) as new ones and says so in its acknowledgement,
// while nothing of this side's is unacknowledged: the next frame takes the
// peer's number and is taken, instead of being stale to the peer while its
// acknowledgements pass for this side's frames.
TEST(LineAckTest, anAcknowledgementWithNothingUnacknowledgedGivesTheNextFramesNumber)
{
    LineEnd end;
    MinContext context;
    minInitContext(context, 0, &end);
    MinTestShim peer;
    MinContext peerContext;
    minInitContext(peerContext, 0, &peer);
    const std::uint8_t next = 6;
    minSendWireFrame(peerContext, MIN_ID_TRANSPORT_ACK, next, &next, 0, 0xFF, 1);
    const auto ack = peer.takeWire();
    minPoll(context, ack.data(), static_cast<std::uint32_t>(ack.size()));
    EXPECT_EQ(context.windowStart, 6);
    EXPECT_EQ(context.windowEnd, 6);

    ASSERT_TRUE(minQueueFrame(context, MIN_ID_KEYBOARD_REPORT, nullptr, 0));
    minPoll(context, nullptr, 0);
    const std::vector<LineWrite> writes = writesOf(end);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes.front().seq, 6);
}

} // namespace
