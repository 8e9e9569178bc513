// The KVM viewer's input relay on a virtual display: the panel's mouse and
// keys scaled and gated by the emulator dongle's state, answered by the
// recording emulator double; the keep-awake repeat on a clock the test
// moves; the sound that this system cannot play.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/msgdlg.h>
#include <wx/weakref.h>

#include "Bus.h"
#include "BusSpy.h"
#include "DongleDeviceFactory.h"
#include "DonglePeer.h"
#include "EmulatorDongle.h"
#include "KVMIP.h"
#include "KVMIPDongleRequestPayload.h"
#include "KVMIPEmulatorRequestPayload.h"
#include "KVMPanel.h"
#include "KVMViewer.h"
#include "KvmCoreFixture.h"
#include "KvmDoubles.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "ModalDialogRun.h"
#include "MinFrameId.h"
#include "QualifiedAddressPayload.h"
#include "ThreadCount.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kInputServer = 7;
constexpr std::uint32_t kInputCapture = 0x301;
constexpr std::uint32_t kInputEmulator = 0x302;
constexpr auto kInputQuietSpell = 200ms;

class KVMViewerInputTest : public KvmCoreFixture {
protected:
    void SetUp() override
    {
        KvmCoreFixture::SetUp();
        KVMViewer::setSeams({ .displaySize = [] { return wxSize(2560, 1600); },
            .clock = clock.function(),
            .keepAwakeTick = 1ms });
        capture = withCapture(kvmBoundDevice(kInputServer, kInputCapture, KVMIP::kCaptureDevice, "CAP-IN"));
        emulator = std::make_unique<EmulatorDouble>(
            kvmBoundDevice(kInputServer, kInputEmulator, KVMIP::kEmulatorDongle, "EMU-IN"),
            std::make_shared<KvmDoubleLife>());
    }

    void TearDown() override
    {
        if (viewer) {
            viewer->panel()->stopStream();
            delete viewer.get();
        }
        emulator.reset();
        KVMViewer::setSeams({});
        KvmCoreFixture::TearDown();
    }

    // A viewer given the emulator without its attachment, whose answers
    // would set the state behind the test's back.
    KVMViewer& openViewer(const OsDeviceBoundEventPayload& audio = {})
    {
        viewer = new KVMViewer(&core, kvm.get(), 2, capture, audio, {});
        viewer->setEmulatorDevice(emulator->device());
        return *viewer;
    }

    // The requests the double took since the last call, as "id:x,y,wheel".
    std::vector<std::string> takeRequests()
    {
        pumpFor(kInputQuietSpell);
        std::vector<std::string> out;
        const auto& requests = emulator->requests();
        for (std::size_t n = taken; n < requests.size(); ++n) {
            const auto& request = requests[n];
            std::string text = std::to_string(request.id);
            if (request.payload.CheckType<KVMIPEmulatorRequestPayload>()) {
                const auto payload = request.payload.As<KVMIPEmulatorRequestPayload>();
                text += ":" + std::to_string(payload.buttons) + "," + std::to_string(payload.x) + ","
                    + std::to_string(payload.y) + "," + std::to_string(payload.wheel) + ","
                    + std::to_string(payload.doubleClick) + "," + std::to_string(payload.modifiers) + ","
                    + std::to_string(payload.keys[0]) + "," + std::to_string(payload.value)
                    + (payload.releasesOnly ? ",releases only" : "")
                    + (payload.keepAwake ? ",keep awake" : "");
            }
            out.push_back(text);
        }
        taken = requests.size();
        return out;
    }

    static std::string report(BusEventId id, int buttons, int x, int y, int wheel = 0, int doubleClick = 0,
        int modifiers = 0, int key = 0, int value = 0, bool releasesOnly = false)
    {
        return std::to_string(id) + ":" + std::to_string(buttons) + "," + std::to_string(x) + ","
            + std::to_string(y) + "," + std::to_string(wheel) + "," + std::to_string(doubleClick) + ","
            + std::to_string(modifiers) + "," + std::to_string(key) + "," + std::to_string(value)
            + (releasesOnly ? ",releases only" : "");
    }

    // A keep-awake round: the dongle repeats what it holds where the
    // pointer is, so the report has no buttons and no motion of its own.
    static std::string keepAwakeReport(BusEventId id) { return report(id, 0, 0, 0) + ",keep awake"; }

    // The report frames (keyboard and both mouse kinds) the peer took.
    static std::vector<std::string> reportFrames(DonglePeer& peer)
    {
        std::vector<std::string> out;
        for (const std::string& frame : peer.frames()) {
            const int id = std::stoi(frame.substr(0, frame.find(':')));
            if (id == MIN_ID_ABSOLUTE_MOUSE_REPORT || id == MIN_ID_RELATIVE_MOUSE_REPORT
                || id == MIN_ID_KEYBOARD_REPORT)
                out.push_back(frame);
        }
        return out;
    }

    // The dongle's first state, one that takes reports. The link's opening
    // and that first state each give the dongle its wanted state, nothing
    // held: the keys, and the buttons as a relative report that moves
    // nothing (a new object knows no position), which nothing else sends
    // here. Once both have arrived, what follows is the input's. The
    // viewer's own give-backs (its window's focus comes and goes on the
    // display) hold nothing either.
    void takeFirstState(DonglePeer& peer, const EmulatorDongle& dongle)
    {
        peer.step("send " + std::to_string(MIN_ID_STATE_REPORT) + " 0c");
        const std::string buttonsUp = std::to_string(MIN_ID_RELATIVE_MOUSE_REPORT) + ":030000000000000000";
        ASSERT_TRUE(pumpUntil([&] {
            const std::vector<std::string> seen = reportFrames(peer);
            return dongle.state() == 0x0C && std::count(seen.begin(), seen.end(), buttonsUp) == 2;
        })) << peer.output();
        for (const std::string& frame : reportFrames(peer)) {
            const std::string payload = frame.substr(frame.find(':') + 1);
            if (frame.starts_with(std::to_string(MIN_ID_KEYBOARD_REPORT) + ":")) {
                EXPECT_EQ(payload, "0100000000000000") << peer.output();
            } else {
                EXPECT_EQ(payload.substr(0, 4), "0300") << peer.output();
            }
        }
    }

