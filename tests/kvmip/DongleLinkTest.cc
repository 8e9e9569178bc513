// A dongle's serial link against the fake dongle in Python over a real pty:
// heartbeats, state reports and their answers, the frames the base keeps
// and those it hands on, the line's mode and bytes that a line discipline
// would change, a request frame, a dongle that falls silent and gets its
// link opened again, and a dispatcher that falls behind a flood holding
// the line back rather than queueing it.

#include <termios.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/log.h>

#include "Bus.h"
#include "CountedLines.h"
#include "DongleEventRecorder.h"
#include "DonglePeer.h"
#include "KVMIPDongleRequestPayload.h"
#include "LimitedLog.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "MinFrameId.h"
#include "RecordingDongle.h"
#include "ThreadCount.h"
#include "TtyLine.h"
#include "WxLoopTest.h"

namespace {

constexpr std::uint16_t kLinkConnection = 3;
constexpr std::uint32_t kLinkAddress = 0x1200;
// The limit of every wait; when all is well a wait ends long before it.
constexpr auto kLinkLimit = std::chrono::milliseconds { 5000 };
// Long enough for an event or a line that should not come to have come.
constexpr auto kLinkQuietSpell = std::chrono::milliseconds { 100 };

using LinkSeen = DongleEventRecorder::Seen;

KVMIPDongleRequestPayload linkRequest(std::uint16_t connectionId, std::uint32_t address)
{
    KVMIPDongleRequestPayload request;
    request.connectionId = connectionId;
    request.address = address;
    return request;
}

// The peer's clock ("t", milliseconds) at each frame with that id.
std::vector<long> linkFrameTimes(const DonglePeer& peer, int id)
{
    std::vector<long> times;
    for (const std::string& line : peer.events("frame")) {
        if (DonglePeer::field(line, "id") == std::to_string(id))
            times.push_back(std::stol(DonglePeer::field(line, "t")));
    }
    return times;
}

bool linkHas(const std::vector<std::string>& frames, const std::string& frame)
{
    return std::find(frames.begin(), frames.end(), frame) != frames.end();
}

class DongleLinkTest : public WxLoopTest {
protected:
    void TearDown() override
    {
        // Before the loop goes: nothing the dongle posts may reach the next
        // test.
        dongle.reset();
        WxLoopTest::TearDown();
    }

    // Short intervals, and a watchdog clock that moves only when the test
    // moves it, so no test meets the watchdog unless it means to.
    Dongle::Options fastOptions()
    {
        Dongle::Options options;
        options.monotonicClock = clock.function();
        options.heartbeatInterval = std::chrono::milliseconds { 100 };
        options.watchdogInterval = std::chrono::milliseconds { 20 };
        options.restartRetryInterval = std::chrono::milliseconds { 20 };
        return options;
    }

    void openDongle(Dongle::Options options)
    {
        dongle = std::make_unique<RecordingDongle>(
            RecordingDongle::device(kLinkConnection, kLinkAddress, peer.path()), std::move(options));
        ASSERT_TRUE(dongle->isOpen());
    }

    // Whether the dongle has acknowledged the peer's frames up to that
    // sequence number.
    [[nodiscard]] bool peerAcknowledged(int next) const
    {
        const std::vector<std::string> acks = peer.events("ack");
        return std::any_of(acks.begin(), acks.end(),
            [&](const std::string& line) { return DonglePeer::field(line, "seq") == std::to_string(next); });
    }

    [[nodiscard]] LinkSeen stateEvent(std::uint8_t state) const
    {
        return { BUS_DONGLE_STATE, kLinkConnection, kLinkAddress, state };
    }

    // Pumps until the peer has taken that many more heartbeats. Heartbeats
    // and every other frame the dongle sends go through one queue, so a
    // frame queued before the first of them has reached the peer by then.
    bool afterMoreHeartbeats(const DonglePeer& on, std::size_t more)
    {
        const std::size_t before = on.framesWithId(MIN_ID_HEARTBEAT);
        return pumpUntil([&] { return on.framesWithId(MIN_ID_HEARTBEAT) >= before + more; }, kLinkLimit);
    }

