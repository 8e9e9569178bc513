// The dongle requests of the bus: each dongle acts only on those for its
// own connection id and address and passes every one on, a state query is
// answered open or not, and a baud request sets the line and leaves the
// link closed.

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/log.h>

#include "AddressConnIdStringPayload.h"
#include "Bus.h"
#include "DongleEventRecorder.h"
#include "KVMIPDongleRequestPayload.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "RecordingDongle.h"
#include "TestPty.h"
#include "TtyLine.h"
#include "WxLoopTest.h"

namespace {

constexpr std::uint16_t kRequestConnection = 7;
constexpr std::uint32_t kFirstAddress = 70;
constexpr std::uint32_t kSecondAddress = 71;
constexpr auto kRequestLimit = std::chrono::milliseconds { 5000 };
constexpr auto kRequestQuietSpell = std::chrono::milliseconds { 150 };

using RequestSeen = DongleEventRecorder::Seen;

void requestPost(BusEventId id, std::uint16_t connectionId, std::uint32_t address, std::int32_t value = 0)
{
    // A firmware request travels in another payload type, which takes the address before the
    // connection id and has no place for the value. Its row must leave value at 0, because the
    // routing test compares the value too.
    if (id == BUS_DONGLE_UPDATE_FIRMWARE) {
        Bus::post(id, AddressConnIdStringPayload(address, connectionId, "firmware.cab"));
        return;
    }
    KVMIPDongleRequestPayload request;
    request.connectionId = connectionId;
    request.address = address;
    request.value = value;
    Bus::post(id, request);
}

// A clock that never moves keeps the watchdog out of these tests.
Dongle::Options requestOptions(ManualClock& clock)
{
    Dongle::Options options;
    // The dongle reads this clock for as long as it lives, so the fixtures declare the clock ahead
    // of their dongles and it is destroyed after them.
    options.monotonicClock = clock.function();
    return options;
}

class DongleStateQueryTest : public WxLoopTest { };

TEST_F(DongleStateQueryTest, aClosedDongleAnswersThatItIsClosed)
{
    DongleEventRecorder replies { BUS_DONGLE_STATE_REPLY };
    TestPty pty;
    // The pty could be opened, so it is the placeholder serial alone that keeps this dongle closed
    // until the query comes.
    RecordingDongle dongle(
        RecordingDongle::device(kRequestConnection, kFirstAddress, pty.path(), Dongle::kPlaceholderSerial),
        Dongle::Options {});

    requestPost(BUS_DONGLE_STATE_QUERY, kRequestConnection, kFirstAddress);
    ASSERT_TRUE(pumpUntil([&] { return replies.count(BUS_DONGLE_STATE_REPLY) == 1; }, kRequestLimit));
    EXPECT_EQ(replies.seen()[0],
        (RequestSeen { BUS_DONGLE_STATE_REPLY, kRequestConnection, kFirstAddress, Dongle::kStateClosed }));
}

// One request, and what the first of two open dongles does with it.
struct RequestRow {
    const char* name;
    BusEventId id = BUS_DONGLE_STATE_QUERY;
    // The defaults address the first dongle, so a row names only what differs from a state query
    // sent to it.
    std::uint16_t connectionId = kRequestConnection;
    std::uint32_t address = kFirstAddress;
    std::int32_t value = 0;
    // What the first dongle does; the second never acts.
    bool replies = false;
    // Counts the opening at construction too: 1 means that the request opened nothing, and 2 that
    // the link was opened once more.
    std::uint32_t firstOpenCount = 1;
    bool firstOpen = true;
};

// Address 72 belongs to neither dongle (70 and 71), while the rows with another connection keep
// address 70, so a dongle that compared only one of the two fields would fail a row. A restart
// raises the first dongle's count from 1 to 2 and leaves it open; a baud request keeps the count
// at 1 and leaves it closed.
const RequestRow kRequestRows[] = {
    { .name = "stateQuery", .replies = true },
    { .name = "stateQueryForAnotherConnection", .connectionId = kRequestConnection + 1 },
    { .name = "stateQueryForAnotherAddress", .address = 72 },
    { .name = "restart", .id = BUS_DONGLE_RESTART_IO, .firstOpenCount = 2 },
    { .name = "restartForAnotherConnection",
        .id = BUS_DONGLE_RESTART_IO,
        .connectionId = kRequestConnection + 1 },
    { .name = "restartForAnotherAddress", .id = BUS_DONGLE_RESTART_IO, .address = 72 },
    { .name = "baud", .id = BUS_DONGLE_SET_BAUD, .value = 115200, .firstOpen = false },
    { .name = "baudForAnotherConnection",
        .id = BUS_DONGLE_SET_BAUD,
        .connectionId = kRequestConnection + 1,
        .value = 115200 },
    { .name = "baudForAnotherAddress", .id = BUS_DONGLE_SET_BAUD, .address = 72, .value = 115200 },
    { .name = "firmwareForAnotherConnection", .id = BUS_DONGLE_UPDATE_FIRMWARE, .connectionId = 9 },
    { .name = "requestFrameForAnotherAddress", .id = BUS_DONGLE_SEND_FRAME, .address = 72 },
    { .name = "platformRequest", .id = BUS_DONGLE_PLATFORM_REQUEST },
};

// Two open dongles share a connection id and differ in address. Member order is part of the test:
// handlers bound later run earlier, so a request goes to the second dongle, then the first, then
// the recorder. Moving a member changes what the recorder proves.
class DongleRequestRoutingTest : public WxLoopTest, public ::testing::WithParamInterface<RequestRow> {
protected:
    void TearDown() override
    {
        // The dongles go in the reverse of the order they were made, and before the base class
        // tears down what they run on.
        second.reset();
        first.reset();
        WxLoopTest::TearDown();
    }