    ManualClock clock;
    OsDeviceBoundEventPayload capture;
    std::unique_ptr<EmulatorDouble> emulator;
    wxWeakRef<KVMViewer> viewer;
    std::size_t taken = 0;
};

TEST_F(KVMViewerInputTest, mouseReportsAreScaledAsTheModeAndTheDisplaySay)
{
    struct Row {
        const char* name;
        std::int32_t mode;
        std::vector<std::array<std::int32_t, 5>> calls; // x, y, wheel, width, height
        std::vector<std::string> expected;
    };
    constexpr auto kAbs = BUS_EMULATOR_ABSOLUTE_MOUSE_REPORT;
    constexpr auto kRel = BUS_EMULATOR_RELATIVE_MOUSE_REPORT;
    const Row rows[] = {
        { "absolute, the right edge", 0, { { 1000, 1000, 0, 1000, 1000 } },
            { report(kAbs, 1, 32767, 32767) } },
        { "absolute, the middle", 0, { { 500, 500, 0, 1000, 1000 } }, { report(kAbs, 1, 16383, 16383) } },
        { "absolute, the left edge", 0, { { 0, 0, 0, 1000, 1000 } }, { report(kAbs, 1, 0, 0) } },
        { "absolute, left of the panel", 0, { { -40, -40, 0, 1000, 1000 } },
            { report(kAbs, 1, -1310, -1310) } },
        { "absolute, far left, limited", 0, { { -2000, 3000, 0, 1000, 1000 } },
            { report(kAbs, 1, -32768, 32767) } },
        { "absolute, the wheel limited", 0, { { 0, 0, 300, 1000, 1000 }, { 1, 1, -300, 1000, 1000 } },
            { report(kAbs, 1, 0, 0, 127), report(kAbs, 1, 32, 32, -127) } },
        // The first call becomes the reference point and moves by nothing;
        // its buttons still go.
        { "relative, the first call moves nothing", 1, { { 100, 100, 0, 1280, 800 } }, { report(kRel, 1, 0, 0) } },
        { "relative, a panel half the display moves one to one", 1,
            { { 100, 100, 0, 1280, 800 }, { 200, 90, 0, 1280, 800 } },
            { report(kRel, 1, 0, 0), report(kRel, 1, 100, -10) } },
        { "relative, a smaller panel doubles, limited", 1,
            { { 100, 100, 0, 800, 500 }, { 200, 170, 0, 800, 500 } },
            { report(kRel, 1, 0, 0), report(kRel, 1, 127, 127) } },
        { "relative, the wheel limited", 1, { { 10, 10, 0, 1280, 800 }, { 11, 10, -300, 1280, 800 } },
            { report(kRel, 1, 0, 0), report(kRel, 1, 1, 0, -127) } },
        { "another mode sends nothing", 2, { { 500, 500, 0, 1000, 1000 } }, {} },
        { "a panel without size sends nothing", 0, { { 0, 0, 0, 0, 1000 } }, {} },
    };
    KVMViewer& shown = openViewer();
    shown.setDongleState(0x0C);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        shown.setMouseMode(row.mode);
        shown.setPreviousMouse(0, 0);
        for (const auto& call : row.calls)
            shown.sendMouseReport(1, call[0], call[1], call[2], 0, call[3], call[4], true);
        EXPECT_EQ(takeRequests(), row.expected);
    }
    // Not sent, but taken as sent: the next relative move starts there.
    shown.setMouseMode(1);
    shown.setPreviousMouse(0, 0);
    shown.sendMouseReport(0, 50, 50, 0, 0, 1280, 800, true);
    shown.sendMouseReport(0, 60, 50, 0, 0, 1280, 800, false);
    shown.sendMouseReport(0, 61, 50, 0, 0, 1280, 800, true);
    EXPECT_EQ(takeRequests(), (std::vector<std::string> { report(kRel, 0, 0, 0), report(kRel, 0, 1, 0) }));
}