    // In this order, so that the dongle goes before its peer and its clock.
    ManualClock clock;
    DonglePeer peer;
    DongleEventRecorder events { BUS_DONGLE_STATE, BUS_DONGLE_RESTART_IO };
    std::unique_ptr<RecordingDongle> dongle;
};

TEST_F(DongleLinkTest, heartbeatsReachTheDongleAboutOnceASecond)
{
    ASSERT_NO_FATAL_FAILURE(openDongle(Dongle::Options {}));

    ASSERT_TRUE(pumpUntil([&] { return peer.framesWithId(MIN_ID_HEARTBEAT) >= 2; }, kLinkLimit))
        << peer.output();
    const std::vector<long> times = linkFrameTimes(peer, MIN_ID_HEARTBEAT);
    // By the peer's own clock; generous around the second, since both
    // processes share a machine that may be busy.
    EXPECT_GE(times[1] - times[0], 700);
    EXPECT_LE(times[1] - times[0], 2000);
    EXPECT_EQ(peer.frames()[0], "2:");
}

// The states come faster than the main loop takes them: it is given the
// latest, not one event for each.
TEST_F(DongleLinkTest, reportsTheLatestStateChangeAndAnswersTheStatesThatAskForAnAnswer)
{
    ASSERT_NO_FATAL_FAILURE(openDongle(fastOptions()));

    // 0x01 and 0x05 end in the bits 01: answered, never reported; the
    // repeats change nothing.
    for (const char* state : { "10", "10", "12", "01", "01", "05", "12" })
        peer.step(std::string("send 3 ") + state);
    ASSERT_TRUE(pumpUntil(
        [&] {
            return !events.seen(BUS_DONGLE_STATE).empty() && events.seen(BUS_DONGLE_STATE).back() == stateEvent(0x12)
                && peer.framesWithId(MIN_ID_STATE_RESPONSE) == 2;
        },
        kLinkLimit))
        << peer.output();
    ASSERT_TRUE(afterMoreHeartbeats(peer, 2)) << peer.output();

    // Each one reported is one of the changes, in their order.
    const std::vector<LinkSeen> seen = events.seen(BUS_DONGLE_STATE);
    EXPECT_LE(seen.size(), 3U);
    const std::vector<LinkSeen> changes { stateEvent(0x10), stateEvent(0x12), stateEvent(0x12) };
    auto next = changes.begin();
    for (const LinkSeen& one : seen) {
        next = std::find(next, changes.end(), one);
        EXPECT_NE(next, changes.end()) << ::testing::PrintToString(seen);
        if (next != changes.end())
            ++next;
    }
    const std::vector<std::string> frames = peer.frames();
    EXPECT_EQ(std::count(frames.begin(), frames.end(), "0:"), 2) << peer.output();
    EXPECT_EQ(dongle->state(), 0x12);
}

TEST_F(DongleLinkTest, keepsVersionStateAndSyncReplyAndHandsEveryOtherFrameOn)
{
    ASSERT_NO_FATAL_FAILURE(openDongle(fastOptions()));

    for (const char* frame :
        { "0 aa", "1 010203", "2 -", "3 10", "4 04", "9 12", "13 7e", "20 beef", "63 3f" })
        peer.step(std::string("send ") + frame);
    ASSERT_TRUE(pumpUntil(
        [&] {
            return dongle->frames().size() == 5 && !events.seen(BUS_DONGLE_STATE).empty()
                && events.seen(BUS_DONGLE_STATE).back() == stateEvent(0x12);
        },
        kLinkLimit))
        << peer.output();

    EXPECT_EQ(dongle->frames(), (std::vector<std::string> { "0:aa", "2:", "4:04", "20:beef", "63:3f" }));
    EXPECT_EQ(dongle->firmwareVersion(), (std::array<std::uint8_t, 3> { 1, 2, 3 }));
    EXPECT_EQ(dongle->syncReply(), std::optional<std::uint8_t> { 0x7e });
    EXPECT_EQ(dongle->state(), 0x12);
    // The first state may be taken into the second's news.
    const std::vector<LinkSeen> states = events.seen(BUS_DONGLE_STATE);
    EXPECT_TRUE(states == (std::vector { stateEvent(0x10), stateEvent(0x12) }) || states == std::vector { stateEvent(0x12) })
        << ::testing::PrintToString(states);
}

TEST_F(DongleLinkTest, framesTooShortForWhatTheBaseReadsAreIgnoredWithOneLineEach)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(openDongle(fastOptions()));

    for (const char* frame : { "1 0102", "3 -", "9 -", "13 -", "20 ff" })
        peer.step(std::string("send ") + frame);
    ASSERT_TRUE(pumpUntil([&] { return !dongle->frames().empty(); }, kLinkLimit)) << peer.output();
    pumpFor(kLinkQuietSpell);

