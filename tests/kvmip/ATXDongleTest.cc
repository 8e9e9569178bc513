// The ATX power dongle against the fake dongle in Python over a real pty:
// the pin set-up once the dongle is ready, the LED reports it turns into bus
// events, the button presses as the dongle sees them, the announcement,
// and destruction in the middle of a press.


#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio> // for std::snprintf, std::printf
#include <fstream> // for std::ifstream
#include <iterator> // for std::back_inserter
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ATXDongle.h"
#include "AppPendingEvents.h"
#include "Bus.h"
#include "BusBindings.h"
#include "DonglePeer.h"
#include "KVMIPATXGPIORequestPayload.h"
#include "KVMIPATXGPIOResponsePayload.h"
#include "KVMIPDongleRequestPayload.h"
#include "KVMIPDongleStatePayload.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "MinFrameId.h"
#include "OsDeviceBoundEventPayload.h"
#include "PortName.h"
#include "QualifiedAddressPayload.h"
#include "TestPty.h"
#include "ThreadCount.h"
#include "WxLoopTest.h"

namespace {

constexpr std::uint16_t kAtxConnection = 5;
constexpr std::uint32_t kAtxAddress = 0x2300;
// The limit of every wait; when all is well a wait ends long before it.
constexpr auto kAtxLimit = std::chrono::milliseconds { 5000 };
// Long enough for a frame that should not come to have come.
constexpr auto kAtxQuietSpell = std::chrono::milliseconds { 300 };

// The GPIO requests as the fake dongle decodes them: command (2 bytes),
// pin (4), value (4), flag (1), little-endian.
// clang-format off
const std::vector<std::string> kAtxPinSetUp {
    "29:" "0000" "1a000000" "00000000" "00",
    "29:" "0300" "1a000000" "01000000" "00",
    "29:" "0000" "16000000" "00000000" "00",
    "29:" "0300" "16000000" "01000000" "00",
    "29:" "0000" "1b000000" "00000000" "00",
    "29:" "0500" "1b000000" "0c000000" "01",
    "29:" "0000" "1c000000" "00000000" "00",
};
const std::string kAtxReadPowerLed = "29:" "0200" "1b000000" "00000000" "00";
const std::string kAtxReadHddLed = "29:" "0200" "1c000000" "00000000" "00";
// clang-format on

// One ATX event or request on the bus, with the device it names.
struct AtxSeen {
    BusEventId id;
    std::uint16_t connectionId = 0;
    std::uint32_t address = 0;
    std::int32_t value = 0; // a state, an LED's level or change value

    bool operator==(const AtxSeen&) const = default;
};

void PrintTo(const AtxSeen& seen, std::ostream* out)
{
    *out << "{id " << static_cast<int>(seen.id) << ", connection " << seen.connectionId << ", address "
         << seen.address << ", value " << seen.value << "}";
}

// Every field, to compare a posted device with the one a dongle was made of.
std::string atxDescribe(const OsDeviceBoundEventPayload& device)
{
    std::ostringstream out;
    out << device.connectionId << "/" << device.address << " " << std::hex << device.idVendor << ":"
        << device.idProduct << std::dec << " " << device.deviceSerial << " " << device.comPortName << " "
        << device.serverSerial << " hub " << device.parentHubAddress << " port " << int(device.parentHubPort)
        << " prefix " << int(device.parentHubContainerIDPrefix) << " container";
    for (const std::uint8_t byte : device.parentHubContainerID)
        out << " " << int(byte);
    return out.str();
}

// Records the ATX events and requests in order and passes each on. Bound
// before the dongles, it runs after them and sees what they passed on.
class AtxRecorder : public wxEvtHandler {
public:
    AtxRecorder()
    {
        for (const BusEventId id : { BUS_DONGLE_STATE, BUS_KVM_ATTACH_DONGLE, BUS_ATX_QUERY_POWER_LED,
                 BUS_ATX_QUERY_HDD_LED, BUS_ATX_POWER_LED_STATE, BUS_ATX_HDD_LED_STATE,
                 BUS_ATX_POWER_LED_CHANGED, BUS_ATX_HDD_LED_CHANGED, BUS_ATX_PRESS_RESET,
                 BUS_ATX_PRESS_POWER_SHORT, BUS_ATX_PRESS_POWER_LONG, BUS_ATX_ANNOUNCE })
            bindings_.bind(id, &AtxRecorder::record, this);
    }

    [[nodiscard]] const std::vector<AtxSeen>& seen() const { return seen_; }
    [[nodiscard]] std::vector<AtxSeen> seen(BusEventId id) const
    {
        std::vector<AtxSeen> found;
        std::copy_if(seen_.begin(), seen_.end(), std::back_inserter(found),
            [id](const AtxSeen& event) { return event.id == id; });
        return found;
    }
    [[nodiscard]] const std::vector<OsDeviceBoundEventPayload>& attached() const { return attached_; }

private:
    void record(wxThreadEvent& event)
    {
        event.Skip();
        AtxSeen seen { static_cast<BusEventId>(event.GetId()) };
        switch (seen.id) {
        case BUS_DONGLE_STATE:
            if (const auto state = Bus::payload<KVMIPDongleStatePayload>(event))
                seen = { seen.id, state->connectionId, state->address, state->state };
            break;
        case BUS_KVM_ATTACH_DONGLE:
            if (const auto device = Bus::payload<OsDeviceBoundEventPayload>(event)) {
                seen = { seen.id, device->connectionId, device->address, 0 };
                attached_.push_back(*device);
            }
            break;
        case BUS_ATX_QUERY_POWER_LED:
        case BUS_ATX_QUERY_HDD_LED:
            if (const auto request = Bus::payload<KVMIPATXGPIORequestPayload>(event))
                seen = { seen.id, request->connectionId, request->address, 0 };
            break;
        case BUS_ATX_POWER_LED_STATE:
        case BUS_ATX_HDD_LED_STATE:
        case BUS_ATX_POWER_LED_CHANGED:
        case BUS_ATX_HDD_LED_CHANGED:
            if (const auto response = Bus::payload<KVMIPATXGPIOResponsePayload>(event))
                seen = { seen.id, response->connectionId, response->address, response->value };
            break;
        case BUS_ATX_PRESS_RESET:
        case BUS_ATX_PRESS_POWER_SHORT:
        case BUS_ATX_PRESS_POWER_LONG:
            if (const auto request = Bus::payload<QualifiedAddressPayload>(event))
                seen = { seen.id, request->connectionId, request->address, 0 };
            break;
        default: // the announcement carries nothing
            break;
        }
        seen_.push_back(seen);
    }

    BusBindings bindings_;
    std::vector<AtxSeen> seen_;
    std::vector<OsDeviceBoundEventPayload> attached_;
};

OsDeviceBoundEventPayload atxDevice(std::uint16_t connectionId, std::uint32_t address,
    const std::string& port, const wxString& serial = "QATX0123456789AB")
{
    OsDeviceBoundEventPayload device;
    device.connectionId = connectionId;
    device.address = address;
    device.idVendor = 0x366B;
    device.idProduct = 0x0007;
    device.deviceSerial = serial;
    device.comPortName = wxString::FromUTF8(port);
    device.serverSerial = "QS-ATX";
    device.parentHubAddress = address - 1;
    device.parentHubPort = 3;
    device.parentHubContainerID = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };
    device.parentHubContainerIDPrefix = 7;
    return device;
}