TEST_F(KVMViewerInputTest, theDonglesStateLetsInputThroughWakesTheTargetOrDropsIt)
{
    KVMViewer& shown = openViewer();
    const std::array<std::uint8_t, 6> keyA { 0x04, 0, 0, 0, 0, 0 };
    constexpr auto kWake = BUS_EMULATOR_SEND_MIN_8;
    struct Row {
        const char* name;
        std::uint8_t state;
        std::vector<std::string> expected;
    };
    // Held back, the input still reaches the dongle, marked so: the dongle
    // owns what the user holds and takes only what such a report lets go.
    constexpr bool kHeldBack = true;
    const std::vector<std::string> heldBack { report(BUS_EMULATOR_ABSOLUTE_MOUSE_REPORT, 0, 0, 0, 0, 0, 0, 0, 0, kHeldBack),
        report(BUS_EMULATOR_ABSOLUTE_MOUSE_REPORT, 0, 0, 0, 0, 0, 0, 0, 0, kHeldBack),
        report(BUS_EMULATOR_KEYBOARD_REPORT, 0, 0, 0, 0, 0, 0x02, 0x04, 0, kHeldBack) };
    std::vector<std::string> wakeAndHeldBack { std::to_string(kWake) + ":0,0,0,0,0,0,0,0" };
    wakeAndHeldBack.insert(wakeAndHeldBack.end(), heldBack.begin(), heldBack.end());
    const Row rows[] = {
        { "no dongle state: held back", 0x20, heldBack },
        { "the target sleeps: one wake request however much input", 0x24, wakeAndHeldBack },
        { "awake: sent", 0x0C,
            { report(BUS_EMULATOR_ABSOLUTE_MOUSE_REPORT, 0, 16383, 16383),
                report(BUS_EMULATOR_ABSOLUTE_MOUSE_REPORT, 0, 16416, 16416),
                report(BUS_EMULATOR_KEYBOARD_REPORT, 0, 0, 0, 0, 0, 0x02, 0x04) } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        shown.setDongleState(row.state);
        shown.sendMouseReport(0, 500, 500, 0, 0, 1000, 1000, true);
        shown.sendMouseReport(0, 501, 501, 0, 0, 1000, 1000, true);
        shown.postKeyboardReport(0x02, keyA);
        EXPECT_EQ(takeRequests(), row.expected);
    }
    // The wake requests are spaced: one more once the spacing has passed.
    shown.setDongleState(0x24);
    clock.advance(KVMViewer::kWakeSpacing);
    shown.postKeyboardReport(0, keyA);
    shown.sendMouseReport(0, 1, 1, 0, 0, 1000, 1000, true);
    const std::vector<std::string> spaced = takeRequests();
    EXPECT_EQ(std::count_if(spaced.begin(), spaced.end(),
                  [&](const std::string& request) { return request.starts_with(std::to_string(kWake) + ":"); }),
        1);

    // Ctrl-Alt-Del, pressed then released, whatever the state.
    shown.setDongleState(0x20);
    Bus::post(BUS_KVM_SEND_CTRL_ALT_DEL, QualifiedAddressPayload(kInputEmulator, kInputServer));
    EXPECT_EQ(takeRequests(),
        (std::vector<std::string> { report(BUS_EMULATOR_KEYBOARD_REPORT, 0, 0, 0, 0, 0, 0x05, 0x4C),
            report(BUS_EMULATOR_KEYBOARD_REPORT, 0, 0, 0) }));
}

TEST_F(KVMViewerInputTest, theDonglesReportsSetTheStateTheModeAndTheTitle)
{
    KVMViewer& shown = openViewer();
    // After the viewer's own first title.
    pumpFor(kInputQuietSpell);
    BusSpy spy({ BUS_KVM_UPDATE_TITLE, BUS_KVM_SETTINGS_SAVED });
    // Becoming ready: one notification, one title update.
    emulator->postState(0x0B);
    ASSERT_TRUE(pumpUntil([&] { return shown.dongleState() == 0x0B; }));
    EXPECT_EQ(takeRequests(),
        std::vector<std::string> { std::to_string(BUS_EMULATOR_SEND_MIN_4) + ":0,0,0,0,0,0,0,0" });
    EXPECT_EQ(spy.count(BUS_KVM_UPDATE_TITLE), 1U);
    EXPECT_EQ(spy.count(BUS_KVM_SETTINGS_SAVED), 1U);
    // The same state again does nothing.
    emulator->postState(0x0B);
    EXPECT_TRUE(takeRequests().empty());
    EXPECT_EQ(spy.count(BUS_KVM_UPDATE_TITLE), 1U);

    // The mode follows the dongle; a request leaves it.
    Bus::post(BUS_KVM_MOUSE_MODE_RELATIVE, QualifiedAddressPayload(kInputEmulator, kInputServer));
    EXPECT_EQ(takeRequests(),
        std::vector<std::string> { report(BUS_EMULATOR_SET_MOUSE_MODE, 0, 0, 0, 0, 0, 0, 0, 1) });
    EXPECT_EQ(shown.mouseMode(), 0);
    emulator->postModeChanged(1);
    ASSERT_TRUE(pumpUntil([&] { return shown.mouseMode() == 1; }));
    EXPECT_EQ(spy.count(BUS_KVM_UPDATE_TITLE), 1U) << "a mode change alone keeps the title";

    // The captured flag: set, cleared, and cleared by the focus leaving.
    spy.clear();
    Bus::post(BUS_KVM_MOUSE_CAPTURED, QualifiedAddressPayload(kInputEmulator, kInputServer));
    ASSERT_TRUE(pumpUntil([&] { return shown.mouseCaptured(); }));
    EXPECT_TRUE(pumpUntil([&] { return shown.GetTitle().Contains("Relative mouse"); })) << shown.GetTitle();
    Bus::post(BUS_KVM_MOUSE_RELEASED, QualifiedAddressPayload(kInputEmulator, kInputServer));
    ASSERT_TRUE(pumpUntil([&] { return !shown.mouseCaptured(); }));
    Bus::post(BUS_KVM_MOUSE_CAPTURED, QualifiedAddressPayload(kInputEmulator, kInputServer));
    ASSERT_TRUE(pumpUntil([&] { return shown.mouseCaptured(); }));
    wxFocusEvent lost(wxEVT_KILL_FOCUS);
    shown.panel()->ProcessWindowEvent(lost);
    EXPECT_FALSE(shown.mouseCaptured());
    EXPECT_TRUE(pumpUntil([&] { return spy.count(BUS_KVM_UPDATE_TITLE) == 4; }));
    EXPECT_TRUE(pumpUntil([&] { return !shown.GetTitle().Contains("Relative mouse"); })) << shown.GetTitle();
}

TEST_F(KVMViewerInputTest, keepAwakeRoundsComeAfterThirtySecondsWithoutMouseInput)
{
    KVMViewer& shown = openViewer();
    shown.setDongleState(0x0C);
    const int threadsBefore = threadsOfThisProcess();
    const auto toggle = [] {
        Bus::post(BUS_KVM_TOGGLE_KEEP_AWAKE, QualifiedAddressPayload(kInputEmulator, kInputServer));
    };
    // On, off, on: one thread.
    toggle();
    toggle();
    toggle();
    ASSERT_TRUE(pumpUntil([&] { return shown.keepAwake() && shown.keepAwakeRunning(); }));
    EXPECT_EQ(threadsOfThisProcess(), threadsBefore + 1);
    EXPECT_TRUE(core.configReadBool("/KVM/Emulator_Jiggle.QS-KVM.EMU-IN", false));

    shown.sendMouseReport(0, 400, 300, 0, 0, 1000, 1000, true);
    ASSERT_EQ(takeRequests().size(), 1U);
    // A round looks at the clock at least once: wait for two.
    const auto rounds = [&](std::uint64_t count) {
        const std::uint64_t reads = clock.reads();
        return pumpUntil([&] { return clock.reads() >= reads + count; });
    };
    clock.advance(29s);
    ASSERT_TRUE(rounds(2));
    // Typing does not count as input to the mouse.
    shown.postKeyboardReport(0, { 0x04, 0, 0, 0, 0, 0 });
    EXPECT_EQ(takeRequests(),
        std::vector<std::string> { report(BUS_EMULATOR_KEYBOARD_REPORT, 0, 0, 0, 0, 0, 0, 0x04) });
    clock.advance(6s);
    ASSERT_TRUE(rounds(2));
    EXPECT_EQ(
        takeRequests(), std::vector<std::string> { keepAwakeReport(BUS_EMULATOR_ABSOLUTE_MOUSE_REPORT) });
    // The round was input: the next is 30 seconds later.
    clock.advance(20s);
    ASSERT_TRUE(rounds(2));
    EXPECT_TRUE(takeRequests().empty());

    // Closing the viewer ends the thread: the clock is read no more.
    shown.Close();
    ASSERT_TRUE(pumpUntil([&] { return !viewer; }));
    const std::uint64_t readsAfterClose = clock.reads();
    pumpFor(kInputQuietSpell);
    EXPECT_EQ(clock.reads(), readsAfterClose);
}

// A keep-awake round asks the dongle to repeat what it holds for the user
// where the pointer is, in either mouse mode, through the gate the user's
// input goes through. Before, the round sent the viewer's last position
// with no button: a button held that long without moving was let go at the
// target, and a held-back round (a sleeping target, a dongle taking no
// reports) still reached the dongle as a release.
TEST_F(KVMViewerInputTest, keepAwakeRoundsLeaveWhatTheUserHoldsToTheDongleAndMoveNothing)
{
    struct Row {
        const char* name;
        std::int32_t mode = 0;
        std::uint8_t buttons = 0; // held since the last input
        std::uint8_t state = 0x0C; // the dongle's when the round comes
        // The panel put the hidden pointer back in its middle after the
        // move, where relative motion now starts.
        bool recentred = false;
        std::vector<std::string> expected;
    };
    const std::string wake = std::to_string(BUS_EMULATOR_SEND_MIN_8) + ":0,0,0,0,0,0,0,0";
    const Row rows[] = {
        { .name = "absolute", .expected = { keepAwakeReport(BUS_EMULATOR_ABSOLUTE_MOUSE_REPORT) } },
        { .name = "relative",
            .mode = 1,
            .expected = { keepAwakeReport(BUS_EMULATOR_RELATIVE_MOUSE_REPORT) } },
        { .name = "absolute, the left button held",
            .buttons = 1,
            .expected = { keepAwakeReport(BUS_EMULATOR_ABSOLUTE_MOUSE_REPORT) } },
        { .name = "relative, both buttons held after a move",
            .mode = 1,
            .buttons = 3,
            .expected = { keepAwakeReport(BUS_EMULATOR_RELATIVE_MOUSE_REPORT) } },
        { .name = "relative, the pointer re-centred after the move",
            .mode = 1,
            .recentred = true,
            .expected = { keepAwakeReport(BUS_EMULATOR_RELATIVE_MOUSE_REPORT) } },
        { .name = "the target asleep, a button held: the wake request alone",
            .buttons = 1,
            .state = 0x24,
            .expected = { wake } },
        { .name = "no report taken, a button held: nothing",
            .mode = 1,
            .buttons = 1,
            .state = 0x20,
            .expected = {} },
    };
    // The display's own size: nothing of the round may ask the toolkit
    // for it off the main thread.
    KVMViewer::setSeams({ .displaySize = {}, .clock = clock.function(), .keepAwakeTick = 1ms });
    KVMViewer& shown = openViewer();
    Bus::post(BUS_KVM_TOGGLE_KEEP_AWAKE, QualifiedAddressPayload(kInputEmulator, kInputServer));
    ASSERT_TRUE(pumpUntil([&] { return shown.keepAwakeRunning(); }));
    // A round looks at the clock at least once: wait for two.
    const auto rounds = [&](std::uint64_t count) {
        const std::uint64_t reads = clock.reads();
        return pumpUntil([&] { return clock.reads() >= reads + count; });
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        shown.setDongleState(0x0C);
        shown.setMouseMode(row.mode);
        // Pressed, then moved with the buttons held: in relative mode the
        // first report only sets the reference point.
        shown.sendMouseReport(row.buttons, 400, 300, 0, 0, 1000, 1000, true);
        shown.sendMouseReport(row.buttons, 430, 310, 0, 0, 1000, 1000, true);
        if (row.recentred)
            shown.setPreviousMouse(500, 500);
        takeRequests();
        shown.setDongleState(row.state);
        clock.advance(31s);
        ASSERT_TRUE(rounds(2));
        EXPECT_EQ(takeRequests(), row.expected);
    }
}

// The race the keep-awake round had with the controller handing the viewer
// a dongle bound again: repeated for a bounded number of rounds, each
// overlapping a replacement, so that ThreadSanitizer sees any unordered
// access.
TEST_F(KVMViewerInputTest, keepAwakeRoundsRunWhileTheEmulatorRecordIsReplaced)
{
    constexpr int kReplacements = 25;
    KVMViewer::setSeams({ .displaySize = {}, .clock = clock.function(), .keepAwakeTick = 1ms });
    KVMViewer& shown = openViewer();
    shown.setDongleState(0x0C);
    shown.setMouseMode(1);
    Bus::post(BUS_KVM_TOGGLE_KEEP_AWAKE, QualifiedAddressPayload(kInputEmulator, kInputServer));
    ASSERT_TRUE(pumpUntil([&] { return shown.keepAwakeRunning(); }));
    shown.sendMouseReport(0, 400, 300, 0, 0, 1000, 1000, true);
    shown.sendMouseReport(0, 400, 300, 0, 0, 1000, 1000, true);
    takeRequests();
    for (int n = 0; n < kReplacements; ++n) {
        SCOPED_TRACE(n);
        clock.advance(31s);
        OsDeviceBoundEventPayload again = emulator->device();
        again.deviceSerial = wxString::Format("EMU-IN-%d-%s", n, std::string(64, 'x'));
        shown.setEmulatorDevice(again);
        ASSERT_TRUE(pumpUntil([&] { return emulator->requests().size() > taken; }));
        EXPECT_EQ(
            takeRequests(), std::vector<std::string> { keepAwakeReport(BUS_EMULATOR_RELATIVE_MOUSE_REPORT) });
    }
}

TEST_F(KVMViewerInputTest, theSoundCannotStartHereAndItsModeIsKept)
{
    LogCapture log;
    core.configWriteInt("/KVM/AudioMode.QS-KVM.CAP-IN", 2, true);
    KVMViewer& shown = openViewer(capture);
    const char* const failure = "Error -203 initializing sound context, No backend";
    ASSERT_TRUE(pumpUntil([&] { return log.contains(failure); }));
    pumpFor(kInputQuietSpell);
    std::size_t lines = 0;
    for (const std::string& message : log.messages(wxLOG_Error))
        lines += message == failure ? 1 : 0;
    EXPECT_EQ(lines, 1U);

    struct Row {
        BusEventId id;
        int mode;
    };
    BusSpy spy({ BUS_KVM_SETTINGS_SAVED });
    for (const Row& row : { Row { BUS_KVM_AUDIO_OFF, 0 }, Row { BUS_KVM_AUDIO_WHEN_ACTIVE, 1 },
             Row { BUS_KVM_AUDIO_ALWAYS, 2 } }) {
        SCOPED_TRACE(row.mode);
        spy.clear();
        Bus::post(row.id, QualifiedAddressPayload(kInputCapture, kInputServer));
        ASSERT_TRUE(pumpUntil([&] { return spy.count(BUS_KVM_SETTINGS_SAVED) == 1; }));
        EXPECT_EQ(core.configReadInt("/KVM/AudioMode.QS-KVM.CAP-IN", -1), row.mode);
    }
    EXPECT_TRUE(shown.IsShown()) << "the viewer works on without sound";
}

// A viewer closed while a modal run is open (a settings dialog of the main
// window, a message box over the viewer itself) sends no report and asks
// for no sound after the close's own letting go, and a new viewer of the
// same target is the only one to send Ctrl-Alt-Del. Before, the closed
// viewer lived on, hidden, while any run anywhere was open: its
// keep-awake went on sending reports, its sound started when asked, and
// its bus handlers doubled every request of the new viewer.
TEST_F(KVMViewerInputTest, aViewerClosedDuringAModalRunStopsAtOnceAndANewViewerOfItsTargetIsAlone)
{
    struct Row {
        const char* name;
        std::function<void(wxWindow& mainWindow, KVMViewer& viewer)> run;
    };
    const Row rows[] = {
        { .name = "the main window's settings dialog",
            .run =
                [](wxWindow& mainWindow, KVMViewer&) {
                    wxDialog settings(&mainWindow, wxID_ANY, "Settings");
                    static_cast<void>(settings.ShowModal());
                } },
        { .name = "a message box over the viewer",
            .run =
                [](wxWindow&, KVMViewer& viewer) {
                    wxMessageDialog box(&viewer, "A nickname cannot hold a comma.", "Quorvane Client", wxOK);
                    static_cast<void>(box.ShowModal());
                } },
    };
    const char* const soundFailure = "Error -203 initializing sound context, No backend";
    core.configWriteInt("/KVM/AudioMode.QS-KVM.CAP-IN", 2, true);
    wxFrame mainWindow(nullptr, wxID_ANY, "main window");
    mainWindow.Show();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        const auto soundStarts = [&] {
            std::size_t starts = 0;
            for (const std::string& message : log.messages(wxLOG_Error))
                starts += message == soundFailure ? 1 : 0;
            return starts;
        };
        KVMViewer& shown = openViewer(capture);
        shown.setDongleState(0x0C);
        Bus::post(BUS_KVM_TOGGLE_KEEP_AWAKE, QualifiedAddressPayload(kInputEmulator, kInputServer));
        ASSERT_TRUE(pumpUntil([&] { return shown.keepAwakeRunning() && soundStarts() == 1; }));
        shown.sendMouseReport(1, 400, 300, 0, 0, 1000, 1000, true);
        shown.postKeyboardReport(0, { 0x04, 0, 0, 0, 0, 0 });
        ASSERT_EQ(takeRequests().size(), 2U);

        KVMViewer* again = nullptr;
        ModalDialogRun run([&](wxDialog&) {
            shown.Close();
            ASSERT_TRUE(pumpUntil([&] { return !viewer || !viewer->IsShown(); }));
            // The close lets go of what the panel held, and that is all.
            for (const std::string& request : takeRequests()) {
                EXPECT_TRUE(request == report(BUS_EMULATOR_KEYBOARD_REPORT, 0, 0, 0)
                    || request.starts_with(std::to_string(BUS_EMULATOR_ABSOLUTE_MOUSE_REPORT) + ":0,"))
                    << request;
            }
            // A keep-awake round's time, the sound and Ctrl-Alt-Del asked
            // for: the closed viewer does nothing.
            clock.advance(31s);
            Bus::post(BUS_KVM_AUDIO_ALWAYS, QualifiedAddressPayload(kInputCapture, kInputServer));
            Bus::post(BUS_KVM_SEND_CTRL_ALT_DEL, QualifiedAddressPayload(kInputEmulator, kInputServer));
            EXPECT_TRUE(takeRequests().empty());
            EXPECT_EQ(soundStarts(), 1U);

            // A new viewer of the same target sends Ctrl-Alt-Del once.
            again = new KVMViewer(&core, kvm.get(), 2, capture, {}, {});
            again->setEmulatorDevice(emulator->device());
            takeRequests();
            Bus::post(BUS_KVM_SEND_CTRL_ALT_DEL, QualifiedAddressPayload(kInputEmulator, kInputServer));
            EXPECT_EQ(takeRequests(),
                (std::vector<std::string> { report(BUS_EMULATOR_KEYBOARD_REPORT, 0, 0, 0, 0, 0, 0x05, 0x4c),
                    report(BUS_EMULATOR_KEYBOARD_REPORT, 0, 0, 0) }));
        });
        row.run(mainWindow, shown);
        ASSERT_TRUE(run.finished());
        ASSERT_NE(again, nullptr);
        again->panel()->stopStream();
        delete again;
        EXPECT_TRUE(pumpUntil([&] { return !viewer; })) << "the closed viewer did not go after the run";
        takeRequests();
    }
}

