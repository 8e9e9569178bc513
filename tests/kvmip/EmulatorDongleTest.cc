// The HID emulator dongle against the fake dongle in Python over a real
// pty: the USB identity it gives in each form, the pacing of mouse reports
// as the dongle receives them, the keyboard and request frames, the mouse
// mode in the configuration, the received acknowledgements, and
// destruction with a report still waiting.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio> // for std::snprintf
#include <memory>
#include <string>
#include <utility> // for std::pair
#include <vector>

#include <gtest/gtest.h>

#include "Bus.h"
#include "BusBindings.h"
#include "DonglePeer.h"
#include "EmulatorDongle.h"
#include "EmulatorFixture.h"
#include "EmulatorIdentity.h"
#include "FakeApplication.h"
#include "KVMIPEmulatorMouseModePayload.h"
#include "KVMIPDongleRequestPayload.h"
#include "KVMIPEmulatorRequestPayload.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "MinFrameId.h"
#include "OsDeviceBoundEventPayload.h"
#include "PortName.h"
#include "ThreadCount.h"
#include "WxLoopTest.h"

namespace {

const wxString kNonAsciiSerial = L"Q\u00e9mu-\u00fc";

wxString emuModeKey(const wxString& serverSerial, const wxString& deviceSerial)
{
    return "/KVM/Emulator_MouseMode." + serverSerial + "." + deviceSerial;
}

EmuRequest absolute(std::uint8_t buttons, std::int16_t x, std::int16_t y, std::int8_t wheel = 0)
{
    return { .id = BUS_EMULATOR_ABSOLUTE_MOUSE_REPORT, .buttons = buttons, .x = x, .y = y, .wheel = wheel };
}

EmuRequest relative(std::uint8_t buttons, std::int16_t x, std::int16_t y, std::int8_t wheel = 0)
{
    return { .id = BUS_EMULATOR_RELATIVE_MOUSE_REPORT, .buttons = buttons, .x = x, .y = y, .wheel = wheel };
}

EmuRequest setMode(std::uint32_t mode)
{
    return { .id = BUS_EMULATOR_SET_MOUSE_MODE, .value = mode };
}

// A mouse report frame as the peer shows it: report id 3, buttons, x and y
// little-endian, wheel, reserved, double click.
std::string mouseFrame(
    int frameId, std::uint8_t buttons, std::int16_t x, std::int16_t y, std::int8_t wheel = 0)
{
    const auto ux = static_cast<std::uint16_t>(x);
    const auto uy = static_cast<std::uint16_t>(y);
    char text[48];
    std::snprintf(text, sizeof text, "%d:03%02x%02x%02x%02x%02x%02x0000", frameId, buttons, ux & 0xFF,
        ux >> 8, uy & 0xFF, uy >> 8, static_cast<std::uint8_t>(wheel));
    return text;
}

std::string absoluteFrame(std::uint8_t buttons, std::int16_t x, std::int16_t y, std::int8_t wheel = 0)
{
    return mouseFrame(MIN_ID_ABSOLUTE_MOUSE_REPORT, buttons, x, y, wheel);
}

std::string relativeFrame(std::uint8_t buttons, std::int16_t x, std::int16_t y, std::int8_t wheel = 0)
{
    return mouseFrame(MIN_ID_RELATIVE_MOUSE_REPORT, buttons, x, y, wheel);
}

const std::string kModeChangedFrame = "20:";

class EmulatorDongleTest : public EmulatorFixture { };

// --- the USB identity -------------------------------------------------------------

struct IdentityRow {
    const char* name;
    const char* form; // as the peer names it
    std::vector<std::pair<wxString, wxString>> settings {};
    wxString serial = "QEMU0123456789AB";
    std::array<std::uint8_t, 3> version {}; // all zero: none reported
    bool changeToRelative = false;
};

TEST_F(EmulatorDongleTest, givesTheDongleTheIdentityOfItsFormAsTheDongleChecksIt)
{
    const std::vector<IdentityRow> rows {
        { .name = "keyboard only, a serial cut to 16 characters",
            .form = "keyboard",
            .settings = { { kPassthroughKey, "1" } },
            .serial = "QEMU0123456789ABCDEF",
            .version = { 1, 2, 3 } },
        { .name = "absolute by default, a short serial padded, minor 16 held to 15",
            .form = "absolute",
            .serial = "short",
            .version = { 1, 16, 0 } },
        { .name = "relative from the stored mode, non-ASCII as '?', no version yet",
            .form = "relative",
            .settings = { { emuModeKey("QS-EMU", kNonAsciiSerial), "1" } },
            .serial = kNonAsciiSerial },
        { .name = "relative after a mode change",
            .form = "relative",
            .version = { 2, 0, 9 },
            .changeToRelative = true },
    };

    for (const IdentityRow& row : rows) {
        SCOPED_TRACE(row.name);
        freshSettings();
        for (const auto& [key, value] : row.settings)
            settings->set(key, value);
        ASSERT_NO_FATAL_FAILURE(open(row.serial));

        char version[32];
        std::snprintf(version, sizeof version, "%u.%u.%u", row.version[0], row.version[1], row.version[2]);
        if (row.version != std::array<std::uint8_t, 3> {}) {
            char step[32];
            std::snprintf(
                step, sizeof step, "send 1 %02x%02x%02x", row.version[0], row.version[1], row.version[2]);
            peer->step(step);
            ASSERT_TRUE(pumpUntil([&] { return dongle->firmwareVersion() == row.version; }, kEmuLimit))
                << peer->output();
        }
        if (row.changeToRelative) {
            emuPost(setMode(1));
            ASSERT_TRUE(
                pumpUntil([&] { return peer->framesWithId(MIN_ID_MOUSE_MODE_CHANGED) == 1; }, kEmuLimit))
                << peer->output();
        }

        peer->step(std::string("identity ") + row.form + " " + row.serial.utf8_string() + " " + version);
        ASSERT_TRUE(pumpUntil([&] { return !peer->events("identity").empty(); }, kEmuLimit))
            << peer->output();
        const std::string identity = peer->events("identity").front();
        EXPECT_EQ(DonglePeer::field(identity, "ok"), "true") << identity;
        EXPECT_EQ(DonglePeer::field(identity, "form"), row.form);
    }
}

TEST(EmulatorIdentityTest, bcdDeviceKeepsMinorAndPatchToOneNibbleEach)
{
    struct Row {
        std::array<std::uint8_t, 3> version;
        std::uint16_t bcd;
    };
    for (const Row& row : std::vector<Row> {
             { { 1, 2, 3 }, 0x0123 },
             { { 0, 0, 0 }, 0x0000 },
             { { 1, 16, 0 }, 0x01F0 },
             { { 2, 0, 200 }, 0x020F },
             { { 255, 255, 255 }, 0xFFFF },
         }) {
        EXPECT_EQ(EmulatorIdentity::bcdDevice(row.version), row.bcd)
            << int(row.version[0]) << "." << int(row.version[1]) << "." << int(row.version[2]);
    }
    const EmulatorIdentity::DeviceDescriptor descriptor = EmulatorIdentity::deviceDescriptor({ 1, 2, 3 });
    EXPECT_EQ(descriptor[12], 0x23);
    EXPECT_EQ(descriptor[13], 0x01);
}

// --- pacing -----------------------------------------------------------------------

struct PacingRow {
    const char* name;
    bool relativeMode = false;
    std::vector<EmuRequest> requests;
    std::vector<std::string> expected;
};

TEST_F(EmulatorDongleTest, pacesMouseReportsAsTheDongleReceivesThem)
{
    const std::vector<PacingRow> rows {
        { .name = "an identical absolute report sends nothing",
            .requests = { absolute(1, 10, 20), absolute(1, 10, 20) },
            .expected = { absoluteFrame(1, 10, 20) } },
        { .name = "the first report equal to the zeroed pending one sends nothing",
            .requests = { absolute(0, 0, 0) },
            .expected = {} },
        { .name = "two moves back to back give one frame with the second position",
            .requests = { absolute(0, 100, 100), absolute(0, 200, 300) },
            .expected = { absoluteFrame(0, 200, 300) } },
        { .name = "a press while a move waits sends the move, then the press",
            .requests = { absolute(0, 100, 100), absolute(1, 100, 100) },
            .expected = { absoluteFrame(0, 100, 100), absoluteFrame(1, 100, 100) } },
        { .name = "a wheel turn while a move waits sends the move, then the turn",
            .requests = { absolute(0, 5, 5), absolute(0, 6, 6, -3) },
            .expected = { absoluteFrame(0, 5, 5), absoluteFrame(0, 6, 6, -3) } },
        { .name = "relative moves in one window are summed",
            .relativeMode = true,
            .requests = { relative(0, 5, 0), relative(0, 5, 0), relative(0, 5, 0) },
            .expected = { relativeFrame(0, 15, 0) } },
        { .name = "a sum past 127 flushes, then the move goes out unmerged",
            .relativeMode = true,
            .requests = { relative(0, 100, -20), relative(0, 50, 0) },
            .expected = { relativeFrame(0, 100, -20), relativeFrame(0, 50, 0) } },
        { .name = "no movement with an unchanged wheel sends nothing",
            .relativeMode = true,
            .requests = { relative(0, 0, 0, 1), relative(0, 0, 0, 1) },
            .expected = { relativeFrame(0, 0, 0, 1) } },
        { .name = "a delta beyond a byte goes out as its low byte",
            .relativeMode = true,
            .requests = { relative(2, 200, -300) },
            .expected = { relativeFrame(2, -56, -44) } },
        { .name = "a mode change sends the waiting report under the old id, then compares against zeros",
            .requests = { absolute(0, 100, 100), setMode(1), relative(0, 3, 4) },
            .expected = { absoluteFrame(0, 100, 100), kModeChangedFrame, relativeFrame(0, 3, 4) } },
    };

    for (const PacingRow& row : rows) {
        SCOPED_TRACE(row.name);
        freshSettings();
        if (row.relativeMode)
            settings->set(emuModeKey("QS-EMU", "QEMU0123456789AB"), "1");
        ASSERT_NO_FATAL_FAILURE(open());
        EXPECT_EQ(framesOf(row.requests), row.expected) << peer->output();
    }
}

TEST_F(EmulatorDongleTest, sendsKeyboardAndRequestFramesOfItsOwnAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(open());
    const EmuRequest keyboard {
        .id = BUS_EMULATOR_KEYBOARD_REPORT, .modifiers = 0x22, .keys = { 0x04, 0x05, 0x06, 0x07, 0x08, 0x09 }
    };
    EmuRequest repeated = keyboard; // keyboard reports are never deduplicated
    const EmuRequest settingsRequest { .id = BUS_EMULATOR_WRITE_USER_SETTINGS, .keys = { 0x11, 0x22, 0x33 } };
    EmuRequest otherConnection = keyboard;
    otherConnection.connectionId = kEmuConnection + 1;
    EmuRequest otherAddress { .id = BUS_EMULATOR_SEND_MIN_8 };
    otherAddress.address = kEmuAddress + 1;
    EmuRequest otherMove = absolute(1, 1, 1);
    otherMove.address = kEmuAddress + 1;

    EXPECT_EQ(framesOf({ otherConnection, otherAddress, otherMove, keyboard, repeated,
                  { .id = BUS_EMULATOR_SEND_MIN_8 }, { .id = BUS_EMULATOR_SEND_MIN_4 }, settingsRequest }),
        (std::vector<std::string> {
            "7:0122040506070809",
            "7:0122040506070809",
            "8:",
            "4:",
            "27:020011220000000000000000000000000000",
        }))
        << peer->output();
}

// --- the mouse mode ----------------------------------------------------------------

TEST_F(EmulatorDongleTest, keepsTheModeUnderAnEscapedKeyThatStaysInsideTheKvmGroup)
{
    const wxString serverSerial = "srv/../x";
    const wxString deviceSerial = "../../General/AutoFind";
    const wxString key = "/KVM/Emulator_MouseMode.srv%2F%2E%2E%2Fx.%2E%2E%2F%2E%2E%2FGeneral%2FAutoFind";
    settings->set(key, "1");
    ASSERT_NO_FATAL_FAILURE(open(deviceSerial, serverSerial));
    EXPECT_EQ(dongle->mouseModeKey(), key);
    EXPECT_EQ(dongle->mouseMode(), 1);

    EXPECT_EQ(framesOf({ { .id = BUS_EMULATOR_QUERY_MOUSE_MODE }, setMode(0),
                  { .id = BUS_EMULATOR_QUERY_MOUSE_MODE } }),
        std::vector<std::string> { kModeChangedFrame });
    EXPECT_EQ(events.modes(),
        (std::vector<std::string> { modeSeen(BUS_EMULATOR_MOUSE_MODE, 1),
            modeSeen(BUS_EMULATOR_MOUSE_MODE_CHANGED, 0), modeSeen(BUS_EMULATOR_MOUSE_MODE, 0) }));
    EXPECT_EQ(settings->configReadString(key, "(absent)"), "0");
    EXPECT_EQ(settings->size(), 1u); // the one key, nowhere else
    EXPECT_EQ(dongle->mouseMode(), 0);
}

TEST_F(EmulatorDongleTest, mouseAlwaysRelativeForcesRelativeAndRefusesChanges)
{
    settings->set(kAlwaysRelativeKey, "1");
    settings->set(emuModeKey("QS-EMU", "QEMU0123456789AB"), "0");
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_EQ(dongle->mouseMode(), 1);

    EXPECT_EQ(framesOf({ setMode(0), { .id = BUS_EMULATOR_QUERY_MOUSE_MODE }, relative(0, 7, 0) }),
        std::vector<std::string> { relativeFrame(0, 7, 0) });
    EXPECT_EQ(events.modes(), std::vector<std::string> { modeSeen(BUS_EMULATOR_MOUSE_MODE, 1) });
    EXPECT_EQ(settings->writeCount(), 0u);
    EXPECT_EQ(dongle->mouseMode(), 1);
}

TEST_F(EmulatorDongleTest, keyboardOnlyIgnoresTheMouseAndTheModeButPassesThemOn)
{
    settings->set(kPassthroughKey, "1");
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(dongle->keyboardOnly());

    const std::size_t before = events.requestsPassedOn();
    EXPECT_EQ(framesOf({ absolute(1, 10, 10), relative(0, 5, 5), { .id = BUS_EMULATOR_QUERY_MOUSE_MODE },
                  setMode(1), { .id = BUS_EMULATOR_SEND_MIN_4 } }),
        std::vector<std::string> { "4:" });
    EXPECT_TRUE(events.modes().empty());
    EXPECT_EQ(settings->writeCount(), 0u);
    EXPECT_EQ(dongle->mouseMode(), 0);
    EXPECT_EQ(events.requestsPassedOn() - before, 6u); // the five and the marker
}

// --- frames from the dongle --------------------------------------------------------

struct ReceivedRow {
    const char* name;
    const char* frame; // a step of the peer: id and payload in hex
    wxLogLevel level;
    std::string expected; // "" when nothing is logged
};

TEST_F(EmulatorDongleTest, logsTheAcknowledgementsWithoutReadingPastThePayload)
{
    const std::vector<ReceivedRow> rows {
        { "get ack ends at the first zero", "23 616263006465", wxLOG_Message, "Get User Settings Ack = abc" },
        { "get ack without a zero ends with the payload", "23 78797a", wxLOG_Message,
            "Get User Settings Ack = xyz" },
        { "get ack empty", "23 -", wxLOG_Message, "Get User Settings Ack = " },
        { "set ack is signed", "25 ff", wxLOG_Message, "Set user settings ack = -1" },
        { "set ack positive", "25 07aa", wxLOG_Message, "Set user settings ack = 7" },
        { "set ack without payload", "25 -", wxLOG_Message, "sent frame 25 with 0 payload bytes, 1 needed" },
        { "report issue", "28 0102", wxLOG_Error, "handleHidReportIssue" },
        { "unknown id", "40 0102", wxLOG_Message, "" },
    };
    ASSERT_NO_FATAL_FAILURE(open());
    LogCapture log;

    for (const ReceivedRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t before = log.records().size();
        peer->step(std::string("send ") + row.frame);
        // A descriptor request behind it: once its answer is back, the
        // frame before it has been handled.
        const std::size_t answers = peer->framesWithId(MIN_ID_DESCRIPTOR_DATA);
        peer->step("send 15 -");
        ASSERT_TRUE(
            pumpUntil([&] { return peer->framesWithId(MIN_ID_DESCRIPTOR_DATA) > answers; }, kEmuLimit))
            << peer->output();
        const std::vector<LogCapture::Record> records = log.records();
        std::vector<std::string> logged;
        for (std::size_t n = before; n < records.size(); ++n) {
            if (records[n].level == row.level)
                logged.push_back(records[n].message);
        }
        if (row.expected.empty()) {
            EXPECT_TRUE(logged.empty()) << ::testing::PrintToString(logged);
            continue;
        }
        ASSERT_EQ(logged.size(), 1u) << ::testing::PrintToString(logged);
        EXPECT_NE(logged.front().find(row.expected), std::string::npos) << logged.front();
    }
}

// --- destruction --------------------------------------------------------------------

TEST_F(EmulatorDongleTest, destroyedWithAReportWaitingItSendsItAndLeavesNoThread)
{
    peer = std::make_unique<DonglePeer>();
    const int threadsBefore = threadsOfThisProcess();
    ASSERT_NO_FATAL_FAILURE(openDongle());
    const std::size_t opened = emuFrames(*peer).size();
    const std::size_t seen = events.requestsPassedOn() + 1;
    emuPost(absolute(0, 321, 123));
    // The recorder runs after the dongle: the report now waits in its
    // window, and the dongle goes at once.
    ASSERT_TRUE(pumpUntil([&] { return events.requestsPassedOn() >= seen; }, kEmuLimit));
    dongle.reset();
    EXPECT_EQ(threadsOfThisProcess(), threadsBefore);

    ASSERT_TRUE(pumpUntil([&] { return emuFrames(*peer).size() > opened; }, kEmuLimit)) << peer->output();
    const std::vector<std::string> all = emuFrames(*peer);
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(opened), all.end()),
        std::vector<std::string> { absoluteFrame(0, 321, 123) });
}