KVMIPDongleStatePayload atxState(std::uint16_t connectionId, std::uint32_t address, std::uint8_t state)
{
    KVMIPDongleStatePayload payload;
    payload.connectionId = connectionId;
    payload.address = address;
    payload.state = state;
    return payload;
}

KVMIPATXGPIORequestPayload atxQuery(std::uint16_t connectionId, std::uint32_t address)
{
    KVMIPATXGPIORequestPayload payload;
    payload.connectionId = connectionId;
    payload.address = address;
    return payload;
}

// The level frames (command 1) the peer took, as "pin:level", all of them.
std::vector<std::string> atxLevels(const DonglePeer& peer)
{
    std::vector<std::string> presses;
    for (const std::string& frame : peer.frames()) {
        // "29:" then command, pin and value in hex, little-endian.
        if (frame.rfind("29:0100", 0) != 0 || frame.size() != 3 + 22)
            continue;
        const int pin = std::stoi(frame.substr(7, 2), nullptr, 16);
        const int level = std::stoi(frame.substr(15, 2), nullptr, 16);
        presses.push_back(std::to_string(pin) + ":" + std::to_string(level));
    }
    return presses;
}

// The releases a new dongle object gives its dongle when its link first
// opens: a dongle object before it may have left a button pressed.
const std::vector<std::string> kAtxOpeningReleases { "26:0", "22:0" };

// The level frames after the opening's releases.
std::vector<std::string> atxPresses(const DonglePeer& peer)
{
    std::vector<std::string> presses = atxLevels(peer);
    // Those of them that have come so far.
    std::size_t opening = 0;
    while (opening < kAtxOpeningReleases.size() && opening < presses.size()
        && presses[opening] == kAtxOpeningReleases[opening])
        ++opening;
    presses.erase(presses.begin(), presses.begin() + static_cast<std::ptrdiff_t>(opening));
    return presses;
}

// The peer's clock ("t", milliseconds) at each level frame of that pin,
// from its first press on (the opening's release before it aside).
std::vector<long> atxPressTimes(const DonglePeer& peer, int pin)
{
    std::vector<long> times;
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "0100%02x000000", pin);
    char pressed[32];
    std::snprintf(pressed, sizeof pressed, "%s01000000", prefix);
    for (const std::string& line : peer.events("frame")) {
        const std::string payload = DonglePeer::field(line, "payload");
        if (DonglePeer::field(line, "id") != "29" || payload.rfind(prefix, 0) != 0)
            continue;
        if (times.empty() && payload.rfind(pressed, 0) != 0)
            continue;
        times.push_back(std::stol(DonglePeer::field(line, "t")));
    }
    return times;
}

// The GPIO frames the peer took other than levels (see atxLevels).
std::vector<std::string> atxGpioFrames(const DonglePeer& peer)
{
    std::vector<std::string> frames = peer.frames();
    frames.erase(std::remove_if(frames.begin(), frames.end(),
                     [](const std::string& frame) { return frame.rfind("29:", 0) != 0 || frame.rfind("29:0100", 0) == 0; }),
        frames.end());
    return frames;
}

class ATXDongleTest : public WxLoopTest {
protected:
    void TearDown() override
    {
        // Before the loop goes: nothing a dongle posts may reach the next
        // test.
        dongle.reset();
        WxLoopTest::TearDown();
    }

    // Short link intervals, and a watchdog clock that moves only when the
    // test moves it, so that no test meets the watchdog.
    ATXDongle::Options fastOptions()
    {
        ATXDongle::Options options;
        options.link.monotonicClock = clock.function();
        options.link.heartbeatInterval = std::chrono::milliseconds { 100 };
        options.link.watchdogInterval = std::chrono::milliseconds { 20 };
        options.link.restartRetryInterval = std::chrono::milliseconds { 20 };
        return options;
    }

    void openDongle(ATXDongle::Options options)
    {
        dongle = std::make_unique<ATXDongle>(
            atxDevice(kAtxConnection, kAtxAddress, peer.path()), std::move(options));
        ASSERT_TRUE(dongle->isOpen());
    }

    // Pumps until the peer has taken that many more heartbeats. Every frame
    // the dongle sends goes through one queue, so a frame queued before the
    // first of them has reached the peer by then.
    bool afterMoreHeartbeats(std::size_t more)
    {
        const std::size_t before = peer.framesWithId(MIN_ID_HEARTBEAT);
        return pumpUntil([&] { return peer.framesWithId(MIN_ID_HEARTBEAT) >= before + more; }, kAtxLimit);
    }

    // Levels aside.
    bool peerHasGpioFrames(std::size_t count)
    {
        return pumpUntil([&] { return atxGpioFrames(peer).size() >= count; }, kAtxLimit);
    }

    // In this order, so that the dongle goes before its peer and its clock.
    ManualClock clock;
    DonglePeer peer;
    AtxRecorder events;
    std::unique_ptr<ATXDongle> dongle;
};

TEST_F(ATXDongleTest, setsUpItsPinsOnceOnTheFirstReadyStateOfItsOwn)
{
    ASSERT_NO_FATAL_FAILURE(openDongle(fastOptions()));

    // Not ready, or not this dongle: no set-up. The disk LED query for this
    // dongle, queued behind them, tells when they have all been handled;
    // the queries and presses for other dongles are not this one's either.
    Bus::post(BUS_DONGLE_STATE, atxState(kAtxConnection, kAtxAddress + 1, 0x02));
    Bus::post(BUS_DONGLE_STATE, atxState(kAtxConnection + 1, kAtxAddress, 0x02));
    Bus::post(BUS_DONGLE_STATE, atxState(kAtxConnection, kAtxAddress, 0xFD));
    Bus::post(BUS_ATX_QUERY_POWER_LED, atxQuery(kAtxConnection, kAtxAddress + 1));
    Bus::post(BUS_ATX_QUERY_HDD_LED, atxQuery(kAtxConnection + 1, kAtxAddress));
    Bus::post(BUS_ATX_PRESS_RESET, QualifiedAddressPayload(kAtxAddress + 1, kAtxConnection));
    Bus::post(BUS_ATX_PRESS_POWER_SHORT, QualifiedAddressPayload(kAtxAddress, kAtxConnection + 1));
    Bus::post(BUS_ATX_PRESS_POWER_LONG, QualifiedAddressPayload(kAtxAddress + 1, kAtxConnection));
    Bus::post(BUS_ATX_QUERY_HDD_LED, atxQuery(kAtxConnection, kAtxAddress));
    ASSERT_TRUE(peerHasGpioFrames(1)) << peer.output();

    // The dongle says it is ready: the set-up and a read of the power LED.
    peer.step("send 3 02");
    ASSERT_TRUE(peerHasGpioFrames(9)) << peer.output();
    EXPECT_EQ(events.seen(BUS_ATX_QUERY_POWER_LED).back(),
        (AtxSeen { BUS_ATX_QUERY_POWER_LED, kAtxConnection, kAtxAddress, 0 }));

    // Ready again, from the bus and from a reopened link: nothing more.
    Bus::post(BUS_DONGLE_STATE, atxState(kAtxConnection, kAtxAddress, 0x02));
    KVMIPDongleRequestPayload restart;
    restart.connectionId = kAtxConnection;
    restart.address = kAtxAddress;
    Bus::post(BUS_DONGLE_RESTART_IO, restart);
    ASSERT_TRUE(pumpUntil([&] { return dongle->openCount() == 2 && dongle->isOpen(); }, kAtxLimit));
    // The reopened link counts from sequence 0 again.
    peer.step("reset");
    peer.step("send 3 02");
    const AtxSeen ready { BUS_DONGLE_STATE, kAtxConnection, kAtxAddress, 0x02 };
    ASSERT_TRUE(pumpUntil(
        [&] {
            const std::vector<AtxSeen> states = events.seen(BUS_DONGLE_STATE);
            return std::count(states.begin(), states.end(), ready) == 3;
        },
        kAtxLimit))
        << ::testing::PrintToString(events.seen()) << "\n"
        << peer.output();
    Bus::post(BUS_ATX_QUERY_HDD_LED, atxQuery(kAtxConnection, kAtxAddress));
    ASSERT_TRUE(peerHasGpioFrames(10)) << peer.output();
    ASSERT_TRUE(afterMoreHeartbeats(2)) << peer.output();

    std::vector<std::string> expected { kAtxReadHddLed };
    expected.insert(expected.end(), kAtxPinSetUp.begin(), kAtxPinSetUp.end());
    expected.push_back(kAtxReadPowerLed);
    expected.push_back(kAtxReadHddLed);
    EXPECT_EQ(atxGpioFrames(peer), expected) << peer.output();
    EXPECT_EQ(events.seen(BUS_ATX_QUERY_POWER_LED).size(), 2u); // the other dongle's and its own
}