TEST_F(KVMViewerInputTest, theRelayedReportsReachTheRealDongleAsItsFrames)
{
    DonglePeer peer;
    OsDeviceBoundEventPayload device
        = kvmBoundDevice(kInputServer, kInputEmulator + 1, KVMIP::kEmulatorDongle, "EMU-REAL");
    device.comPortName = wxString::FromUTF8(peer.path());
    KVMViewer& shown = openViewer();
    // The watchdog on the test's clock: a loaded machine's slow link is not
    // taken for a lost one, which would give the wanted state again.
    Dongle::Options link;
    link.monotonicClock = clock.function();
    EmulatorDongle dongle(device, core, link);
    ASSERT_TRUE(dongle.isOpen());
    shown.setEmulatorDevice(device);
    shown.setDongleState(0x0C);
    ASSERT_NO_FATAL_FAILURE(takeFirstState(peer, dongle));
    const std::size_t settled = reportFrames(peer).size();
    // Every report frame from here on, as the peer shows them: the mouse as
    // report 3 with x and y little-endian, the keyboard as report 1 with its
    // modifiers.
    const auto reports = [&] {
        const std::vector<std::string> all = reportFrames(peer);
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(settled), all.end());
    };

    shown.sendMouseReport(1, 500, 250, 2, 0, 1000, 1000, true);
    const std::string mouse = std::to_string(MIN_ID_ABSOLUTE_MOUSE_REPORT) + ":0301ff3fff1f020000";
    ASSERT_TRUE(pumpUntil([&] { return reports().size() >= 1; })) << peer.output();
    EXPECT_EQ(reports(), std::vector<std::string> { mouse });

    shown.postKeyboardReport(0x02, { 0x04, 0x05, 0, 0, 0, 0 });
    Bus::post(BUS_KVM_SEND_CTRL_ALT_DEL, QualifiedAddressPayload(device.address, device.connectionId));
    const std::string keyboard = std::to_string(MIN_ID_KEYBOARD_REPORT) + ":";
    ASSERT_TRUE(pumpUntil([&] { return reports().size() >= 4; })) << peer.output();
    pumpFor(kInputQuietSpell);
    EXPECT_EQ(reports(),
        (std::vector<std::string> { mouse, keyboard + "0102040500000000", keyboard + "01054c0000000000",
            keyboard + "0100000000000000" }));
}