    ManualClock clock;
    TestPty firstPty;
    TestPty secondPty;
    // Bound before the dongles, so it runs after both: it sees a request
    // only when both have passed it on.
    DongleEventRecorder passed { BUS_DONGLE_STATE_QUERY, BUS_DONGLE_STATE_REPLY, BUS_DONGLE_RESTART_IO,
        BUS_DONGLE_UPDATE_FIRMWARE, BUS_DONGLE_SEND_FRAME, BUS_DONGLE_SET_BAUD, BUS_DONGLE_PLATFORM_REQUEST };
    std::unique_ptr<RecordingDongle> first = std::make_unique<RecordingDongle>(
        RecordingDongle::device(kRequestConnection, kFirstAddress, firstPty.path()), requestOptions(clock));
    // Bound last, so every request reaches it before the first dongle.
    std::unique_ptr<RecordingDongle> second = std::make_unique<RecordingDongle>(
        RecordingDongle::device(kRequestConnection, kSecondAddress, secondPty.path()), requestOptions(clock));
};

TEST_P(DongleRequestRoutingTest, onlyItsOwnDongleActsAndEveryDonglePassesItOn)
{
    const RequestRow& row = GetParam();
    // Both links open during construction, with no pumping of the loop. This is the starting count
    // of 1 that the rows build on.
    ASSERT_TRUE(first->isOpen());
    ASSERT_TRUE(second->isOpen());

    requestPost(row.id, row.connectionId, row.address, row.value);
    ASSERT_TRUE(pumpUntil(
        [&] {
            // Waits for the row's whole outcome, since the recorder may see a restart before the
            // link has opened again. Where nothing should happen, only the first condition is
            // still to come true.
            return passed.count(row.id) == 1
                && passed.count(BUS_DONGLE_STATE_REPLY) == (row.replies ? 1U : 0U)
                && first->openCount() == row.firstOpenCount && first->isOpen() == row.firstOpen;
        },
        kRequestLimit));
    // A condition that expects no reply or no opening holds from the start, so the loop runs on to
    // give an unwanted one time to show up.
    pumpFor(kRequestQuietSpell);

    // One entry with the same fields shows that the request was passed on once and unaltered.
    EXPECT_EQ(passed.seen(row.id),
        (std::vector { RequestSeen { row.id, row.connectionId, row.address, row.value } }));
    const std::vector<RequestSeen> replies = row.replies ? std::vector { RequestSeen { BUS_DONGLE_STATE_REPLY,
                                                 kRequestConnection, kFirstAddress, Dongle::kStateClosed } }
                                                         : std::vector<RequestSeen> {};
    EXPECT_EQ(passed.seen(BUS_DONGLE_STATE_REPLY), replies);
    EXPECT_EQ(first->openCount(), row.firstOpenCount);
    EXPECT_EQ(first->isOpen(), row.firstOpen);
    // No row addresses the second dongle, so it must still be on its first opening.
    EXPECT_EQ(second->openCount(), 1u);
    EXPECT_TRUE(second->isOpen());
}

INSTANTIATE_TEST_SUITE_P(Requests, DongleRequestRoutingTest, ::testing::ValuesIn(kRequestRows),
    [](const ::testing::TestParamInfo<RequestRow>& info) { return std::string(info.param.name); });

// A baud request on a dongle with a port: the line's settings in the order
// they are made, and the link closed whatever happened.
struct BaudRow {
    const char* name;
    std::int32_t baudRate = 0;
    bool portExists = true;
    // The one error line, or none when the line took every setting.
    const char* error = nullptr;
};

const BaudRow kBaudRows[] = {
    { .name = "aSpeedTheLineTakes", .baudRate = 115200 },
    { .name = "aSpeedNoLineKnows", .baudRate = 12345, .error = "Failed to set baudrate 12345" },
    { .name = "aPortThatCannotBeOpened",
        .baudRate = 9600,
        .portExists = false,
        .error = "Failed to open the serial port for setbaud 9600, No such file or directory [system:2]" },
};

// The log and the recorder exist before the test makes its dongle, so they also catch what its
// construction causes.
class DongleBaudTest : public WxLoopTest, public ::testing::WithParamInterface<BaudRow> {
protected:
    void TearDown() override
    {
        dongle.reset();
        WxLoopTest::TearDown();
    }