struct AtxFrameRow {
    const char* name;
    const char* frame; // a step of the peer: id and payload in hex
    std::vector<AtxSeen> expected {};
};

AtxSeen atxLed(BusEventId id, std::int32_t value)
{
    return { id, kAtxConnection, kAtxAddress, value };
}

TEST_F(ATXDongleTest, turnsTheLedReportsOfTheDongleIntoEventsOfItsOwn)
{
    const std::vector<AtxFrameRow> rows {
        { .name = "power LED read on", .frame = "30 3b", .expected = { atxLed(BUS_ATX_POWER_LED_STATE, 1) } },
        { .name = "power LED read off",
            .frame = "30 1b",
            .expected = { atxLed(BUS_ATX_POWER_LED_STATE, 0) } },
        { .name = "bits above the level are not the level",
            .frame = "30 db",
            .expected = { atxLed(BUS_ATX_POWER_LED_STATE, 0) } },
        { .name = "disk LED read on", .frame = "30 3c", .expected = { atxLed(BUS_ATX_HDD_LED_STATE, 1) } },
        { .name = "disk LED read off", .frame = "30 1c", .expected = { atxLed(BUS_ATX_HDD_LED_STATE, 0) } },
        { .name = "power LED change",
            .frame = "31 7b",
            .expected = { atxLed(BUS_ATX_POWER_LED_CHANGED, 3) } },
        { .name = "power LED change value from the last byte",
            .frame = "31 1b0040",
            .expected = { atxLed(BUS_ATX_POWER_LED_CHANGED, 2) } },
        { .name = "disk LED change of one byte",
            .frame = "31 5c",
            .expected = { atxLed(BUS_ATX_HDD_LED_CHANGED, 1) } },
        { .name = "disk LED change of three bytes",
            .frame = "31 1cffff",
            .expected = { atxLed(BUS_ATX_HDD_LED_CHANGED, 3) } },
        { .name = "read of another pin", .frame = "30 3a" },
        { .name = "change of another pin", .frame = "31 7a" },
        { .name = "LED byte under another id", .frame = "29 3b" },
        { .name = "LED byte under an unknown id", .frame = "32 7b" },
        { .name = "empty read reply", .frame = "30 -" },
        { .name = "empty change report", .frame = "31 -" },
    };
    ASSERT_NO_FATAL_FAILURE(openDongle(fastOptions()));

    // Each row is followed by a state update whose value marks it (a state
    // the dongle neither wants answered nor has its pins set up on): frames
    // are handled and their news handed on in order, so what came between
    // two marks is the row's doing.
    std::size_t from = 0;
    for (std::size_t n = 0; n < rows.size(); ++n) {
        const AtxFrameRow& row = rows[n];
        SCOPED_TRACE(row.name);
        const auto marker = static_cast<std::int32_t>(0x80 + 4 * n);
        char markStep[16];
        std::snprintf(markStep, sizeof markStep, "send 9 %02x", static_cast<unsigned>(marker));
        peer.step(std::string("send ") + row.frame);
        peer.step(markStep);
        const AtxSeen mark { BUS_DONGLE_STATE, kAtxConnection, kAtxAddress, marker };
        ASSERT_TRUE(pumpUntil(
            [&] {
                return std::find(events.seen().begin(), events.seen().end(), mark) != events.seen().end();
            },
            kAtxLimit))
            << peer.output();
        const auto at = std::find(events.seen().begin(), events.seen().end(), mark);
        EXPECT_EQ(std::vector<AtxSeen>(events.seen().begin() + from, at), row.expected);
        from = static_cast<std::size_t>(at - events.seen().begin()) + 1;
    }
}

TEST_F(ATXDongleTest, holdsTheResetButtonForASecond)
{
    ASSERT_NO_FATAL_FAILURE(openDongle(fastOptions()));

    Bus::post(BUS_ATX_PRESS_RESET, QualifiedAddressPayload(kAtxAddress, kAtxConnection));
    ASSERT_TRUE(pumpUntil([&] { return atxPresses(peer).size() == 2; }, kAtxLimit)) << peer.output();

    EXPECT_EQ(atxPresses(peer), (std::vector<std::string> { "22:1", "22:0" }));
    // By the peer's clock; only a lower bound, as a busy machine may delay
    // the release but nothing sends it early.
    const std::vector<long> times = atxPressTimes(peer, 22);
    ASSERT_EQ(times.size(), 2u);
    EXPECT_GE(times[1] - times[0], 800) << peer.output();
}

TEST_F(ATXDongleTest, tenFastLongPowerClicksGiveOnePulseWhileResetStaysIndependent)
{
    LogCapture log;
    ATXDongle::Options options = fastOptions();
    options.powerLongHold = std::chrono::milliseconds { 400 };
    options.resetHold = std::chrono::milliseconds { 50 };
    ASSERT_NO_FATAL_FAILURE(openDongle(std::move(options)));

    for (int click = 0; click < 10; ++click)
        Bus::post(BUS_ATX_PRESS_POWER_LONG, QualifiedAddressPayload(kAtxAddress, kAtxConnection));
    ASSERT_TRUE(pumpUntil([&] { return atxPresses(peer).size() == 1; }, kAtxLimit)) << peer.output();
    Bus::post(BUS_ATX_PRESS_RESET, QualifiedAddressPayload(kAtxAddress, kAtxConnection));
    ASSERT_TRUE(pumpUntil([&] { return atxPresses(peer).size() == 4; }, kAtxLimit)) << peer.output();
    // Long enough for a second pulse, had one been kept, to have begun.
    pumpFor(std::chrono::milliseconds { 600 });

    // The reset button is pressed and released while the power button is
    // held; the power button is pressed once.
    EXPECT_EQ(atxPresses(peer), (std::vector<std::string> { "26:1", "22:1", "22:0", "26:0" })) << peer.output();
    EXPECT_EQ(log.countContaining("is still pressing pin 26: press refused"), 9U);
    // Pressed again once it has let go.
    Bus::post(BUS_ATX_PRESS_POWER_LONG, QualifiedAddressPayload(kAtxAddress, kAtxConnection));
    ASSERT_TRUE(pumpUntil([&] { return atxPresses(peer).size() == 6; }, kAtxLimit)) << peer.output();
}