// Alt+Tab away from the viewer: the keys held for it, Alt among them, and
// the buttons are let go on the target, as the dongle's peer sees; the panel
// keeps the input.
TEST_F(KVMViewerInputTest, losingTheFocusLetsGoOfEveryHeldKeyAndButtonOnTheTarget)
{
    struct Row {
        const char* name;
        std::function<void(KVMViewer&)> loseFocus;
    };
    const Row rows[] = {
        { .name = "deactivated",
            .loseFocus =
                [](KVMViewer& shown) {
                    wxActivateEvent away(wxEVT_ACTIVATE, false);
                    shown.ProcessWindowEvent(away);
                } },
        { .name = "the panel loses the focus",
            .loseFocus =
                [](KVMViewer& shown) {
                    wxFocusEvent lost(wxEVT_KILL_FOCUS);
                    shown.panel()->ProcessWindowEvent(lost);
                } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DonglePeer peer;
        OsDeviceBoundEventPayload device
            = kvmBoundDevice(kInputServer, kInputEmulator + 1, KVMIP::kEmulatorDongle, "EMU-REAL");
        device.comPortName = wxString::FromUTF8(peer.path());
        KVMViewer& shown = openViewer();
        // The watchdog on the test's clock: a loaded machine's slow link is
        // not taken for a lost one.
        Dongle::Options link;
        link.monotonicClock = clock.function();
        EmulatorDongle dongle(device, core, link);
        ASSERT_TRUE(dongle.isOpen());
        shown.setEmulatorDevice(device);
        shown.setDongleState(0x0C);
        // Before any input: the first state gives the dongle its wanted
        // state again, which would land among the frames read below.
        ASSERT_NO_FATAL_FAILURE(takeFirstState(peer, dongle));
        const auto reports = [&] { return reportFrames(peer); };

        // Held on the panel: Alt, and the left button.
        KVMPanel* panel = shown.panel();
        panel->captureInput();
        wxKeyEvent alt(wxEVT_KEY_DOWN);
        alt.m_keyCode = WXK_ALT;
        alt.m_altDown = true;
        panel->ProcessWindowEvent(alt);
        wxMouseEvent left(wxEVT_LEFT_DOWN);
        left.m_x = 100;
        left.m_y = 50;
        panel->ProcessWindowEvent(left);
        const std::string altHeld = std::to_string(MIN_ID_KEYBOARD_REPORT) + ":0104000000000000";
        const auto payload = [](const std::string& frame) { return frame.substr(frame.find(':') + 1); };
        // Report 3: buttons, then x and y.
        const auto buttonHeld = [&](const std::string& frame) {
            return frame.starts_with(std::to_string(MIN_ID_ABSOLUTE_MOUSE_REPORT) + ":")
                && payload(frame).substr(2, 2) == "01";
        };
        ASSERT_TRUE(pumpUntil([&] {
            const std::vector<std::string> seen = reports();
            return !seen.empty() && buttonHeld(seen.back())
                && std::find(seen.begin(), seen.end(), altHeld) != seen.end();
        })) << peer.output();
        const std::vector<std::string> held = reports();

        row.loseFocus(shown);
        ASSERT_TRUE(pumpUntil([&] { return reports().size() >= held.size() + 2; })) << peer.output();
        const std::vector<std::string> after = reports();
        EXPECT_EQ(after[held.size()], std::to_string(MIN_ID_KEYBOARD_REPORT) + ":0100000000000000");
        // The same place, no button.
        EXPECT_EQ(payload(after[held.size() + 1]).substr(2, 2), "00") << after[held.size() + 1];
        EXPECT_EQ(payload(after[held.size() + 1]).substr(4, 8), payload(held.back()).substr(4, 8));
        EXPECT_TRUE(panel->inputCaptured());

        panel->stopStream();
        delete viewer.get();
        taken = 0;
    }
}

// The input given back while the dongle says the target sleeps or is out
// of contact: the releases still reach the emulator, in place of nothing
// or of a wake request, so that no key stays down on the target.
TEST_F(KVMViewerInputTest, givingTheInputBackReachesTheEmulatorWhateverTheTargetsState)
{
    struct Row {
        const char* name;
        std::uint8_t state;
    };
    for (const Row& row : { Row { "the target sleeps", 0x24 }, Row { "contact with the target lost", 0x40 } }) {
        SCOPED_TRACE(row.name);
        KVMViewer& shown = openViewer();
        shown.setDongleState(0x0C);
        KVMPanel* panel = shown.panel();
        panel->captureInput();
        wxKeyEvent key(wxEVT_KEY_DOWN);
        key.m_keyCode = 'A';
        key.m_uniChar = 'A';
        panel->ProcessWindowEvent(key);
        wxMouseEvent left(wxEVT_LEFT_DOWN);
        left.m_x = 100;
        left.m_y = 50;
        panel->ProcessWindowEvent(left);
        const std::vector<std::string> held = takeRequests();
        ASSERT_EQ(held.size(), 2U);
        ASSERT_EQ(held[0], report(BUS_EMULATOR_KEYBOARD_REPORT, 0, 0, 0, 0, 0, 0, 0x04));
        const std::string pressed = std::to_string(BUS_EMULATOR_ABSOLUTE_MOUSE_REPORT) + ":1,";
        ASSERT_TRUE(held[1].starts_with(pressed)) << held[1];

        shown.setDongleState(row.state);
        panel->releaseInput();
        // The same place, no button, no key; no wake request.
        EXPECT_EQ(takeRequests(),
            (std::vector<std::string> { report(BUS_EMULATOR_KEYBOARD_REPORT, 0, 0, 0),
                std::to_string(BUS_EMULATOR_ABSOLUTE_MOUSE_REPORT) + ":0," + held[1].substr(pressed.size()) }));

        panel->stopStream();
        delete viewer.get();
        taken = emulator->requests().size();
    }
}

// A key and a button let go while the dongle cannot take reports (silent,
// its target asleep, its link closed): the releases reach the dongle once
// it takes reports again, and a key pressed meanwhile does not; no frame
// after the release, through the reopening and a reset of the dongle's
// transport, holds them again. Before, the viewer kept the releases to
// itself while the dongle still wanted them held: the reopening sent A
// and the button held again before the releases (a stray keystroke and
// click).
TEST_F(KVMViewerInputTest, aKeyAndAButtonLetGoWhileReportsCannotBeTakenReachTheTargetOnceTheyCan)
{
    enum class Spell { silent, asleep, linkClosed };
    struct Row {
        const char* name;
        Spell spell;
    };
    const Row rows[] = {
        { .name = "the dongle silent", .spell = Spell::silent },
        { .name = "the target asleep", .spell = Spell::asleep },
        { .name = "the link closed", .spell = Spell::linkClosed },
    };
    const std::string keyboard = std::to_string(MIN_ID_KEYBOARD_REPORT) + ":";
    const std::string mouse = std::to_string(MIN_ID_ABSOLUTE_MOUSE_REPORT) + ":";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DonglePeer peer;
        OsDeviceBoundEventPayload device
            = kvmBoundDevice(kInputServer, kInputEmulator + 1, KVMIP::kEmulatorDongle, "EMU-REAL");
        device.comPortName = wxString::FromUTF8(peer.path());
        KVMViewer& shown = openViewer();
        // The watchdog on the test's clock: silence is the test's to make.
        Dongle::Options link;
        link.monotonicClock = clock.function();
        link.watchdogInterval = 20ms;
        link.restartRetryInterval = 20ms;
        EmulatorDongle dongle(device, core, link);
        ASSERT_TRUE(dongle.isOpen());
        shown.setEmulatorDevice(device);
        const auto tellState = [&](const char* state) {
            peer.step("send " + std::to_string(MIN_ID_STATE_REPORT) + " " + state);
        };
        const std::string relativeMouse = std::to_string(MIN_ID_RELATIVE_MOUSE_REPORT) + ":";
        const auto reports = [&] {
            std::vector<std::string> out;
            for (const std::string& frame : peer.frames()) {
                if (frame.starts_with(keyboard) || frame.starts_with(mouse) || frame.starts_with(relativeMouse))
                    out.push_back(frame);
            }
            return out;
        };
        const auto last = [&](const std::string& kind) {
            const std::vector<std::string> seen = reports();
            const auto found = std::find_if(
                seen.rbegin(), seen.rend(), [&](const std::string& frame) { return frame.starts_with(kind); });
            return found == seen.rend() ? std::string {} : *found;
        };
        tellState("0c");
        ASSERT_TRUE(pumpUntil([&] { return shown.dongleState() == 0x0C; })) << peer.output();

        // A and the left button held at the target.
        shown.sendMouseReport(1, 500, 250, 0, 0, 1000, 1000, true);
        shown.postKeyboardReport(0, { 0x04, 0, 0, 0, 0, 0 });
        const std::string aHeld = keyboard + "0100040000000000";
        const std::string buttonHeld = mouse + "0301ff3fff1f000000";
        ASSERT_TRUE(pumpUntil([&] { return last(keyboard) == aHeld && last(mouse) == buttonHeld; }))
            << peer.output();

        KVMIPDongleRequestPayload request;
        request.connectionId = device.connectionId;
        request.address = device.address;
        switch (row.spell) {
        case Spell::silent:
            clock.advance(Dongle::kSilenceLimit);
            ASSERT_TRUE(pumpUntil([&] { return shown.dongleState() == Dongle::kStateSilent; })) << peer.output();
            break;
        case Spell::asleep:
            tellState("1c");
            ASSERT_TRUE(pumpUntil([&] { return shown.dongleState() == 0x1C; })) << peer.output();
            break;
        case Spell::linkClosed:
            request.value = 115200;
            Bus::post(BUS_DONGLE_SET_BAUD, request);
            ASSERT_TRUE(pumpUntil([&] { return !dongle.isOpen(); }));
            break;
        }
        // A and the button let go, then B pressed. From here on no frame
        // may hold A or the button.
        const std::size_t beforeRelease = reports().size();
        shown.postKeyboardReport(0, {});
        shown.sendMouseReport(0, 500, 250, 0, 0, 1000, 1000, true);
        shown.postKeyboardReport(0, { 0x05, 0, 0, 0, 0, 0 });
        pumpFor(kInputQuietSpell);

        switch (row.spell) {
        case Spell::silent:
            ASSERT_TRUE(pumpUntil([&] { return dongle.openCount() == 2 && dongle.isOpen(); }));
            // The reopened link counts from sequence 0 again.
            peer.step("reset");
            tellState("0c");
            break;
        case Spell::asleep:
            tellState("0c");
            break;
        case Spell::linkClosed:
            Bus::post(BUS_DONGLE_RESTART_IO, request);
            ASSERT_TRUE(pumpUntil([&] { return dongle.isOpen(); }));
            peer.step("reset");
            break;
        }
        const std::string allUp = keyboard + "0100000000000000";
        EXPECT_TRUE(pumpUntil([&] {
            const std::string buttons = last(mouse);
            return last(keyboard) == allUp && buttons.size() > mouse.size() + 4
                && buttons.substr(mouse.size(), 4) == "0300";
        })) << peer.output();
        // And the dongle's transport reset once more.
        const std::size_t beforeReset = reports().size();
        peer.step("reset");
        EXPECT_TRUE(pumpUntil([&] { return reports().size() > beforeReset; })) << peer.output();
        pumpFor(kInputQuietSpell);
        EXPECT_EQ(last(keyboard), allUp) << peer.output();
        // Every frame after the release, not only the last: none holds A,
        // B or the button.
        const std::vector<std::string> seen = reports();
        for (std::size_t n = beforeRelease; n < seen.size(); ++n) {
            EXPECT_NE(seen[n], aHeld) << n << "\n" << peer.output();
            EXPECT_NE(seen[n], keyboard + "0100050000000000") << n << "\n" << peer.output();
            if (seen[n].starts_with(mouse) || seen[n].starts_with(std::to_string(MIN_ID_RELATIVE_MOUSE_REPORT) + ":")) {
                EXPECT_EQ(seen[n].substr(seen[n].find(':') + 1, 4), "0300") << n << "\n" << peer.output();
            }
        }

        shown.panel()->stopStream();
        delete viewer.get();
        taken = 0;
    }
}