// The dongle keeps what the target was last told across a restart of its
// link. The dongle keeps one wanted state: a report the closed link
// refuses still lets go of what it releases, never presses, and the link
// that opens gives the dongle the wanted state. Before, it gave the
// all-up reports only when the last report asked for let go of
// everything, so a key let go and another pressed meanwhile left the
// first held at the target.
TEST_F(EmulatorDongleTest, whatIsLetGoWhileTheLinkIsClosedIsUpAtTheDongleOnceItOpens)
{
    struct Row {
        const char* name;
        std::vector<EmuRequest> whileClosed;
        std::vector<std::string> afterOpening;
    };
    const EmuRequest allUp { .id = BUS_EMULATOR_KEYBOARD_REPORT };
    const EmuRequest twoKeys { .id = BUS_EMULATOR_KEYBOARD_REPORT, .keys = { 0x04, 0x05 } };
    const Row rows[] = {
        { .name = "the key and the button let go",
            .whileClosed = { allUp, absolute(0, 100, 200) },
            .afterOpening = { kAllUpKeyboardFrame, absoluteFrame(0, 100, 200) } },
        { .name = "both held across the closed spell",
            .whileClosed = {},
            .afterOpening = { keyMarkerFrame(0x04), absoluteFrame(1, 100, 200) } },
        { .name = "A let go, then B pressed",
            .whileClosed = { allUp, keyMarker(0x05) },
            .afterOpening = { kAllUpKeyboardFrame, absoluteFrame(1, 100, 200) } },
        { .name = "B pressed beside A, and a second button",
            .whileClosed = { twoKeys, absolute(3, 100, 200) },
            .afterOpening = { keyMarkerFrame(0x04), absoluteFrame(1, 100, 200) } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(open());
        EXPECT_EQ(framesOf({ absolute(1, 100, 200) }), (std::vector<std::string> { absoluteFrame(1, 100, 200) }))
            << peer->output();
        // A held, the marker let go.
        emuPost(keyMarker(0x04));
        ASSERT_TRUE(pumpUntil(
            [&] {
                const std::vector<std::string> frames = emuFrames(*peer);
                return !frames.empty() && frames.back() == keyMarkerFrame(0x04);
            },
            kEmuLimit))
            << peer->output();

        LogCapture log;
        KVMIPDongleRequestPayload request;
        request.connectionId = kEmuConnection;
        request.address = kEmuAddress;
        request.value = 115200;
        Bus::post(BUS_DONGLE_SET_BAUD, request); // the link stays closed
        ASSERT_TRUE(pumpUntil([&] { return !dongle->isOpen(); }, kEmuLimit));
        if (!row.whileClosed.empty()) {
            const std::size_t seen = events.requestsPassedOn() + row.whileClosed.size();
            for (const EmuRequest& one : row.whileClosed)
                emuPost(one);
            ASSERT_TRUE(pumpUntil([&] { return events.requestsPassedOn() >= seen; }, kEmuLimit));
            // The sender's window ends with the link still closed.
            pumpFor(kEmuQuietSpell);
            EXPECT_TRUE(log.contains("is not open: frame 7 refused"));
        }

        const std::size_t before = emuFrames(*peer).size();
        Bus::post(BUS_DONGLE_RESTART_IO, request);
        ASSERT_TRUE(pumpUntil([&] { return dongle->isOpen(); }, kEmuLimit));
        // The reopened link counts from sequence 0 again.
        peer->step("reset");
        ASSERT_TRUE(pumpUntil(
            [&] {
                const std::vector<std::string> sent = peer->events("sent");
                return std::any_of(sent.begin(), sent.end(),
                    [](const std::string& line) { return DonglePeer::field(line, "kind") == "reset"; });
            },
            kEmuLimit))
            << peer->output();
        // Whatever the dongle is given goes out ahead of the heartbeats
        // queued after the reset.
        const std::size_t heartbeats = peer->framesWithId(MIN_ID_HEARTBEAT);
        ASSERT_TRUE(pumpUntil([&] { return peer->framesWithId(MIN_ID_HEARTBEAT) >= heartbeats + 2; }, kEmuLimit))
            << peer->output();
        // The link gives them when it opens, and again once the dongle's
        // reset has dropped what was queued: once or twice each.
        const std::vector<std::string> all = emuFrames(*peer);
        std::vector<std::string> frames(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        std::sort(frames.begin(), frames.end());
        frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
        std::vector<std::string> expected = row.afterOpening;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(frames, expected) << peer->output();
    }
}

// The dongle drops the reports it is sent while it takes none (the bit
// of its state that says it does is clear). A viewer hears of the dongle's
// state a little late, its news being coalesced, so a release may reach
// the dongle in such a spell and be lost there. Once the dongle takes
// reports again it is given the wanted state; else the key would repeat,
// or the button stay held, at the target until the user's next input.
TEST_F(EmulatorDongleTest, whatIsLetGoWhileTheDongleTakesNoReportsIsSentAgainOnceItDoes)
{
    struct Row {
        const char* name;
        EmuRequest press;
        std::string pressFrame;
        EmuRequest release;
        std::string releaseFrame;
    };
    const Row rows[] = {
        { .name = "a key",
            .press = keyMarker(0x04),
            .pressFrame = keyMarkerFrame(0x04),
            .release = { .id = BUS_EMULATOR_KEYBOARD_REPORT },
            .releaseFrame = kAllUpKeyboardFrame },
        { .name = "a button",
            .press = absolute(1, 100, 200),
            .pressFrame = absoluteFrame(1, 100, 200),
            .release = absolute(0, 100, 200),
            .releaseFrame = absoluteFrame(0, 100, 200) },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(open());
        const auto tellState = [&](std::uint8_t state) {
            char step[32];
            std::snprintf(step, sizeof step, "send %d %02x", MIN_ID_STATE_REPORT, static_cast<unsigned>(state));
            peer->step(step);
            return pumpUntil([&] { return dongle->state() == state; }, kEmuLimit);
        };
        const auto lastFrameIs = [&](const std::string& frame) {
            return pumpUntil(
                [&] {
                    const std::vector<std::string> frames = emuFrames(*peer);
                    return !frames.empty() && frames.back() == frame;
                },
                kEmuLimit);
        };
        // The first state that takes reports after the opening gives the
        // dongle its wanted state again, nothing held, from the dispatcher
        // just after the state the test reads: it must have arrived before
        // the press, or it lands after it and is the last frame read.
        const std::size_t beforeFirstState = emuFrames(*peer).size();
        ASSERT_TRUE(tellState(0x0C)) << peer->output();
        ASSERT_TRUE(pumpUntil([&] { return emuFrames(*peer).size() >= beforeFirstState + 2; }, kEmuLimit))
            << peer->output();
        emuPost(row.press);
        ASSERT_TRUE(lastFrameIs(row.pressFrame)) << peer->output();

        // The dongle takes no reports; the release reaches it all the same.
        ASSERT_TRUE(tellState(0x08)) << peer->output();
        emuPost(row.release);
        ASSERT_TRUE(lastFrameIs(row.releaseFrame)) << peer->output();
        const auto releases = [&] {
            const std::vector<std::string> frames = emuFrames(*peer);
            return std::count(frames.begin(), frames.end(), row.releaseFrame);
        };
        const auto lost = releases();

        ASSERT_TRUE(tellState(0x0C)) << peer->output();
        EXPECT_TRUE(pumpUntil([&] { return releases() > lost; }, kEmuLimit)) << peer->output();
    }
}

// A dongle object goes (the program closing, the device bound again after
// its connection dropped) while a key is held at the target: it lets go
// of it on its way out, and the object made after it, whose predecessor
// could not, lets go of everything when its link first opens. Before,
// the key stayed held at the target until the next report.
TEST_F(EmulatorDongleTest, aDongleObjectGoingOrNewLeavesNoKeyHeldAtTheTarget)
{
    struct Row {
        const char* name;
        // The held key's release cannot reach the dongle: its link is
        // closed when the object goes.
        bool closedWhenGoing;
    };
    const Row rows[] = {
        { .name = "going with its link open", .closedWhenGoing = false },
        { .name = "the next object, after one that went with its link closed", .closedWhenGoing = true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(open());
        EXPECT_EQ(framesOf({ keyMarker(0x04) }), std::vector<std::string> { keyMarkerFrame(0x04) }) << peer->output();
        if (row.closedWhenGoing) {
            KVMIPDongleRequestPayload request;
            request.connectionId = kEmuConnection;
            request.address = kEmuAddress;
            request.value = 115200;
            Bus::post(BUS_DONGLE_SET_BAUD, request);
            ASSERT_TRUE(pumpUntil([&] { return !dongle->isOpen(); }, kEmuLimit));
        }
        const std::size_t before = emuFrames(*peer).size();
        dongle.reset();
        if (row.closedWhenGoing) {
            dongle = std::make_unique<EmulatorDongle>(emuDevice(peer->path()), *settings, fastOptions());
            ASSERT_TRUE(dongle->isOpen());
            // The new link counts from sequence 0.
            peer->step("reset");
        }
        EXPECT_TRUE(pumpUntil([&] { return tookAfter(before, kAllUpKeyboardFrame); }, kEmuLimit)) << peer->output();
    }
}

// A button held at the target when its object goes with the link closed
// (the device bound again after its connection dropped): the next object,
// which has no position of its own to give, lets the button go at its
// first opening without moving the pointer, in either mouse mode. Before,
// an absolute-mode object sent no mouse report until the user's next
// mouse event, and the button stayed held at the target.
TEST_F(EmulatorDongleTest, aNewObjectLetsGoOfAButtonHeldBeforeItWithoutMovingThePointer)
{
    struct Row {
        const char* name;
        std::uint32_t mode;
        EmuRequest press;
        EmuRequest release;
    };
    const Row rows[] = {
        { .name = "absolute", .mode = 0, .press = absolute(1, 100, 200), .release = absolute(0, 100, 200) },
        { .name = "relative", .mode = 1, .press = relative(1, 0, 0), .release = relative(0, 0, 0) },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        settings->set(emuModeKey("QS-EMU", "QEMU0123456789AB"), row.mode == 0 ? "0" : "1");
        ASSERT_NO_FATAL_FAILURE(open());
        ASSERT_EQ(dongle->mouseMode(), static_cast<std::int32_t>(row.mode));
        emuPost(row.press);
        ASSERT_TRUE(pumpUntil(
            [&] {
                const std::vector<std::string> frames = emuFrames(*peer);
                return !frames.empty() && frames.back().substr(2, 4) == "0301";
            },
            kEmuLimit))
            << peer->output();

        KVMIPDongleRequestPayload request;
        request.connectionId = kEmuConnection;
        request.address = kEmuAddress;
        request.value = 115200;
        Bus::post(BUS_DONGLE_SET_BAUD, request); // the link stays closed
        ASSERT_TRUE(pumpUntil([&] { return !dongle->isOpen(); }, kEmuLimit));
        const std::size_t seen = events.requestsPassedOn() + 1;
        emuPost(row.release); // refused
        ASSERT_TRUE(pumpUntil([&] { return events.requestsPassedOn() >= seen; }, kEmuLimit));
        const std::size_t before = emuFrames(*peer).size();
        dongle.reset();
        dongle = std::make_unique<EmulatorDongle>(emuDevice(peer->path()), *settings, fastOptions());
        ASSERT_TRUE(dongle->isOpen());
        peer->step("reset"); // the new link counts from sequence 0
        const std::string letGo = relativeFrame(0, 0, 0);
        EXPECT_TRUE(pumpUntil(
            [&] {
                const std::vector<std::string> all = emuFrames(*peer);
                return std::find(all.begin() + static_cast<std::ptrdiff_t>(before), all.end(), letGo) != all.end();
            },
            kEmuLimit))
            << peer->output();
        // No frame of the new object holds the button or moves the pointer.
        pumpFor(kEmuQuietSpell);
        const std::vector<std::string> all = emuFrames(*peer);
        for (auto frame = all.begin() + static_cast<std::ptrdiff_t>(before); frame != all.end(); ++frame) {
            if (frame->starts_with("5:") || frame->starts_with("6:")) {
                EXPECT_EQ(*frame, letGo) << peer->output();
            }
        }
        dongle.reset();
    }
}

// A report marked as held back by the viewer's state table (the dongle
// silent, asleep or not taking reports as the viewer last heard): its
// presses and motion never reach the target, what it lets go does at
// once, and the target is never told of a press again once let go.
TEST_F(EmulatorDongleTest, aHeldBackReportSendsOnlyWhatItLetsGo)
{
    struct Row {
        const char* name;
        std::vector<EmuRequest> heldBack;
        std::vector<std::string> expected;
    };
    auto releasesOnly = [](EmuRequest request) {
        request.releasesOnly = true;
        return request;
    };
    const EmuRequest bOnly { .id = BUS_EMULATOR_KEYBOARD_REPORT, .keys = { 0x05 } };
    const EmuRequest aAndB { .id = BUS_EMULATOR_KEYBOARD_REPORT, .keys = { 0x04, 0x05 } };
    const Row rows[] = {
        { .name = "a press and a move held back",
            .heldBack = { releasesOnly(aAndB), releasesOnly(absolute(3, 900, 900)) },
            .expected = {} },
        { .name = "A let go while B is pressed, and the button let go while moving",
            .heldBack = { releasesOnly(bOnly), releasesOnly(absolute(0, 900, 900)) },
            .expected = { kAllUpKeyboardFrame, absoluteFrame(0, 100, 200) } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(open());
        // A and the button held at the target.
        emuPost(keyMarker(0x04));
        emuPost(absolute(1, 100, 200));
        ASSERT_TRUE(pumpUntil(
            [&] {
                const std::vector<std::string> frames = emuFrames(*peer);
                return !frames.empty() && frames.back() == absoluteFrame(1, 100, 200);
            },
            kEmuLimit))
            << peer->output();
        EXPECT_EQ(framesOf(row.heldBack), row.expected) << peer->output();
        dongle.reset();
    }
}

// The user lets go of a key and a button, and the object goes at once (the
// program asked to end, the device gone): both releases reach the dongle
// before its link closes, also when the line loses one of them once. Before,
// an object whose wanted state the releases had emptied went without
// waiting, its last poll sent one frame, and the button stayed held.
TEST_F(EmulatorDongleTest, releasesJustBeforeTheObjectGoesAllReachTheDongle)
{
    struct Row {
        const char* name;
        std::uint32_t mode;
        const char* peerStep; // before the releases
    };
    const Row rows[] = {
        { .name = "absolute, the dongle answering", .mode = 0, .peerStep = "" },
        { .name = "relative, the dongle answering", .mode = 1, .peerStep = "" },
        { .name = "absolute, the key's release lost once on the line", .mode = 0, .peerStep = "drop 1" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        freshSettings();
        settings->configWriteInt(emuModeKey("QS-EMU", "QEMU0123456789AB"), static_cast<int>(row.mode), true);
        Dongle::Options options = fastOptions();
        // No heartbeat among the frames: the one the peer drops is a release.
        options.heartbeatInterval = std::chrono::hours { 1 };
        peer = std::make_unique<DonglePeer>();
        ASSERT_NO_FATAL_FAILURE(openDongleOn(emuDevice(peer->path()), options));
        const EmuRequest press = row.mode == 0 ? absolute(1, 100, 200) : relative(1, 0, 0);
        const EmuRequest release = row.mode == 0 ? absolute(0, 100, 200) : relative(0, 0, 0);
        const std::string releaseFrame = row.mode == 0 ? absoluteFrame(0, 100, 200) : relativeFrame(0, 0, 0);
        const std::vector<std::string> held = framesOf({ keyMarker(0x04), press });
        ASSERT_EQ(held.size(), 2U) << peer->output();

        if (*row.peerStep != '\0')
            peer->step(row.peerStep);
        const std::size_t handled = events.requestsPassedOn() + 2;
        emuPost({ .id = BUS_EMULATOR_KEYBOARD_REPORT });
        emuPost(release);
        ASSERT_TRUE(pumpUntil([&] { return events.requestsPassedOn() >= handled; }, kEmuLimit));
        dongle.reset();

        const auto last = [&](int frameId) {
            const std::vector<std::string> frames = emuFrames(*peer);
            const std::string prefix = std::to_string(frameId) + ":";
            for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
                if (it->rfind(prefix, 0) == 0)
                    return *it;
            }
            return std::string {};
        };
        const int mouseId = row.mode == 0 ? MIN_ID_ABSOLUTE_MOUSE_REPORT : MIN_ID_RELATIVE_MOUSE_REPORT;
        EXPECT_TRUE(pumpUntil(
            [&] { return last(MIN_ID_KEYBOARD_REPORT) == kAllUpKeyboardFrame && last(mouseId) == releaseFrame; },
            kEmuLimit))
            << peer->output();
    }
}

// The object goes while a restart waits to reopen its link, a key's
// release refused in the closed spell: the going gives the restart its
// last attempt and lets go of everything. Before, the restart ended at the
// going and the key stayed held at the target.
TEST_F(EmulatorDongleTest, goingWhileARestartWaitsToReopenItsLinkStillLetsGo)
{
    peer = std::make_unique<DonglePeer>();
    PortName port(peer->path());
    LogCapture log;
    Dongle::Options options = fastOptions();
    // The restart waits between its attempts until the going ends the wait.
    options.restartRetryInterval = std::chrono::hours { 1 };
    ASSERT_NO_FATAL_FAILURE(openDongleOn(emuDevice(port.path()), options));
    ASSERT_EQ(framesOf({ keyMarker(0x04) }), std::vector<std::string> { keyMarkerFrame(0x04) }) << peer->output();

    // The dongle falls silent and its port goes: the restart's first
    // attempt fails; the key is let go while the link is closed.
    port.take();
    peer->step("silent 200");
    clock.advance(Dongle::kSilenceLimit);
    ASSERT_TRUE(pumpUntil([&] { return log.contains("Error"); }, kEmuLimit));
    ASSERT_FALSE(dongle->isOpen());
    emuPost({ .id = BUS_EMULATOR_KEYBOARD_REPORT });
    ASSERT_TRUE(pumpUntil([&] { return log.contains("is not open: frame 7 refused"); }, kEmuLimit));

    // The port is back; the peer counts from sequence 0 again, as a
    // reopened link does.
    port.give();
    peer->step("wait 250");
    peer->step("reset");
    ASSERT_TRUE(pumpUntil([&] { return peer->sent("reset") == 1; }, kEmuLimit)) << peer->output();
    const std::size_t before = emuFrames(*peer).size();
    dongle.reset();
    EXPECT_TRUE(pumpUntil([&] { return tookAfter(before, kAllUpKeyboardFrame); }, kEmuLimit)) << peer->output();
}

// A keep-awake round repeats the buttons the dongle holds for the user
// where the pointer is, in either mode, whatever buttons the round itself
// carries. Before, a round sent buttons 0: a button held for half a minute
// without motion was let go at the target.
TEST_F(EmulatorDongleTest, aKeepAwakeRoundRepeatsTheHeldButtonsWithoutMovingThePointer)
{
    struct Row {
        const char* name;
        std::uint32_t mode;
        EmuRequest press;
        EmuRequest round;
        std::string repeated;
    };
    const Row rows[] = {
        { .name = "absolute",
            .mode = 0,
            .press = absolute(1, 300, 400),
            .round = { .id = BUS_EMULATOR_ABSOLUTE_MOUSE_REPORT, .x = 5, .y = 5, .keepAwake = true },
            .repeated = absoluteFrame(1, 300, 400) },
        { .name = "relative",
            .mode = 1,
            .press = relative(2, 0, 0),
            .round = { .id = BUS_EMULATOR_RELATIVE_MOUSE_REPORT, .x = 40, .y = -40, .keepAwake = true },
            .repeated = relativeFrame(2, 0, 0) },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        freshSettings();
        settings->configWriteInt(emuModeKey("QS-EMU", "QEMU0123456789AB"), static_cast<int>(row.mode), true);
        ASSERT_NO_FATAL_FAILURE(open());
        ASSERT_EQ(framesOf({ row.press }).size(), 1U) << peer->output();
        EXPECT_EQ(framesOf({ row.round }), std::vector<std::string> { row.repeated }) << peer->output();
        // Twice: a round goes out even when nothing changed since the last.
        EXPECT_EQ(framesOf({ row.round }), std::vector<std::string> { row.repeated }) << peer->output();
    }
}

// The dongle starts its transport afresh while copies of frames from
// before are still on their way to it (its firmware stalled, and MIN sent
// them again meanwhile). It takes the copies under their old numbers as
// new frames, so the frames this side numbers afresh after the reset are
// stale to it until the numbers meet, and each acknowledgement it sends
// looks like one of them. A release sent then must still reach it.
TEST_F(EmulatorDongleTest, aReleaseAfterAResetThatCrossedFramesOnTheirWayReachesTheDongle)
{
    ASSERT_NO_FATAL_FAILURE(open());
    emuPost(keyMarker(0x04));
    ASSERT_TRUE(pumpUntil([&] { return tookAfter(0, keyMarkerFrame(0x04)); }, kEmuLimit)) << peer->output();
    // The dongle resets once (the link gives it what is held: "a" first,
    // at number 0), stalls, and resets again when it takes that first
    // frame; the copies MIN sent meanwhile follow, numbers 0 and up.
    peer->step("reset-at 7 0100040000000000");
    peer->step("reset");
    peer->step("hold 400");
    const auto resetsAtFrames = [&] {
        std::size_t resets = 0;
        for (const std::string& line : peer->events("dropped"))
            resets += DonglePeer::field(line, "why") == "reset" ? 1 : 0;
        return resets;
    };
    ASSERT_TRUE(pumpUntil([&] { return resetsAtFrames() == 1; }, kEmuLimit)) << peer->output();
    // This side has heard of the second reset and sent its frames anew.
    pumpFor(std::chrono::milliseconds { 300 });

    emuPost({ .id = BUS_EMULATOR_KEYBOARD_REPORT });
    const auto lastKeys = [&] {
        const std::vector<std::string> frames = emuFrames(*peer);
        for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
            if (it->rfind("7:", 0) == 0)
                return *it;
        }
        return std::string {};
    };
    EXPECT_TRUE(pumpUntil([&] { return lastKeys() == kAllUpKeyboardFrame; }, std::chrono::milliseconds { 2000 }))
        << peer->output();
}

} // namespace