TEST_F(ATXDongleTest, destroyedMidPressItReleasesThePowerButtonAndLeavesNoThread)
{
    const int threadsBefore = threadsOfThisProcess();
    ASSERT_NO_FATAL_FAILURE(openDongle(fastOptions())); // the real 4.5 s hold

    Bus::post(BUS_ATX_PRESS_POWER_LONG, QualifiedAddressPayload(kAtxAddress, kAtxConnection));
    ASSERT_TRUE(pumpUntil([&] { return atxPresses(peer).size() == 1; }, kAtxLimit)) << peer.output();
    // Refused while the long press is held, and must never start. The
    // recorder runs after the dongle's handler, so once it has seen the
    // request the press has been refused.
    Bus::post(BUS_ATX_PRESS_POWER_SHORT, QualifiedAddressPayload(kAtxAddress, kAtxConnection));
    ASSERT_TRUE(pumpUntil([&] { return !events.seen(BUS_ATX_PRESS_POWER_SHORT).empty(); }, kAtxLimit));

    dongle.reset();
    EXPECT_EQ(threadsOfThisProcess(), threadsBefore);
    ASSERT_TRUE(pumpUntil([&] { return atxPresses(peer).size() == 2; }, kAtxLimit)) << peer.output();
    pumpFor(kAtxQuietSpell);

    EXPECT_EQ(atxPresses(peer), (std::vector<std::string> { "26:1", "26:0" })) << peer.output();
}

// The release at destruction goes out behind a window the dongle has not
// acknowledged yet (16 frames, a heartbeat among them), or is reported when
// the dongle stays silent past the limit. A dongle that starts its
// transport afresh during the drain, dropping the release, is given it
// again within the drain's limit; before, the drain ended at once and the
// button stayed pressed.
TEST_F(ATXDongleTest, destroyedMidPressItsReleaseOutwaitsAFullWindowOrIsReported)
{
    struct Row {
        const char* name;
        const char* peerStep;
        bool released;
        // The peer's steps as the dongle goes.
        std::vector<std::string> whileGoing {};
    };
    const Row rows[] = {
        { .name = "the dongle acknowledges late", .peerStep = "drop 16", .released = true },
        { .name = "the dongle stays silent", .peerStep = "silent 3000", .released = false },
        { .name = "the dongle resets its transport during the drain",
            .peerStep = "drop 1000",
            .released = true,
            .whileGoing = { "wait 150", "drop 0", "reset" } },
    };
    const char* const notSent = "closed before its last frames could be sent";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DonglePeer rowPeer;
        LogCapture log;
        dongle = std::make_unique<ATXDongle>(
            atxDevice(kAtxConnection, kAtxAddress, rowPeer.path()), fastOptions());
        ASSERT_TRUE(dongle->isOpen());
        Bus::post(BUS_ATX_PRESS_POWER_LONG, QualifiedAddressPayload(kAtxAddress, kAtxConnection));
        ASSERT_TRUE(pumpUntil([&] { return atxPresses(rowPeer).size() == 1; }, kAtxLimit)) << rowPeer.output();

        // The window fills with frames the dongle does not acknowledge: a
        // heartbeat, then fifteen disk LED reads.
        rowPeer.step(row.peerStep);
        const auto dropped = [&](std::size_t count) {
            return pumpUntil([&] { return rowPeer.events("dropped").size() >= count; }, kAtxLimit);
        };
        ASSERT_TRUE(dropped(1)) << rowPeer.output();
        for (int n = 0; n < 15; ++n)
            Bus::post(BUS_ATX_QUERY_HDD_LED, atxQuery(kAtxConnection, kAtxAddress));
        ASSERT_TRUE(dropped(16)) << rowPeer.output();

        for (const std::string& step : row.whileGoing)
            rowPeer.step(step);
        dongle.reset();
        if (row.released) {
            EXPECT_TRUE(pumpUntil(
                [&] {
                    const std::vector<std::string> presses = atxPresses(rowPeer);
                    return std::find(presses.begin(), presses.end(), "26:0") != presses.end();
                },
                kAtxLimit))
                << rowPeer.output();
            const std::vector<std::string> presses = atxPresses(rowPeer);
            ASSERT_FALSE(presses.empty());
            EXPECT_EQ(presses.front(), "26:1") << ::testing::PrintToString(atxLevels(rowPeer)) << rowPeer.output();
            EXPECT_TRUE(std::all_of(presses.begin() + 1, presses.end(),
                [](const std::string& level) { return level == "26:0" || level == "22:0"; }))
                << rowPeer.output();
            EXPECT_FALSE(log.contains(notSent));
        } else {
            pumpFor(kAtxQuietSpell);
            EXPECT_EQ(atxPresses(rowPeer), (std::vector<std::string> { "26:1" }))
                << ::testing::PrintToString(atxLevels(rowPeer)) << rowPeer.output();
            std::size_t lines = 0;
            for (const std::string& text : log.texts())
                lines += text.find(notSent) != std::string::npos ? 1 : 0;
            EXPECT_EQ(lines, 1U);
        }
    }
}

// A dongle object that went with a button held and its link closed (its
// release could not reach the dongle) leaves the button to the object
// made after it, which releases both buttons when its link first opens.
TEST_F(ATXDongleTest, aNewDongleObjectReleasesAButtonItsPredecessorLeftPressed)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(openDongle(fastOptions())); // the real 4.5 s hold
    Bus::post(BUS_ATX_PRESS_POWER_LONG, QualifiedAddressPayload(kAtxAddress, kAtxConnection));
    ASSERT_TRUE(pumpUntil([&] { return atxPresses(peer).size() == 1; }, kAtxLimit)) << peer.output();
    KVMIPDongleRequestPayload request;
    request.connectionId = kAtxConnection;
    request.address = kAtxAddress;
    request.value = 115200;
    Bus::post(BUS_DONGLE_SET_BAUD, request); // the link stays closed
    ASSERT_TRUE(pumpUntil([&] { return !dongle->isOpen(); }, kAtxLimit));
    dongle.reset();
    ASSERT_TRUE(log.contains("is not open: frame 29 refused"));
    ASSERT_EQ(atxPresses(peer), std::vector<std::string> { "26:1" });

    dongle = std::make_unique<ATXDongle>(atxDevice(kAtxConnection, kAtxAddress, peer.path()), fastOptions());
    ASSERT_TRUE(dongle->isOpen());
    // The new link counts from sequence 0, or from the peer's number when
    // the peer's acknowledgement comes before its first frame; the reset
    // may then drop a release that the opening's restoring gave, and the
    // one after the reset gives it again.
    peer.step("reset");
    const auto released = [&](const char* level) {
        const std::vector<std::string> presses = atxPresses(peer);
        return std::find(presses.begin() + 1, presses.end(), level) != presses.end();
    };
    ASSERT_TRUE(pumpUntil([&] { return released("26:0") && released("22:0"); }, kAtxLimit)) << peer.output();
    const std::vector<std::string> presses = atxPresses(peer);
    EXPECT_TRUE(std::all_of(presses.begin() + 1, presses.end(),
        [](const std::string& level) { return level == "26:0" || level == "22:0"; }))
        << peer.output();
}