// The program closing while a key is held in a viewer: the controller
// closes the viewer, whose give-back is posted, and destroys the emulator
// dongle before that event can run. The dongle lets go of what is held on
// its way out, so the target holds nothing. Before, the key stayed down at
// the target.
TEST_F(KVMViewerInputTest, theControllerGoingWithAKeyHeldLetsGoOfItAtTheTarget)
{
    DonglePeer peer;
    kvm.reset();
    kvm = std::make_unique<KVMIP>(core, std::make_unique<DongleDeviceFactory>(),
        [this](std::uint16_t connectionId, std::uint32_t address) { return driver.devicePort(connectionId, address); });
    OsDeviceBoundEventPayload device
        = kvmBoundDevice(kInputServer, kInputEmulator + 1, KVMIP::kEmulatorDongle, "EMU-EXIT");
    device.comPortName = wxString::FromUTF8(peer.path());
    // The dongle first, then the capture device, which the controller
    // pairs with it in a viewer of its own.
    driver.bindSerial(device);
    driver.setPort(kInputServer, capture.address, 2);
    driver.bindVideo(capture);
    KVMViewer* shown = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        for (wxWindow* window : wxTopLevelWindows) {
            auto* candidate = dynamic_cast<KVMViewer*>(window);
            if (candidate != nullptr && candidate->emulatorDevice().address == device.address)
                shown = candidate;
        }
        return shown != nullptr;
    }));
    peer.step("send " + std::to_string(MIN_ID_STATE_REPORT) + " 0c");
    ASSERT_TRUE(pumpUntil([&] { return shown->dongleState() == 0x0C; })) << peer.output();

    const std::string keyboard = std::to_string(MIN_ID_KEYBOARD_REPORT) + ":";
    const auto lastKeyboard = [&] {
        std::string last;
        for (const std::string& frame : peer.frames()) {
            if (frame.starts_with(keyboard))
                last = frame;
        }
        return last;
    };
    shown->postKeyboardReport(0, { 0x04, 0, 0, 0, 0, 0 });
    ASSERT_TRUE(pumpUntil([&] { return lastKeyboard() == keyboard + "0100040000000000"; })) << peer.output();

    // The controller goes at once, as the program's end makes it.
    kvm.reset();
    EXPECT_TRUE(pumpUntil([&] { return lastKeyboard() == keyboard + "0100000000000000"; })) << peer.output();
}

} // namespace