    EXPECT_EQ(dongle->frames(), std::vector<std::string> { "20:ff" });
    const std::string port = peer.path();
    EXPECT_EQ(log.messages(wxLOG_Message),
        (std::vector<std::string> {
            "Dongle " + port + " sent frame 1 with 2 payload bytes, 3 needed; ignored",
            "Dongle " + port + " sent frame 3 with 0 payload bytes, 1 needed; ignored",
            "Dongle " + port + " sent frame 9 with 0 payload bytes, 1 needed; ignored",
            "Dongle " + port + " sent frame 13 with 0 payload bytes, 1 needed; ignored",
        }));
    EXPECT_EQ(dongle->firmwareVersion(), (std::array<std::uint8_t, 3> { 0, 0, 0 }));
    EXPECT_EQ(dongle->state(), Dongle::kStateClosed);
    EXPECT_EQ(dongle->syncReply(), std::nullopt);
    EXPECT_EQ(events.count(BUS_DONGLE_STATE), 0u);
}

TEST_F(DongleLinkTest, aFloodOfShortFramesKeepsItsFirstLinesAndCountsTheRest)
{
    // A dongle gone wrong decides how often the link logs: the lines are
    // limited per link, and none goes unaccounted.
    constexpr int kFrames = 3000;
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(openDongle(fastOptions()));
    peer.step("flood " + std::to_string(kFrames) + " 3 -");
    peer.step("send 20 ff");
    ASSERT_TRUE(pumpUntil([&] { return !dongle->frames().empty(); }, kLinkLimit)) << peer.output();

    const std::string line = "Dongle " + peer.path() + " sent frame 3 with 0 payload bytes, 1 needed; ignored";
    // Every frame is accounted for once the last second's count is out.
    CountedLines seen;
    ASSERT_TRUE(pumpUntil(
        [&] {
            LimitedLog::sweep();
            seen = CountedLines::of(log.messages(wxLOG_Message), line);
            return seen.total() == kFrames;
        },
        kLinkLimit))
        << seen.written << " written, " << seen.counted << " counted";
    EXPECT_FALSE(seen.countedFirst);
    EXPECT_GE(seen.countLines, 1u);
    EXPECT_LE(seen.written, (seen.countLines + 1) * LogRateLimiter::kLinesPerWindow);
    // The link itself went on: the frame after the flood arrived.
    EXPECT_EQ(dongle->frames(), std::vector<std::string> { "20:ff" });
}

TEST_F(DongleLinkTest, aDispatcherThatFallsBehindHoldsTheDongleBackAndLosesNoFrame)
{
    // Far more than the line's buffers and the bounded receive queue hold
    // together.
    constexpr std::size_t kFrames = 20000;
    ASSERT_NO_FATAL_FAILURE(openDongle(fastOptions()));
    dongle->holdNextFrame();
    peer.step("send 20 00");
    ASSERT_TRUE(pumpUntil([&] { return dongle->holding(); }, kLinkLimit)) << peer.output();

    peer.step("flood " + std::to_string(kFrames) + " 20 01");
    peer.step("send 20 02");
    // While the dispatcher is busy the port is read no further, so the
    // peer's one write of the flood cannot end.
    const auto floodSent = [&] {
        const std::vector<std::string> sent = peer.events("sent");
        return std::any_of(sent.begin(), sent.end(),
            [](const std::string& line) { return DonglePeer::field(line, "kind") == "flood"; });
    };
    EXPECT_FALSE(pumpUntil(floodSent, 5 * kLinkQuietSpell)) << "the link read the whole flood in";

    dongle->release();
    ASSERT_TRUE(pumpUntil([&] { return dongle->frames().size() == kFrames + 2; }, kLinkLimit))
        << dongle->frames().size() << " frames\n"
        << peer.output();
    const std::vector<std::string> frames = dongle->frames();
    EXPECT_EQ(frames.front(), "20:00");
    EXPECT_EQ(static_cast<std::size_t>(std::count(frames.begin(), frames.end(), "20:01")), kFrames);
    EXPECT_EQ(frames.back(), "20:02");
}