// The pin set-up counts as done once the dongle has acknowledged it. A
// restart of the link or a reset of the dongle's transport that drops it
// on its way sends it again; before, it counted as done once queued, and
// that dongle's buttons never worked.
TEST_F(ATXDongleTest, aPinSetUpDroppedBeforeItsAcknowledgementGoesAgain)
{
    enum class Loss { transportReset, linkRestart };
    struct Row {
        const char* name;
        Loss loss;
    };
    const Row rows[] = {
        { .name = "the dongle resets its transport", .loss = Loss::transportReset },
        { .name = "the link restarts", .loss = Loss::linkRestart },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DonglePeer rowPeer;
        struct DongleFirst {
            std::unique_ptr<ATXDongle>& dongle;
            ~DongleFirst() { dongle.reset(); }
        } dongleFirst { dongle };
        dongle = std::make_unique<ATXDongle>(atxDevice(kAtxConnection, kAtxAddress, rowPeer.path()), fastOptions());
        ASSERT_TRUE(dongle->isOpen());
        // The dongle takes nothing more for now; then it says it is ready.
        rowPeer.step("drop 100000");
        rowPeer.step("send 3 02");
        ASSERT_TRUE(pumpUntil(
            [&] {
                std::size_t setUp = 0;
                for (const std::string& line : rowPeer.events("dropped"))
                    setUp += DonglePeer::field(line, "id") == "29" ? 1 : 0;
                return setUp >= kAtxPinSetUp.size();
            },
            kAtxLimit))
            << rowPeer.output();

        if (row.loss == Loss::transportReset) {
            rowPeer.step("reset");
        } else {
            KVMIPDongleRequestPayload restart;
            restart.connectionId = kAtxConnection;
            restart.address = kAtxAddress;
            Bus::post(BUS_DONGLE_RESTART_IO, restart);
            ASSERT_TRUE(pumpUntil([&] { return dongle->openCount() == 2 && dongle->isOpen(); }, kAtxLimit));
            // The reopened link counts from sequence 0 again.
            rowPeer.step("reset");
        }
        ASSERT_TRUE(pumpUntil(
            [&] {
                const std::vector<std::string> sent = rowPeer.events("sent");
                return std::any_of(sent.begin(), sent.end(),
                    [](const std::string& line) { return DonglePeer::field(line, "kind") == "reset"; });
            },
            kAtxLimit))
            << rowPeer.output();
        // Now the dongle takes what it is sent.
        rowPeer.step("drop 0");
        ASSERT_TRUE(pumpUntil(
            [&] {
                const std::vector<std::string> frames = atxGpioFrames(rowPeer);
                return std::search(frames.begin(), frames.end(), kAtxPinSetUp.begin(), kAtxPinSetUp.end())
                    != frames.end();
            },
            kAtxLimit))
            << rowPeer.output();
        // The reopened link and the dongle's RESET may each have queued
        // the set-up; every frame goes through one queue, so a copy queued
        // before the next heartbeat has reached the peer once two more
        // have.
        const std::size_t beats = rowPeer.framesWithId(MIN_ID_HEARTBEAT);
        ASSERT_TRUE(pumpUntil([&] { return rowPeer.framesWithId(MIN_ID_HEARTBEAT) >= beats + 2; }, kAtxLimit))
            << rowPeer.output();
        // Taken now: a later ready state sends nothing more.
        const std::size_t setUpFrames = atxGpioFrames(rowPeer).size();
        Bus::post(BUS_DONGLE_STATE, atxState(kAtxConnection, kAtxAddress, 0x06));
        Bus::post(BUS_ATX_QUERY_HDD_LED, atxQuery(kAtxConnection, kAtxAddress));
        ASSERT_TRUE(pumpUntil([&] { return !atxGpioFrames(rowPeer).empty() && atxGpioFrames(rowPeer).back() == kAtxReadHddLed; }, kAtxLimit))
            << rowPeer.output();
        const std::vector<std::string> frames = atxGpioFrames(rowPeer);
        EXPECT_TRUE(std::none_of(frames.begin() + static_cast<std::ptrdiff_t>(setUpFrames), frames.end(),
            [&](const std::string& frame) { return frame == kAtxPinSetUp.front(); }))
            << rowPeer.output();
    }
}

// The dongle starts its transport afresh just as the set-up's frames reach
// it, at each of the seven in turn, 200 times: the set-up counts as done
// only once the dongle has acknowledged the set-up itself. Before, a reset
// between the frames' queueing and their mark left the mark covering
// nothing, and the set-up counted as done with none of it taken: that
// dongle's buttons never worked.
TEST_F(ATXDongleTest, aResetAtAnyOfTheSetUpsFramesSendsItAgainBeforeItCounts)
{
    constexpr int kRuns = 200;
    ATXDongle::Options options = fastOptions();
    // MIN's pace: the runs go as fast as the frames do.
    options.link.pollInterval = std::chrono::milliseconds { 1 };
    for (int run = 0; run < kRuns; ++run) {
        const std::string& resetAt = kAtxPinSetUp[static_cast<std::size_t>(run) % kAtxPinSetUp.size()];
        SCOPED_TRACE("run " + std::to_string(run) + ", a reset at " + resetAt);
        // A peer of its own: its transport and its record start afresh.
        DonglePeer runPeer;
        struct DongleFirst {
            std::unique_ptr<ATXDongle>& dongle;
            ~DongleFirst() { dongle.reset(); }
        } dongleFirst { dongle };
        // It resets at that frame of the set-up, then the dongle says it is
        // ready.
        runPeer.step("reset-at 29 " + resetAt.substr(3));
        dongle = std::make_unique<ATXDongle>(atxDevice(kAtxConnection, kAtxAddress, runPeer.path()), options);
        ASSERT_TRUE(dongle->isOpen());
        runPeer.step("send 3 02");
        const auto resetsAtFrames = [&] {
            std::size_t resets = 0;
            for (const std::string& line : runPeer.events("dropped"))
                resets += DonglePeer::field(line, "why") == "reset" ? 1 : 0;
            return resets;
        };
        ASSERT_TRUE(pumpUntil([&] { return dongle->pinsSetUp(); }, kAtxLimit)) << runPeer.output();
        // Counted: the set-up was cut by the reset, and then reached the
        // dongle whole (its frames go to MIN together, so they are
        // contiguous; the part before the reset is not whole).
        ASSERT_TRUE(pumpUntil(
            [&] {
                const std::vector<std::string> frames = runPeer.frames();
                return resetsAtFrames() == 1
                    && std::search(frames.begin(), frames.end(), kAtxPinSetUp.begin(), kAtxPinSetUp.end())
                    != frames.end();
            },
            kAtxLimit))
            << runPeer.output();
    }
}