    ManualClock clock;
    TestPty pty;
    LogCapture log;
    DongleEventRecorder replies { BUS_DONGLE_STATE_REPLY };
    std::unique_ptr<RecordingDongle> dongle;
};

TEST_P(DongleBaudTest, setsTheLineAndLeavesTheLinkClosed)
{
    const BaudRow& row = GetParam();
    TtyLine line(pty.path());
    // The line starts at 1200, so the 115200 awaited below cannot be a speed that the pty had from
    // the beginning.
    line.cook(B1200);
    // The suffix makes a path that does not exist, while the real pty stays available to the line
    // helper.
    const std::string port = row.portExists ? pty.path() : pty.path() + "-gone";
    dongle = std::make_unique<RecordingDongle>(
        RecordingDongle::device(kRequestConnection, kFirstAddress, port), requestOptions(clock));
    // With a port the link is open before the request, so finding it closed at the end is the
    // request's doing.
    ASSERT_EQ(dongle->isOpen(), row.portExists);

    requestPost(BUS_DONGLE_SET_BAUD, kRequestConnection, kFirstAddress, row.baudRate);
    if (!row.error) {
        // The speed is the last setting made.
        ASSERT_TRUE(pumpUntil(
            [&] {
                const termios mode = line.mode();
                return ::cfgetospeed(&mode) == B115200;
            },
            kRequestLimit));
        const termios mode = line.mode();
        // Since the speed comes last, these flags are already settled once it has been seen: eight
        // data bits, no parity and one stop bit.
        EXPECT_EQ(mode.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(mode.c_cflag & (PARENB | CSTOPB), 0u);
    } else {
        // A row with an error has no final speed to wait for, so the first error line marks the
        // end of the attempt.
        ASSERT_TRUE(pumpUntil([&] { return !log.messages(wxLOG_Error).empty(); }, kRequestLimit));
    }
    pumpFor(kRequestQuietSpell);
    // The whole list is compared after the quiet spell, so a second error line fails the test as
    // well.
    EXPECT_EQ(log.messages(wxLOG_Error),
        row.error ? std::vector<std::string> { row.error } : std::vector<std::string> {});

    // The query shows that the dongle still answers requests after the baud request, whether that
    // one succeeded or failed.
    requestPost(BUS_DONGLE_STATE_QUERY, kRequestConnection, kFirstAddress);
    ASSERT_TRUE(pumpUntil([&] { return replies.count(BUS_DONGLE_STATE_REPLY) == 1; }, kRequestLimit));
    EXPECT_EQ(replies.seen()[0].value, Dongle::kStateClosed);
    EXPECT_FALSE(dongle->isOpen());
    // The count stays where construction left it, 1 with a port and 0 without, so setting the
    // speed did not open the link again.
    EXPECT_EQ(dongle->openCount(), row.portExists ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Rates, DongleBaudTest, ::testing::ValuesIn(kBaudRows),
    [](const ::testing::TestParamInfo<BaudRow>& info) { return std::string(info.param.name); });

} // namespace