TEST_F(DongleLinkTest, opensThePortRawAndLeavesItsSpeedAlone)
{
    TtyLine line(peer.path());
    line.cook(B1200);
    ASSERT_NO_FATAL_FAILURE(openDongle(fastOptions()));

    const termios mode = line.mode();
    EXPECT_EQ(::cfgetospeed(&mode), static_cast<speed_t>(B1200));
    EXPECT_EQ(::cfgetispeed(&mode), static_cast<speed_t>(B1200));
    EXPECT_EQ(mode.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(mode.c_cflag & PARENB, 0u);
    EXPECT_EQ(mode.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    EXPECT_EQ(mode.c_iflag & (IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON), 0u);
    EXPECT_EQ(mode.c_oflag & OPOST, 0u);
    EXPECT_EQ(mode.c_lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN), 0u);
}

TEST_F(DongleLinkTest, bytesALineDisciplineWouldChangeCrossUnchangedBothWays)
{
    // Interrupt, line feed, carriage return, XON, XOFF, erase and 0xFF (the
    // parity mark), on a line that starts out cooked.
    TtyLine(peer.path()).cook(B1200);
    ASSERT_NO_FATAL_FAILURE(openDongle(fastOptions()));
    const std::vector<std::uint8_t> touchy { 0x03, 0x0A, 0x0D, 0x11, 0x13, 0x7F, 0xFF };
    std::vector<std::uint8_t> everyOther(255);
    for (std::size_t value = 0; value < everyOther.size(); ++value)
        everyOther[value] = static_cast<std::uint8_t>(value);
    const std::string touchyFrame = "20:" + dongleHex(touchy);
    const std::string everyOtherFrame = "20:" + dongleHex(everyOther);

    peer.step("send 20 " + dongleHex(touchy));
    peer.step("send 20 " + dongleHex(everyOther));
    dongle->queueFrame(20, touchy.data(), static_cast<std::uint8_t>(touchy.size()));
    dongle->queueFrame(20, everyOther.data(), static_cast<std::uint8_t>(everyOther.size()));

    ASSERT_TRUE(pumpUntil(
        [&] {
            const std::vector<std::string> taken = peer.frames();
            return dongle->frames().size() == 2 && linkHas(taken, everyOtherFrame);
        },
        kLinkLimit))
        << peer.output();
    EXPECT_EQ(dongle->frames(), (std::vector { touchyFrame, everyOtherFrame }));
    EXPECT_TRUE(linkHas(peer.frames(), touchyFrame)) << peer.output();
}

TEST_F(DongleLinkTest, aRequestFrameGoesEmptyToItsOwnDongleAndPassesTheOthers)
{
    ASSERT_NO_FATAL_FAILURE(openDongle(fastOptions()));
    // Bound after the first, so it sees every request first.
    DonglePeer otherPeer;
    RecordingDongle other(
        RecordingDongle::device(kLinkConnection, kLinkAddress + 1, otherPeer.path()), fastOptions());

    KVMIPDongleRequestPayload mine = linkRequest(kLinkConnection, kLinkAddress);
    mine.value = 9600;
    mine.text = "ignored";
    Bus::post(BUS_DONGLE_SEND_FRAME, mine);
    Bus::post(BUS_DONGLE_SEND_FRAME, linkRequest(kLinkConnection + 1, kLinkAddress));
    ASSERT_TRUE(pumpUntil([&] { return peer.framesWithId(MIN_ID_DONGLE_REQUEST) == 1; }, kLinkLimit))
        << peer.output();
    ASSERT_TRUE(afterMoreHeartbeats(peer, 2)) << peer.output();
    ASSERT_TRUE(afterMoreHeartbeats(otherPeer, 2)) << otherPeer.output();

    EXPECT_TRUE(linkHas(peer.frames(), "21:"));
    EXPECT_EQ(peer.framesWithId(MIN_ID_DONGLE_REQUEST), 1u) << peer.output();
    EXPECT_EQ(otherPeer.framesWithId(MIN_ID_DONGLE_REQUEST), 0u) << otherPeer.output();
}

TEST_F(DongleLinkTest, aSilentDongleIsReportedLostAndItsLinkOpenedAgainWithNewThreads)
{
    ASSERT_NO_FATAL_FAILURE(openDongle(fastOptions()));
    peer.step("send 3 10");
    peer.step("send 20 01");
    // Both dispatched, the state's stamps of the frame time included, and
    // both acknowledged, so the peer has nothing to send again later.
    ASSERT_TRUE(pumpUntil(
        [&] {
            return dongle->frames().size() == 1 && events.count(BUS_DONGLE_STATE) == 1 && peerAcknowledged(2);
        },
        kLinkLimit))
        << peer.output();

    // The dongle answers nothing and sends nothing, and the watchdog's
    // clock moves on by the silence it tolerates.
    peer.step("silent 300");
    clock.advance(Dongle::kSilenceLimit);
    ASSERT_TRUE(pumpUntil(
        [&] {
            return events.count(BUS_DONGLE_RESTART_IO) == 1 && dongle->openCount() == 2 && dongle->isOpen();
        },
        kLinkLimit))
        << "opened " << dongle->openCount() << " times, open " << dongle->isOpen() << ", events "
        << ::testing::PrintToString(events.seen());
    EXPECT_EQ(events.seen(),
        (std::vector { stateEvent(0x10), stateEvent(Dongle::kStateSilent),
            LinkSeen { BUS_DONGLE_RESTART_IO, kLinkConnection, kLinkAddress, 0 } }));

    // MIN has no set-up: the reopened link counts from sequence 0, so the
    // dongle starts its transport again once it speaks.
    peer.step("reset");
    peer.step("send 3 14");
    ASSERT_TRUE(pumpUntil([&] { return events.count(BUS_DONGLE_STATE) == 3; }, kLinkLimit))
        << "opened " << dongle->openCount() << " times, state " << int(dongle->state()) << ", events "
        << ::testing::PrintToString(events.seen()) << "\n"
        << peer.output();
    EXPECT_EQ(events.seen(BUS_DONGLE_STATE).back(), stateEvent(0x14));
    EXPECT_TRUE(afterMoreHeartbeats(peer, 1)) << peer.output();
    EXPECT_EQ(dongle->openCount(), 2u);
}

TEST_F(DongleLinkTest, aLinkStoppedWhileItsDispatcherIsBusyReopensWithAWorkingDispatcher)
{
    const int threadsBefore = threadsOfThisProcess();
    ASSERT_NO_FATAL_FAILURE(openDongle(fastOptions()));
    dongle->holdNextFrame();
    peer.step("send 20 01");
    ASSERT_TRUE(pumpUntil([&] { return dongle->holding(); }, kLinkLimit)) << peer.output();

    // The restart stops the link: every link thread but the busy dispatcher
    // is joined, the restart thread waits for it. The dispatcher then finds
    // the stop flag before the end marker left for it.
    Bus::post(BUS_DONGLE_RESTART_IO, linkRequest(kLinkConnection, kLinkAddress));
    ASSERT_TRUE(pumpUntil([&] { return threadsOfThisProcess() == threadsBefore + 2; }, kLinkLimit))
        << threadsOfThisProcess() << " threads";
    dongle->release();
    ASSERT_TRUE(pumpUntil([&] { return dongle->openCount() == 2 && dongle->isOpen(); }, kLinkLimit));

    // The new link's dispatcher hands frames on, rather than ending at the
    // old link's marker.
    peer.step("reset");
    peer.step("send 20 02");
    ASSERT_TRUE(pumpUntil([&] { return dongle->frames().size() == 2; }, kLinkLimit)) << peer.output();
    EXPECT_EQ(dongle->frames(), (std::vector<std::string> { "20:01", "20:02" }));
}

// What the dongle had not acknowledged when its link stopped is lost to it
// (the next link starts MIN afresh): one line says how much, and none when
// nothing but heartbeats was left.
TEST_F(DongleLinkTest, framesTheDongleHadNotTakenWhenTheLinkStopsAreDroppedWithOneLine)
{
    struct Row {
        const char* name;
        bool silent;
        std::size_t lines;
    };
    const Row rows[] = {
        { .name = "the dongle takes nothing", .silent = true, .lines = 1 },
        { .name = "the dongle took every frame", .silent = false, .lines = 0 },
    };
    constexpr std::size_t kFrames = 20; // more than MIN's window holds
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DonglePeer rowPeer;
        dongle = std::make_unique<RecordingDongle>(
            RecordingDongle::device(kLinkConnection, kLinkAddress, rowPeer.path()), fastOptions());
        ASSERT_TRUE(dongle->isOpen());
        if (row.silent) {
            rowPeer.step("silent 5000");
            ASSERT_TRUE(pumpUntil([&] { return !rowPeer.events("dropped").empty(); }, kLinkLimit)) << rowPeer.output();
        }
        for (std::size_t n = 0; n < kFrames; ++n)
            dongle->queueFrame(MIN_ID_DONGLE_REQUEST, nullptr, 0);
        if (!row.silent) {
            ASSERT_TRUE(pumpUntil([&] { return rowPeer.framesWithId(MIN_ID_DONGLE_REQUEST) == kFrames; }, kLinkLimit))
                << rowPeer.output();
            // Its acknowledgements have come back by the time two more
            // heartbeats have gone out.
            ASSERT_TRUE(afterMoreHeartbeats(rowPeer, 2)) << rowPeer.output();
        }

        LogCapture log;
        dongle->stopIO();
        const char* const dropped = "closed before its last frames could be sent";
        EXPECT_EQ(log.countContaining(dropped), row.lines) << ::testing::PrintToString(log.texts());
        if (row.lines > 0) {
            EXPECT_EQ(log.countContaining(": " + std::to_string(kFrames) + " dropped"), 1U)
                << ::testing::PrintToString(log.texts());
        }
        dongle.reset();
    }
}

} // namespace