// A press asked for while the link is closed is refused with one line, and
// the link that opens later does not send it.
TEST_F(ATXDongleTest, aPressWhileTheLinkIsClosedNeverReachesTheDongleAfterItOpens)
{
    LogCapture log;
    ATXDongle::Options options = fastOptions();
    options.resetHold = std::chrono::milliseconds { 50 };
    // The placeholder serial: closed until a restart request.
    dongle = std::make_unique<ATXDongle>(
        atxDevice(kAtxConnection, kAtxAddress, peer.path(), "0000000000000000"), std::move(options));
    ASSERT_FALSE(dongle->isOpen());

    Bus::post(BUS_ATX_PRESS_RESET, QualifiedAddressPayload(kAtxAddress, kAtxConnection));
    Bus::post(BUS_ATX_QUERY_POWER_LED, atxQuery(kAtxConnection, kAtxAddress));
    const char* const refused = "is not open: frame";
    // The press's level 1 and level 0, and the read: one line for them all.
    ASSERT_TRUE(pumpUntil([&] { return log.contains(refused); }, kAtxLimit));
    pumpFor(kAtxQuietSpell);
    std::size_t lines = 0;
    for (const std::string& text : log.texts())
        lines += text.find(refused) != std::string::npos ? 1 : 0;
    EXPECT_EQ(lines, 1U);

    KVMIPDongleRequestPayload restart;
    restart.connectionId = kAtxConnection;
    restart.address = kAtxAddress;
    Bus::post(BUS_DONGLE_RESTART_IO, restart);
    ASSERT_TRUE(pumpUntil([&] { return dongle->isOpen(); }, kAtxLimit));
    ASSERT_TRUE(afterMoreHeartbeats(2)) << peer.output();
    EXPECT_TRUE(atxPresses(peer).empty()) << peer.output();
    EXPECT_TRUE(atxGpioFrames(peer).empty()) << peer.output();
}

TEST_F(ATXDongleTest, everyDongleAnswersTheAnnouncementWithItsOwnDevice)
{
    // Made with the placeholder serial, they open no link: the
    // announcement needs none.
    const OsDeviceBoundEventPayload first = atxDevice(1, 0x10, "/dev/atx-first", Dongle::kPlaceholderSerial);
    OsDeviceBoundEventPayload second = atxDevice(2, 0x20, "/dev/atx-second", Dongle::kPlaceholderSerial);
    second.serverSerial = "QS-OTHER";
    second.parentHubContainerID.fill(0xEE);
    const ATXDongle firstDongle(first);
    const ATXDongle secondDongle(second);

    Bus::post(BUS_ATX_ANNOUNCE);
    ASSERT_TRUE(pumpUntil([&] { return events.attached().size() == 2; }, kAtxLimit));
    pumpFor(std::chrono::milliseconds { 50 });

    std::vector<std::string> attached;
    for (const OsDeviceBoundEventPayload& device : events.attached())
        attached.push_back(atxDescribe(device));
    std::sort(attached.begin(), attached.end());
    EXPECT_EQ(attached, (std::vector { atxDescribe(first), atxDescribe(second) }));
    // Both passed the announcement on.
    EXPECT_EQ(events.seen(BUS_ATX_ANNOUNCE).size(), 1u);
}

// A release that falls while the link is closed (the dongle keeps its pins
// across it) reaches the dongle once the link opens again, also when the
// object goes while a restart waits to reopen the link: the going gives
// the restart its last attempt and sends the release. Before, the restart
// ended at the going, and the target's power button stayed pressed.
TEST_F(ATXDongleTest, aReleaseThatFallsInAClosedSpellReachesTheDongleWhenTheLinkOpens)
{
    enum class Closing { watchdogRestart, baudChange, goingDuringRestart };
    struct Row {
        const char* name;
        Closing closing;
    };
    const Row rows[] = {
        { .name = "a watchdog restart whose reopening fails for a while", .closing = Closing::watchdogRestart },
        { .name = "a baud change, which leaves the link closed", .closing = Closing::baudChange },
        { .name = "the object going while the restart waits to reopen", .closing = Closing::goingDuringRestart },
    };
    const char* const releaseRefused = "is not open: frame 29 refused";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DonglePeer rowPeer;
        PortName port(rowPeer.path());
        ManualClock rowClock;
        LogCapture log;
        // The dongle goes before the row's clock, port and peer, even when
        // an assertion ends the row early.
        struct DongleFirst {
            std::unique_ptr<ATXDongle>& dongle;
            ~DongleFirst() { dongle.reset(); }
        } dongleFirst { dongle };
        ATXDongle::Options options = fastOptions();
        options.link.monotonicClock = rowClock.function();
        // The closed spell lasts up to six of these, and the hold ends in
        // it; going, the restart waits until the going ends the wait.
        const bool going = row.closing == Closing::goingDuringRestart;
        options.link.restartRetryInterval
            = going ? std::chrono::milliseconds { std::chrono::hours { 1 } } : std::chrono::milliseconds { 500 };
        options.powerLongHold = std::chrono::milliseconds { 700 };
        dongle = std::make_unique<ATXDongle>(atxDevice(kAtxConnection, kAtxAddress, port.path()), std::move(options));
        ASSERT_TRUE(dongle->isOpen());

        Bus::post(BUS_ATX_PRESS_POWER_LONG, QualifiedAddressPayload(kAtxAddress, kAtxConnection));
        ASSERT_TRUE(pumpUntil([&] { return atxPresses(rowPeer).size() == 1; }, kAtxLimit)) << rowPeer.output();

        KVMIPDongleRequestPayload request;
        request.connectionId = kAtxConnection;
        request.address = kAtxAddress;
        if (row.closing != Closing::baudChange) {
            // The dongle falls silent and its port goes away: the watchdog
            // restarts the link, whose reopening fails until it is back.
            port.take();
            rowPeer.step("silent 300");
            rowClock.advance(Dongle::kSilenceLimit);
        } else {
            request.value = 115200;
            Bus::post(BUS_DONGLE_SET_BAUD, request);
        }
        // The press's hold ends while the link is closed: its release is
        // refused.
        ASSERT_TRUE(pumpUntil([&] { return log.contains(releaseRefused); }, kAtxLimit)) << rowPeer.output();
        ASSERT_FALSE(dongle->isOpen());

        if (going) {
            // The peer counts from sequence 0 again, as the link the going
            // reopens does.
            port.give();
            rowPeer.step("reset");
            ASSERT_TRUE(pumpUntil([&] { return rowPeer.sent("reset") == 1; }, kAtxLimit)) << rowPeer.output();
            dongle.reset();
        } else {
            if (row.closing == Closing::watchdogRestart)
                port.give();
            else
                Bus::post(BUS_DONGLE_RESTART_IO, request);
            ASSERT_TRUE(pumpUntil([&] { return dongle->isOpen(); }, kAtxLimit));
            // The reopened link counts from sequence 0 again.
            rowPeer.step("reset");
        }
        ASSERT_TRUE(pumpUntil([&] { return atxPresses(rowPeer).size() >= 2; }, kAtxLimit)) << rowPeer.output();
        pumpFor(kAtxQuietSpell);
        // The release may come twice: the link gives it when it opens and
        // again when the dongle's reset has dropped what was queued; the
        // reset button's level comes with it, released.
        std::vector<std::string> presses = atxPresses(rowPeer);
        ASSERT_EQ(presses.front(), "26:1") << rowPeer.output();
        presses.erase(presses.begin());
        EXPECT_TRUE(std::find(presses.begin(), presses.end(), "26:0") != presses.end()) << rowPeer.output();
        EXPECT_TRUE(std::all_of(presses.begin(), presses.end(),
            [](const std::string& level) { return level == "26:0" || level == "22:0"; }))
            << rowPeer.output();
    }
}

// A press that ended on its own, its release lost once on the line: the
// object going right then waits for MIN to send the release again and the
// dongle to take it. Before, only a release the going made itself was
// waited for; this one was dropped with the link, and the reset button
// stayed pressed.
TEST_F(ATXDongleTest, aReleaseLostOnTheLineIsDrainedHoweverItsPressEnded)
{
    ATXDongle::Options options = fastOptions();
    // No heartbeat among the frames: the one the peer drops is the release.
    options.link.heartbeatInterval = std::chrono::hours { 1 };
    options.resetHold = std::chrono::milliseconds { 100 };
    ASSERT_NO_FATAL_FAILURE(openDongle(std::move(options)));
    Bus::post(BUS_ATX_PRESS_RESET, QualifiedAddressPayload(kAtxAddress, kAtxConnection));
    ASSERT_TRUE(pumpUntil([&] { return atxPresses(peer).size() == 1; }, kAtxLimit)) << peer.output();
    peer.step("drop 1");
    const std::string release = "0100" "16000000" "00000000" "00";
    ASSERT_TRUE(pumpUntil(
        [&] {
            for (const std::string& line : peer.events("dropped")) {
                if (DonglePeer::field(line, "payload") == release)
                    return true;
            }
            return false;
        },
        kAtxLimit))
        << peer.output();
    dongle.reset();
    EXPECT_TRUE(pumpUntil([&] { return atxPresses(peer).size() == 2; }, kAtxLimit)) << peer.output();
    EXPECT_EQ(atxPresses(peer), (std::vector<std::string> { "22:1", "22:0" })) << peer.output();
}

// The dongle said it was ready while its link was closed: the set-up is
// refused then, and goes out, with its read of the power LED, once the
// link opens.
TEST_F(ATXDongleTest, aPinSetUpRefusedWhileTheLinkIsClosedArrivesWhenItOpens)
{
    LogCapture log;
    // The placeholder serial: closed until a restart request.
    dongle = std::make_unique<ATXDongle>(
        atxDevice(kAtxConnection, kAtxAddress, peer.path(), Dongle::kPlaceholderSerial), fastOptions());
    ASSERT_FALSE(dongle->isOpen());
    Bus::post(BUS_DONGLE_STATE, atxState(kAtxConnection, kAtxAddress, 0x02));
    ASSERT_TRUE(pumpUntil([&] { return log.contains("is not open: frame 29 refused"); }, kAtxLimit));
    EXPECT_TRUE(events.seen(BUS_ATX_QUERY_POWER_LED).empty());

    KVMIPDongleRequestPayload restart;
    restart.connectionId = kAtxConnection;
    restart.address = kAtxAddress;
    Bus::post(BUS_DONGLE_RESTART_IO, restart);
    ASSERT_TRUE(peerHasGpioFrames(8)) << peer.output();
    ASSERT_TRUE(afterMoreHeartbeats(2)) << peer.output();

    std::vector<std::string> expected(kAtxPinSetUp.begin(), kAtxPinSetUp.end());
    expected.push_back(kAtxReadPowerLed);
    EXPECT_EQ(atxGpioFrames(peer), expected) << peer.output();
    // Ready again: the set-up was taken, so nothing more.
    Bus::post(BUS_DONGLE_STATE, atxState(kAtxConnection, kAtxAddress, 0x02));
    Bus::post(BUS_ATX_QUERY_HDD_LED, atxQuery(kAtxConnection, kAtxAddress));
    ASSERT_TRUE(peerHasGpioFrames(9)) << peer.output();
    EXPECT_EQ(atxGpioFrames(peer).back(), kAtxReadHddLed);
    EXPECT_EQ(events.seen(BUS_ATX_QUERY_POWER_LED).size(), 1U);
}

// Dongles going together (a closed connection, the program's end) each
// begin their going before the first is destroyed, and dongles that are
// gone acknowledge nothing: the main thread waits about one drain limit
// for them all, not one each, and for none without a press under way.
TEST_F(ATXDongleTest, dongleGoingTogetherHoldTheMainThreadAtMostOneDrainLimit)
{
    struct Row {
        const char* name;
        bool pressed;
        std::chrono::milliseconds bound;
        std::size_t notSentLines;
    };
    const Row rows[] = {
        // One limit for the five, and room for stopping their links.
        { .name = "each in a long press",
            .pressed = true,
            .bound = 2 * Dongle::kGoingDrainLimit,
            .notSentLines = 5 },
        { .name = "no press under way", .pressed = false, .bound = Dongle::kGoingDrainLimit, .notSentLines = 0 },
    };
    constexpr std::size_t kDongles = 5;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::unique_ptr<DonglePeer>> peers;
        std::vector<std::unique_ptr<ATXDongle>> dongles;
        for (std::size_t n = 0; n < kDongles; ++n) {
            peers.push_back(std::make_unique<DonglePeer>());
            dongles.push_back(std::make_unique<ATXDongle>(
                atxDevice(kAtxConnection, kAtxAddress + static_cast<std::uint32_t>(n), peers.back()->path()),
                fastOptions()));
            ASSERT_TRUE(dongles.back()->isOpen());
            if (row.pressed)
                Bus::post(BUS_ATX_PRESS_POWER_LONG,
                    QualifiedAddressPayload(kAtxAddress + static_cast<std::uint32_t>(n), kAtxConnection));
        }
        const auto allPeers = [&](auto predicate) {
            return std::all_of(peers.begin(), peers.end(), [&](const auto& one) { return predicate(*one); });
        };
        if (row.pressed) {
            ASSERT_TRUE(pumpUntil([&] { return allPeers([](const DonglePeer& one) { return atxPresses(one).size() == 1; }); }, kAtxLimit));
        } else {
            // The releases of the links' opening have been taken.
            ASSERT_TRUE(pumpUntil([&] { return allPeers([](const DonglePeer& one) { return atxLevels(one).size() == 2; }); }, kAtxLimit));
        }
        // The dongles are gone: nothing they are sent is taken.
        for (const auto& one : peers)
            one->step("silent 5000");
        ASSERT_TRUE(pumpUntil([&] { return allPeers([](const DonglePeer& one) { return !one.events("dropped").empty(); }); }, kAtxLimit));

        LogCapture log;
        const auto started = std::chrono::steady_clock::now();
        for (auto& one : dongles)
            one->beginGoing();
        for (auto& one : dongles)
            one.reset();
        const auto blocked
            = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        RecordProperty(row.pressed ? "blockedWithPressesMs" : "blockedWithoutPressesMs", static_cast<int>(blocked.count()));
        std::printf("%s: five dongles destroyed in %lld ms\n", row.name, static_cast<long long>(blocked.count()));
        EXPECT_LT(blocked, row.bound);
        EXPECT_EQ(log.countContaining("closed before its last frames could be sent"), row.notSentLines);
        pumpFor(std::chrono::milliseconds { 20 }); // the next turn
    }
}

// A dongle gone wrong, or a server forging its serial data, floods the
// link with 200,000 short frames, the power LED's change reports and state
// updates that keep changing, while the main loop is held: the dongle's
// events on the main loop stay at one wake-up, and the loop, once free,
// is handed the latest of each kind, a few times at most. Before, each
// frame became a bus event of its own, 100,000 change reports and a
// hundred states waiting on the main loop.
TEST_F(ATXDongleTest, aFloodOfLedAndStateFramesLeavesTheMainLoopAHandfulOfEvents)
{
    // One wake-up, and at most one bus event for each kind of news: the
    // state (and a ready state kept apart) and the four LED kinds.
    constexpr std::size_t kPendingBound = 1 + 2 + 4;
    constexpr int kSteps = 100;
    constexpr int kFramesPerFlood = 1000;
    ASSERT_NO_FATAL_FAILURE(openDongle(fastOptions()));
    // The opening's events have been handed on; what follows is the flood's.
    ASSERT_TRUE(afterMoreHeartbeats(1)) << peer.output();
    pumpFor(kAtxQuietSpell);
    const std::size_t changesBefore = events.seen(BUS_ATX_POWER_LED_CHANGED).size();
    const std::size_t statesBefore = events.seen(BUS_DONGLE_STATE).size();

    // Power LED change values 2 and 3, states 0x1C and 0x0C, in turns;
    // the last are 3 and 0x0C.
    for (int step = 0; step < kSteps; ++step) {
        const bool odd = step % 2 == 1;
        peer.step("flood " + std::to_string(kFramesPerFlood) + " 31 " + (odd ? "7b" : "5b"));
        peer.step("flood " + std::to_string(kFramesPerFlood) + " 9 " + (odd ? "0c" : "1c"));
    }
    // Held: the main thread only looks at the peer until it has written
    // the whole flood, which the line lets it do only as fast as the
    // dongle reads.
    const auto floodsSent = [&] {
        std::size_t sent = 0;
        for (const std::string& line : peer.events("sent"))
            sent += DonglePeer::field(line, "kind") == "flood" ? 1 : 0;
        return sent;
    };
    std::size_t mostPending = 0;
    const auto holdUntil = std::chrono::steady_clock::now() + std::chrono::seconds { 60 };
    while (floodsSent() < 2 * kSteps && std::chrono::steady_clock::now() < holdUntil)
        mostPending = std::max(mostPending, dongle->pendingEvents());
    ASSERT_EQ(floodsSent(), 2U * kSteps) << "the flood did not end within a minute";
    mostPending = std::max(mostPending, dongle->pendingEvents());
    std::printf("the flood's events on the held main loop: at most %zu\n", mostPending);
    RecordProperty("mostPendingEvents", static_cast<int>(mostPending));
    EXPECT_LE(mostPending, kPendingBound);

    // Free again: the latest of each kind arrives.
    const AtxSeen lastChange { BUS_ATX_POWER_LED_CHANGED, kAtxConnection, kAtxAddress, 3 };
    const AtxSeen lastState { BUS_DONGLE_STATE, kAtxConnection, kAtxAddress, 0x0C };
    ASSERT_TRUE(pumpUntil(
        [&] {
            const std::vector<AtxSeen> changes = events.seen(BUS_ATX_POWER_LED_CHANGED);
            const std::vector<AtxSeen> states = events.seen(BUS_DONGLE_STATE);
            return changes.size() > changesBefore && changes.back() == lastChange && states.size() > statesBefore
                && states.back() == lastState && dongle->pendingEvents() == 0;
        },
        kAtxLimit));
    pumpFor(kAtxQuietSpell);
    const std::size_t changes = events.seen(BUS_ATX_POWER_LED_CHANGED).size() - changesBefore;
    const std::size_t states = events.seen(BUS_DONGLE_STATE).size() - statesBefore;
    std::printf("handed on after the flood: %zu change reports, %zu states\n", changes, states);
    EXPECT_LE(changes, 3U);
    EXPECT_LE(states, 3U);
}

// Resident memory in KiB, as the kernel counts it.
long residentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE) / 1024;
}

// A dongle that starts its transport afresh over and over before it has
// acknowledged the pin set-up, 200,000 RESET frames while the main loop is
// held: the set-up is queued again at most once while one is on its way,
// and every event waiting on the main loop, whoever posted it, stays a
// handful. Before, each read holding a RESET posted its own power LED
// query straight to the bus: 20,000 RESETs left 868 queries waiting.
TEST_F(ATXDongleTest, aFloodOfResetsBeforeTheSetUpsAcknowledgementLeavesTheMainLoopAHandfulOfEvents)
{
    // The mailbox's one wake-up and, once handed on, at most one power LED
    // query of the set-up that went again; the rest of the program posts
    // nothing while the loop is held. Two more for a wake-up or query
    // still on its way when the flood began.
    constexpr std::size_t kPendingBound = 4;
    constexpr int kSteps = 200;
    constexpr int kResetsPerFlood = 1000;
    ASSERT_NO_FATAL_FAILURE(openDongle(fastOptions()));
    // The dongle takes nothing, and so acknowledges nothing; it says it is
    // ready, and the set-up goes out.
    peer.step("drop 1000000");
    peer.step("send 3 02");
    ASSERT_TRUE(pumpUntil(
        [&] {
            std::size_t setUp = 0;
            for (const std::string& line : peer.events("dropped"))
                setUp += DonglePeer::field(line, "id") == "29" ? 1 : 0;
            return setUp >= kAtxPinSetUp.size();
        },
        kAtxLimit))
        << peer.output();
    pumpFor(kAtxQuietSpell);
    ASSERT_EQ(AppPendingEvents::count(), 0U);
    const long residentBefore = residentKiB();

    for (int step = 0; step < kSteps; ++step)
        peer.step("flood " + std::to_string(kResetsPerFlood) + " reset -");
    // Behind the flood, a state the dongle reads only once it has read
    // every RESET before it (the line keeps their order).
    constexpr std::uint8_t kAfterFlood = 0x06;
    peer.step("send 9 06 plain");
    // Held: the main thread only looks at the dongle's state until it has
    // read the whole flood. Not merely until the peer has written it: what
    // the line still buffered then would be read with the loop running,
    // and each set-up queued again would have its query taken at once.
    std::size_t mostPending = 0;
    const auto holdUntil = std::chrono::steady_clock::now() + std::chrono::seconds { 90 };
    while (dongle->state() != kAfterFlood && std::chrono::steady_clock::now() < holdUntil)
        mostPending = std::max(mostPending, AppPendingEvents::count());
    ASSERT_EQ(dongle->state(), kAfterFlood) << "the flood was not read in time";
    mostPending = std::max(mostPending, AppPendingEvents::count());
    const long grown = residentKiB() - residentBefore;
    std::printf("200,000 RESETs on the held main loop: at most %zu events waiting (all of the bus), "
                "resident memory grown by %ld KiB\n",
        mostPending, grown);
    RecordProperty("mostPendingEvents", static_cast<int>(mostPending));
    RecordProperty("residentGrownKiB", static_cast<int>(grown));
    EXPECT_LE(mostPending, kPendingBound);

    // Free again, and the dongle takes what it is sent: the set-up
    // arrives whole after the last RESET, with the power LED's read.
    peer.step("drop 0");
    ASSERT_TRUE(pumpUntil(
        [&] {
            const std::vector<std::string> frames = atxGpioFrames(peer);
            return std::search(frames.begin(), frames.end(), kAtxPinSetUp.begin(), kAtxPinSetUp.end())
                != frames.end();
        },
        std::chrono::seconds { 30 }))
        << peer.output();
    ASSERT_TRUE(pumpUntil([&] { return AppPendingEvents::count() == 0; }, kAtxLimit));
    EXPECT_LE(events.seen(BUS_ATX_QUERY_POWER_LED).size(), 3U);
}

} // namespace
