// The KVM panel's keyboard and mouse on a virtual display under a window
// manager, inside a real viewer: keys and the mouse come through the
// toolkit's UI action simulator (the wheel, the Super key and the key
// repeat through the display's own test extension), and the reports are
// read where the viewer sends them, at the recording emulator double or,
// with a real emulator dongle, as report frames on a pty read by the
// Python MIN peer. The pointer and its cursor are read from the X server.

#include <chrono>
#include <cstdint>
#include <cstdio> // for std::snprintf
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include "Bus.h"
#include "BusSpy.h"
#include "DisplayKeyPress.h"
#include "DisplayKeyRepeat.h"
#include "DisplayPointer.h"
#include "DonglePeer.h"
#include "EmulatorDongle.h"
#include "KVMIP.h"
#include "KVMIPEmulatorRequestPayload.h"
#include "KVMPanel.h"
#include "KVMViewer.h"
#include "KVMViewerFixture.h"
#include "KvmDoubles.h"
#include "LogCapture.h"
#include "MinFrameId.h"
#include "QualifiedAddressPayload.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kEmulatorAddress = 0x62;
// Long enough for an event the display has queued to have come through.
constexpr auto kInputQuiet = 100ms;
// X key symbols of the keys the simulator cannot name.
constexpr unsigned long kSuperLeft = 0xFFEB;
constexpr std::uint8_t kAwakeAndReady = 0x0C;
// How often the fake dongle tells its state, well inside the link's
// allowed silence.
constexpr auto kStateReportInterval = 500ms;
// Long enough for a pointer move asked for to be seen by the display.
constexpr auto kWarpSettles = 30ms;
// Narrower than a viewer's panel once laid out, wider than before.
constexpr int kLaidOutWidth = 400;
constexpr const char* kTooManyKeys = "Too many keys to send at once, max 6 simultaneous keys";

// One request the emulator double took.
struct Report {
    BusEventId id;
    KVMIPEmulatorRequestPayload payload;
};

// A keyboard report as "kb MM k1 k2 ..." with the usages held (in hex), a
// mouse report as "abs" or "rel" with its buttons, wheel and double click.
std::string describe(const Report& report)
{
    const KVMIPEmulatorRequestPayload& p = report.payload;
    char text[64];
    if (report.id == BUS_EMULATOR_KEYBOARD_REPORT) {
        std::string out = "kb";
        std::snprintf(text, sizeof text, " %02X", p.modifiers);
        out += text;
        for (const std::uint8_t key : p.keys) {
            if (key != 0) {
                std::snprintf(text, sizeof text, " %02X", key);
                out += text;
            }
        }
        return out;
    }
    std::snprintf(text, sizeof text, "%s b%d w%d d%d",
        report.id == BUS_EMULATOR_RELATIVE_MOUSE_REPORT ? "rel" : "abs", p.buttons, p.wheel, p.doubleClick);
    return text;
}

std::vector<std::string> describeAll(const std::vector<Report>& reports)
{
    std::vector<std::string> out;
    for (const Report& report : reports)
        out.push_back(describe(report));
    return out;
}

// The keyboard report of the modifier byte and the first `count` letters
// from A held.
std::string lettersHeld(int modifiers, int count)
{
    char text[16];
    std::snprintf(text, sizeof text, "kb %02X", modifiers);
    std::string out = text;
    for (int n = 0; n < count; ++n) {
        std::snprintf(text, sizeof text, " %02X", 0x04 + n);
        out += text;
    }
    return out;
}

class KVMPanelInputTest : public KVMViewerFixture {
protected:
    void SetUp() override
    {
        KVMViewerFixture::SetUp();
        // A relative step is the pointer's own, whatever the panel's size.
        KVMViewer::setSeams({ .displaySize = [] { return wxSize(1, 1); }, .clock = {} });
        OsDeviceBoundEventPayload device;
        device.connectionId = kConnection;
        device.address = kEmulatorAddress;
        device.serverSerial = "RACK-0001";
        device.deviceSerial = "EMU0001";
        emulator = std::make_unique<EmulatorDouble>(device, std::make_shared<KvmDoubleLife>());
        parkPointer();
    }

    void TearDown() override
    {
        emulator.reset();
        KVMViewerFixture::TearDown();
        KVMViewer::setSeams({});
    }

    // A shown viewer of a new target, its emulator awake and in the mode.
    // Given the emulator at its opening, the viewer attaches it a while
    // later and asks the double, which gives the same answers; else it
    // takes the emulator without that, and the panel's first events name
    // it only from then on.
    KVMViewer& open(std::int32_t mode = KVMInputTarget::kAbsoluteMouse, bool attached = false)
    {
        emulator->state = kAwakeAndReady;
        emulator->mouseMode = mode;
        auto* viewer = new KVMViewer(&application, kvm.get(), 2,
            captureDevice(kAddress + opened++, { rgb(640, 480, 30) }), {},
            attached ? emulator->device() : OsDeviceBoundEventPayload());
        viewer->setEmulatorDevice(emulator->device());
        viewers.push_back(viewer);
        viewer->setDongleState(kAwakeAndReady);
        viewer->setMouseMode(mode);
        // Shown, given the keyboard, and laid out at the size the window
        // manager gave the frame.
        EXPECT_TRUE(pumpUntil([&] {
            return viewer->panel()->IsShownOnScreen() && viewer->IsActive()
                && viewer->panel()->GetClientSize().GetWidth() >= kLaidOutWidth;
        }));
        return *viewer;
    }

    void close(KVMViewer& viewer)
    {
        const wxWeakRef<KVMViewer> gone(&viewer);
        viewer.panel()->stopStream();
        std::erase(viewers, &viewer);
        viewer.Close(true);
        EXPECT_TRUE(pumpUntil([&] { return !gone; }));
    }

    // The pointer in the screen's corner, away from every viewer (the
    // window manager places them from the top left).
    void parkPointer()
    {
        const wxSize screen = wxGetDisplaySize();
        const wxPoint corner(screen.GetWidth() - 2, screen.GetHeight() - 2);
        ASSERT_TRUE(simulator.MouseMove(corner));
        ASSERT_TRUE(pumpUntil([&] { return wxGetMousePosition() == corner; }));
    }

    void moveTo(const KVMViewer& viewer, const wxPoint& inPanel)
    {
        ASSERT_TRUE(simulator.MouseMove(viewer.panel()->ClientToScreen(inPanel)));
    }

    // The pointer enters the panel there from outside, and the reports
    // of that are taken.
    void enter(const KVMViewer& viewer, const wxPoint& inPanel)
    {
        parkPointer();
        moveTo(viewer, inPanel);
        ASSERT_TRUE(pumpUntil([&] { return viewer.panel()->inputCaptured(); }));
        pumpFor(kInputQuiet);
        taken = emulator->requests().size();
    }

    // The keys go to the panel: the window manager gives the focus to
    // the window shown last, and the panel takes it within.
    void focusPanel(const KVMViewer& viewer)
    {
        viewer.panel()->SetFocus();
        ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == viewer.panel(); }));
    }

    // Passes over the next `count` requests once they have come.
    void skipReports(std::size_t count)
    {
        ASSERT_TRUE(pumpUntil([&] { return emulator->requests().size() >= taken + count; }));
        taken += count;
    }

    // The requests taken since the last call, once at least `count` have
    // come and nothing more for a moment.
    std::vector<Report> takeReports(std::size_t count)
    {
        pumpUntil([&] { return emulator->requests().size() >= taken + count; }, 5s);
        pumpFor(kInputQuiet);
        std::vector<Report> out;
        const auto& requests = emulator->requests();
        for (; taken < requests.size(); ++taken) {
            if (requests[taken].payload.CheckType<KVMIPEmulatorRequestPayload>())
                out.push_back(
                    { requests[taken].id, requests[taken].payload.As<KVMIPEmulatorRequestPayload>() });
        }
        return out;
    }

    std::vector<std::string> take(std::size_t count) { return describeAll(takeReports(count)); }

    bool keys(std::initializer_list<std::pair<int, bool>> presses)
    {
        for (const auto& [key, down] : presses) {
            if (!(down ? simulator.KeyDown(key) : simulator.KeyUp(key)))
                return false;
        }
        return true;
    }

    wxUIActionSimulator simulator;
    std::unique_ptr<EmulatorDouble> emulator;
    std::size_t taken = 0;
    std::uint32_t opened = 0;
};

TEST_F(KVMPanelInputTest, eachKeyEventSendsTheHeldKeysAndModifiers)
{
    const DisplayKeyRepeat noRepeat;
    ASSERT_TRUE(noRepeat.ok());
    KVMViewer& viewer = open();
    enter(viewer, { 50, 50 });
    focusPanel(viewer);

    struct Row {
        const char* name;
        std::function<bool()> press;
        std::vector<std::string> reports;
        bool tooManyKeys = false;
    };
    const auto letters = [&](int count, bool down) {
        for (int n = 0; n < count; ++n) {
            const int letter = down ? 'a' + n : 'a' + count - 1 - n;
            if (!(down ? simulator.KeyDown(letter) : simulator.KeyUp(letter)))
                return false;
        }
        return true;
    };
    const auto held = [](int count, int upTo) {
        std::vector<std::string> out;
        for (int n = 1; n <= count; ++n)
            out.push_back(lettersHeld(0, n < upTo ? n : upTo));
        for (int n = count - 1; n >= 0; --n)
            out.push_back(lettersHeld(0, n < upTo ? n : upTo));
        return out;
    };
    const Row rows[] = {
        { .name = "a letter with Shift",
            .press =
                [&] {
                    return keys({ { WXK_SHIFT, true }, { 'a', true }, { 'a', false }, { WXK_SHIFT, false } });
                },
            .reports = { "kb 02", "kb 02 04", "kb 02", "kb 00" } },
        { .name = "six keys held: one report with all six, no line",
            .press = [&] { return letters(6, true) && letters(6, false); },
            .reports = held(6, 6) },
        { .name = "a seventh key is left out, with the line",
            .press = [&] { return letters(7, true) && letters(7, false); },
            .reports = held(7, 6),
            .tooManyKeys = true },
        { .name = "a modifier alone: its bit, the usages unchanged",
            .press =
                [&] {
                    return keys(
                        { { 'a', true }, { WXK_CONTROL, true }, { WXK_CONTROL, false }, { 'a', false } });
                },
            .reports = { "kb 00 04", "kb 01 04", "kb 00 04", "kb 00" } },
        { .name = "absolute mode: Ctrl then Alt reach the target",
            .press =
                [&] {
                    return keys({ { WXK_CONTROL, true }, { WXK_ALT, true }, { WXK_ALT, false },
                        { WXK_CONTROL, false } });
                },
            .reports = { "kb 01", "kb 05", "kb 01", "kb 00" } },
        { .name = "Super is the GUI modifier",
            .press =
                [&] {
                    return sendDisplayKey(kSuperLeft, true)
                        && keys({ { WXK_CONTROL, true }, { WXK_CONTROL, false } })
                        && sendDisplayKey(kSuperLeft, false);
                },
            .reports = { "kb 08", "kb 09", "kb 08", "kb 00" } },
        { .name = "Tab and the arrows are the target's",
            .press =
                [&] {
                    return keys(
                        { { WXK_TAB, true }, { WXK_TAB, false }, { WXK_LEFT, true }, { WXK_LEFT, false } });
                },
            .reports = { "kb 00 2B", "kb 00", "kb 00 50", "kb 00" } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        ASSERT_TRUE(row.press());
        EXPECT_EQ(take(row.reports.size()), row.reports);
        std::size_t lines = 0;
        for (const std::string& text : log.texts())
            lines += text == kTooManyKeys ? 1 : 0;
        EXPECT_EQ(lines, row.tooManyKeys ? 1U : 0U);
        EXPECT_TRUE(viewer.panel()->pressedKeys().empty());
        EXPECT_EQ(viewer.panel()->modifiers(), 0);
    }
}

TEST_F(KVMPanelInputTest, aKeyTheDisplayRepeatsSendsAReportEachTime)
{
    KVMViewer& viewer = open();
    enter(viewer, { 50, 50 });
    focusPanel(viewer);
    std::size_t reports = 0;
    {
        const DisplayKeyRepeat fast(30, 10);
        ASSERT_TRUE(fast.ok());
        ASSERT_TRUE(simulator.KeyDown('r'));
        ASSERT_TRUE(pumpUntil([&] { return emulator->requests().size() >= taken + 4; }));
        ASSERT_TRUE(simulator.KeyUp('r'));
        const std::vector<std::string> seen = take(5);
        ASSERT_GE(seen.size(), 5U);
        reports = seen.size();
        for (std::size_t n = 0; n + 1 < seen.size(); ++n)
            EXPECT_EQ(seen[n], "kb 00 15") << n;
        EXPECT_EQ(seen.back(), "kb 00");
    }
    EXPECT_GE(reports, 5U);
}

TEST_F(KVMPanelInputTest, mouseEventsSendTheButtonsWheelAndPositionUnlessTheyRepeat)
{
    KVMViewer& viewer = open();
    BusSpy spy({ BUS_KVM_MOUSE_CAPTURED, BUS_KVM_MOUSE_RELEASED });
    struct Row {
        const char* name;
        std::function<bool()> act;
        std::vector<std::string> reports;
        bool leaves = false;
        // The same place in a wider panel: another position.
        bool resized = false;
    };
    const wxPoint resizeAt(30, 30);
    const Row rows[] = {
        { .name = "left click",
            .act = [&] { return simulator.MouseClick(); },
            .reports = { "abs b1 w0 d0", "abs b0 w0 d0" } },
        { .name = "right click",
            .act = [&] { return simulator.MouseClick(wxMOUSE_BTN_RIGHT); },
            .reports = { "abs b2 w0 d0", "abs b0 w0 d0" } },
        { .name = "double click: the double click, then no button",
            .act = [&] { return simulator.MouseDblClick(); },
            .reports = { "abs b1 w0 d0", "abs b0 w0 d0", "abs b1 w0 d1", "abs b0 w0 d0" } },
        { .name = "repeated motion at one position: one report",
            .act =
                [&] {
                    return simulator.MouseMove(viewer.panel()->ClientToScreen(wxPoint(200, 150)))
                        && simulator.MouseMove(viewer.panel()->ClientToScreen(wxPoint(200, 150)));
                },
            .reports = { "abs b0 w0 d0" } },
        { .name = "two wheel notches at one position: two reports",
            .act = [&] { return turnDisplayWheel(1) && turnDisplayWheel(1); },
            .reports = { "abs b0 w1 d0", "abs b0 w1 d0" } },
        { .name = "a notch toward the user",
            .act = [&] { return turnDisplayWheel(-1); },
            .reports = { "abs b0 w-1 d0" } },
        { .name = "a resize between two equal positions: sent again",
            .act =
                [&] {
                    const wxSize before = viewer.panel()->GetClientSize();
                    moveTo(viewer, resizeAt);
                    if (!pumpUntil([&] { return emulator->requests().size() > taken; }))
                        return false;
                    viewer.SetSize(viewer.GetSize() + wxSize(40, 30));
                    if (!pumpUntil([&] { return viewer.panel()->GetClientSize() != before; }))
                        return false;
                    moveTo(viewer, resizeAt);
                    return true;
                },
            .reports = { "abs b0 w0 d0", "abs b0 w0 d0" },
            .resized = true },
        { .name = "leaving: everything up",
            .act =
                [&] {
                    parkPointer();
                    return true;
                },
            .reports = { "kb 00", "abs b0 w0 d0" },
            .leaves = true },
    };
    int column = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A place of its own, so that no click makes a double click with
        // the last row's.
        column += 40;
        if (!viewer.panel()->inputCaptured())
            enter(viewer, { column, 60 });
        moveTo(viewer, { column, 80 });
        skipReports(1);
        spy.clear();
        ASSERT_TRUE(row.act());
        const std::vector<Report> reports = takeReports(row.reports.size());
        EXPECT_EQ(describeAll(reports), row.reports);
        if (row.leaves) {
            EXPECT_EQ(spy.ids(), std::vector<BusEventId> { BUS_KVM_MOUSE_RELEASED });
            EXPECT_FALSE(viewer.panel()->inputCaptured());
        } else {
            EXPECT_TRUE(spy.ids().empty());
        }
        if (row.resized && reports.size() == 2) {
            EXPECT_NE(reports[0].payload.x, reports[1].payload.x);
        }
    }
    // Entering again holds the input and says so.
    spy.clear();
    enter(viewer, { 60, 60 });
    EXPECT_EQ(spy.ids(), std::vector<BusEventId> { BUS_KVM_MOUSE_CAPTURED });
    const auto captured = spy.payload<QualifiedAddressPayload>(BUS_KVM_MOUSE_CAPTURED);
    ASSERT_TRUE(captured);
    EXPECT_EQ(captured->address, kEmulatorAddress);
    EXPECT_EQ(captured->connectionId, kConnection);
}

TEST_F(KVMPanelInputTest, wheelRotationBecomesWholeNotchesTheRestKeptPerDirection)
{
    // Rotations finer than a notch, as a touchpad gives them and the
    // display's test extension cannot: the toolkit's wheel events handed
    // to the panel as the toolkit would.
    KVMViewer& viewer = open();
    enter(viewer, { 50, 50 });
    struct Turn {
        int rotation;
        wxMouseWheelAxis axis = wxMOUSE_WHEEL_VERTICAL;
    };
    struct Row {
        const char* name;
        std::vector<Turn> turns;
        std::vector<std::string> reports;
    };
    const Row rows[] = {
        { "a notch", { { 120 } }, { "abs b0 w1 d0" } },
        { "two notches at once", { { 240 } }, { "abs b0 w2 d0" } },
        { "thirds: a step once past half a notch", { { 40 }, { 40 }, { 40 } }, { "abs b0 w1 d0" } },
        { "turning back keeps the rest of each way", { { 40 }, { -40 }, { 40 } }, { "abs b0 w1 d0" } },
        { "the other axis keeps its own", { { 40 }, { 40, wxMOUSE_WHEEL_HORIZONTAL }, { 40 } },
            { "abs b0 w1 d0" } },
        { "toward the user", { { -60 }, { -60 } }, { "abs b0 w-1 d0" } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const Turn& turn : row.turns) {
            wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
            wheel.m_x = 50;
            wheel.m_y = 50;
            wheel.m_wheelRotation = turn.rotation;
            wheel.m_wheelDelta = 120;
            wheel.m_wheelAxis = turn.axis;
            viewer.panel()->ProcessWindowEvent(wheel);
        }
        EXPECT_EQ(take(row.reports.size()), row.reports);
        // Each row starts with nothing left over.
        parkPointer();
        enter(viewer, { 50, 50 });
    }
}

TEST_F(KVMPanelInputTest, relativeModeHidesThePointerAndBringsItBackToTheMiddle)
{
    KVMViewer& viewer = open(KVMInputTarget::kRelativeMouse);
    KVMPanel& panel = *viewer.panel();
    const wxSize size = panel.GetClientSize();
    const wxPoint middle(size.GetWidth() / 2, size.GetHeight() / 2);
    const wxPoint middleOnScreen = panel.ClientToScreen(middle);
    const auto pointerAt = [&](const wxPoint& where) {
        int x = -1;
        int y = -1;
        return displayPointer(x, y) && wxPoint(x, y) == where;
    };

    // Entering in the middle: the pointer is where the capture puts it.
    enter(viewer, middle);
    EXPECT_TRUE(panel.pointerHidden());
    EXPECT_TRUE(pumpUntil([] { return opaqueCursorPixels() == 0; })) << "the cursor over the panel is blank";
    EXPECT_TRUE(pumpUntil([&] { return pointerAt(middleOnScreen); })) << "the capture centres the pointer";
    EXPECT_EQ(wxWindow::FindFocus(), &panel);

    // A move that the panel reports, and whether the pointer is then back
    // in the middle.
    const auto moveRight = [&](int pixels, bool& centred) {
        const std::size_t before = emulator->requests().size();
        if (!simulator.MouseMove(middleOnScreen + wxPoint(pixels, 0))
            || !pumpUntil([&] { return emulator->requests().size() > before; }))
            return false;
        // The move back, if any, was asked for before the report went.
        pumpFor(kWarpSettles);
        centred = pointerAt(middleOnScreen);
        return true;
    };
    // The motions of the entry count too: on until the first move back.
    bool centred = false;
    for (int n = 1; n <= KVMPanel::kMotionsPerCentring && !centred; ++n)
        ASSERT_TRUE(moveRight(n, centred));
    ASSERT_TRUE(centred);
    pumpFor(kInputQuiet);
    taken = emulator->requests().size();

    // Twenty motions one pixel each to the right of the middle, where
    // relative motion starts: the twentieth puts the pointer back, and the
    // move back reports nothing.
    for (int n = 1; n <= KVMPanel::kMotionsPerCentring; ++n) {
        ASSERT_TRUE(moveRight(n, centred));
        EXPECT_EQ(centred, n == KVMPanel::kMotionsPerCentring) << n;
    }
    std::vector<Report> reports = takeReports(KVMPanel::kMotionsPerCentring);
    ASSERT_EQ(reports.size(), static_cast<std::size_t>(KVMPanel::kMotionsPerCentring));
    for (const Report& report : reports) {
        EXPECT_EQ(report.id, BUS_EMULATOR_RELATIVE_MOUSE_REPORT);
        EXPECT_EQ(report.payload.x, 1);
        EXPECT_EQ(report.payload.y, 0);
    }
    // The next motion is measured from the middle.
    ASSERT_TRUE(simulator.MouseMove(middleOnScreen + wxPoint(3, -2)));
    reports = takeReports(1);
    ASSERT_EQ(reports.size(), 1U);
    EXPECT_EQ(reports[0].payload.x, 3);
    EXPECT_EQ(reports[0].payload.y, -2);
}

TEST_F(KVMPanelInputTest, theReleaseCombinationGivesTheInputBackAndThePointerItsCursor)
{
    struct Row {
        const char* name;
        bool windowsKeys;
        std::function<bool()> press;
        std::vector<std::string> reports;
    };
    const Row rows[] = {
        { .name = "Ctrl then Alt",
            .windowsKeys = false,
            .press =
                [&] {
                    return keys({ { WXK_CONTROL, true }, { WXK_ALT, true } });
                },
            .reports = { "kb 01", "kb 00", "rel b0 w0 d0" } },
        { .name = "with the Windows keys: Ctrl, Alt, then Super",
            .windowsKeys = true,
            .press =
                [&] {
                    return keys({ { WXK_CONTROL, true }, { WXK_ALT, true } })
                        && sendDisplayKey(kSuperLeft, true);
                },
            .reports = { "kb 01", "kb 05", "kb 00", "rel b0 w0 d0" } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        application.set("/KVM/RelativeHotKeysWithWindows", row.windowsKeys ? "1" : "0");
        KVMViewer& viewer = open(KVMInputTarget::kRelativeMouse);
        KVMPanel& panel = *viewer.panel();
        enter(viewer, { 60, 60 });
        ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == &panel; }));
        BusSpy spy({ BUS_KVM_MOUSE_RELEASED });

        ASSERT_TRUE(row.press());
        const std::vector<Report> reports = takeReports(row.reports.size());
        EXPECT_EQ(describeAll(reports), row.reports);
        if (!reports.empty()) {
            EXPECT_EQ(reports.back().payload.x, 0) << "letting go moves nothing";
            EXPECT_EQ(reports.back().payload.y, 0);
        }
        EXPECT_EQ(spy.count(BUS_KVM_MOUSE_RELEASED), 1U);
        EXPECT_FALSE(panel.inputCaptured());
        EXPECT_FALSE(panel.pointerHidden());
        EXPECT_TRUE(pumpUntil([] { return opaqueCursorPixels() > 0; })) << "the cursor is back";

        // The keys let go now are not the target's; the wheel over the
        // panel still is.
        ASSERT_TRUE(keys({ { WXK_ALT, false }, { WXK_CONTROL, false } }));
        if (row.windowsKeys) {
            ASSERT_TRUE(sendDisplayKey(kSuperLeft, false));
        }
        ASSERT_TRUE(turnDisplayWheel(1));
        EXPECT_EQ(take(1), std::vector<std::string> { "rel b0 w1 d0" });
        close(viewer);
    }
}

TEST_F(KVMPanelInputTest, givingTheInputBackLetsGoOfEveryKeyAndButtonOnTheTarget)
{
    const DisplayKeyRepeat noRepeat;
    enum class Away { Leave, Close, FocusElsewhere };
    struct Row {
        const char* name;
        Away away;
    };
    const Row rows[] = {
        { "leaving the panel", Away::Leave },
        { "closing the viewer", Away::Close },
        // Within the viewer, so that it stays active: only the panel hears it.
        { "the focus moving to another control of the viewer", Away::FocusElsewhere },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KVMViewer& viewer = open();
        // Away from the panel in the frame's corner, shown, able to take
        // the focus.
        auto* other = new wxButton(&viewer, wxID_ANY, "x", wxPoint(0, 0), wxSize(24, 24));
        other->Raise();
        enter(viewer, { 70, 70 });
        focusPanel(viewer);
        ASSERT_TRUE(simulator.KeyDown('a'));
        ASSERT_TRUE(simulator.MouseDown());
        std::vector<Report> reports = takeReports(2);
        ASSERT_EQ(reports.size(), 2U);
        EXPECT_EQ(describe(reports[0]), "kb 00 04");
        EXPECT_EQ(describe(reports[1]), "abs b1 w0 d0");
        const std::int16_t x = reports[1].payload.x;
        const std::int16_t y = reports[1].payload.y;

        switch (row.away) {
        case Away::Leave:
            parkPointer();
            break;
        case Away::Close:
            close(viewer);
            break;
        case Away::FocusElsewhere:
            other->SetFocus();
            ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == other; }));
            break;
        }
        reports = takeReports(2);
        ASSERT_EQ(reports.size(), 2U);
        EXPECT_EQ(describe(reports[0]), "kb 00");
        EXPECT_EQ(describe(reports[1]), "abs b0 w0 d0");
        EXPECT_EQ(reports[1].payload.x, x) << "letting go moves nothing";
        EXPECT_EQ(reports[1].payload.y, y);
        ASSERT_TRUE(simulator.KeyUp('a'));
        ASSERT_TRUE(simulator.MouseUp());
        pumpFor(kInputQuiet);
        if (row.away == Away::Close)
            continue;

        // Nothing was held over: the next key goes alone.
        EXPECT_TRUE(takeReports(0).empty());
        enter(viewer, { 90, 70 });
        focusPanel(viewer);
        ASSERT_TRUE(keys({ { 'b', true }, { 'b', false } }));
        EXPECT_EQ(take(2), (std::vector<std::string> { "kb 00 05", "kb 00" }));
        close(viewer);
    }
}

TEST_F(KVMPanelInputTest, theHotKeyHandlersAnswerOnlyWhileTheInputIsHeld)
{
    KVMViewer& viewer = open();
    // Bound before the panel's: it sees what the panel passes on.
    BusSpy before({ BUS_KVM_CTRL_ALT_DEL_HOTKEY, BUS_KVM_NOOP_A, BUS_KVM_NOOP_B });
    const auto postAll = [] {
        for (const BusEventId id : { BUS_KVM_CTRL_ALT_DEL_HOTKEY, BUS_KVM_NOOP_A, BUS_KVM_NOOP_B })
            Bus::post(id);
    };

    enter(viewer, { 50, 50 });
    postAll();
    EXPECT_EQ(take(2), (std::vector<std::string> { "kb 05 4C", "kb 00" }))
        << "Ctrl-Alt-Del through the viewer";
    EXPECT_TRUE(before.seen().empty()) << "none is passed on";

    parkPointer();
    takeReports(2);
    postAll();
    EXPECT_TRUE(pumpUntil([&] { return before.seen().size() == 3; }));
    EXPECT_TRUE(take(0).empty());
}

TEST_F(KVMPanelInputTest, aViewerOpenedWithThePointerInsideItsPanelCapturesAtOnce)
{
    struct Row {
        const char* name;
        bool pointerAtTheMiddle;
    };
    for (const Row& row : { Row { "the pointer over the panel", true }, Row { "the pointer away", false } }) {
        SCOPED_TRACE(row.name);
        // The viewer covers the middle of the screen, centred or placed
        // from the top left by the window manager.
        const wxSize screen = wxGetDisplaySize();
        if (row.pointerAtTheMiddle)
            ASSERT_TRUE(simulator.MouseMove(screen.GetWidth() / 2, screen.GetHeight() / 2));
        else
            parkPointer();
        pumpFor(kInputQuiet);
        BusSpy spy({ BUS_KVM_MOUSE_CAPTURED, BUS_KVM_MOUSE_RELEASED });
        KVMViewer& viewer = open(KVMInputTarget::kAbsoluteMouse, true);
        if (row.pointerAtTheMiddle) {
            EXPECT_TRUE(pumpUntil([&] { return viewer.panel()->inputCaptured(); }));
        }
        // The window manager may take the pointer for a moment while it
        // shows the viewer, which gives the input back until it lets go;
        // a capture never comes twice without a release between.
        pumpFor(kInputQuiet);
        EXPECT_EQ(viewer.panel()->inputCaptured(), row.pointerAtTheMiddle);
        EXPECT_EQ(spy.count(BUS_KVM_MOUSE_CAPTURED),
            spy.count(BUS_KVM_MOUSE_RELEASED) + (row.pointerAtTheMiddle ? 1U : 0U));
        EXPECT_EQ(viewer.mouseCaptured(), row.pointerAtTheMiddle);
        close(viewer);
    }
}

TEST_F(KVMPanelInputTest, keysAndClicksReachTheRealDongleAsReportFrames)
{
    const DisplayKeyRepeat noRepeat;
    KVMViewer& viewer = open();
    enter(viewer, { 50, 50 });
    focusPanel(viewer);

    DonglePeer peer;
    OsDeviceBoundEventPayload device = emulator->device();
    device.address = kEmulatorAddress + 1;
    device.comPortName = wxString::FromUTF8(peer.path());
    EmulatorDongle dongle(device, application);
    ASSERT_TRUE(dongle.isOpen());
    viewer.setEmulatorDevice(device);
    // The dongle's side of a live link: its state now and then, awake. A
    // line silent for a few seconds would count as lost and start again,
    // which a loaded machine can take that long to come to.
    auto lastStateReport = std::chrono::steady_clock::time_point {};
    const auto framesOf = [&](int id) {
        if (std::chrono::steady_clock::now() - lastStateReport >= kStateReportInterval) {
            peer.step("send " + std::to_string(MIN_ID_STATE_REPORT) + " 0c");
            lastStateReport = std::chrono::steady_clock::now();
        }
        std::vector<std::string> out;
        const std::string prefix = std::to_string(id) + ":";
        for (const std::string& frame : peer.frames()) {
            if (frame.rfind(prefix, 0) == 0)
                out.push_back(frame.substr(prefix.size()));
        }
        // The link's opening and the dongle's first state taking reports
        // each give the dongle nothing held, before the input.
        while (id == MIN_ID_KEYBOARD_REPORT && !out.empty() && out.front() == "0100000000000000")
            out.erase(out.begin());
        return out;
    };
    // The first state, and the nothing held it brings, before any input:
    // else that resend may land among the input's frames.
    peer.step("send " + std::to_string(MIN_ID_STATE_REPORT) + " 0c");
    lastStateReport = std::chrono::steady_clock::now();
    ASSERT_TRUE(pumpUntil([&] {
        return dongle.state() == 0x0C && peer.framesWithId(MIN_ID_KEYBOARD_REPORT) >= 2;
    })) << peer.output();

    ASSERT_TRUE(keys({ { WXK_SHIFT, true }, { 'a', true }, { 'a', false }, { WXK_SHIFT, false } }));
    // Report 1 of the keyboard: the modifier byte, then the six usages.
    const std::vector<std::string> keyboard { "0102000000000000", "0102040000000000", "0102000000000000",
        "0100000000000000" };
    ASSERT_TRUE(pumpUntil([&] { return framesOf(MIN_ID_KEYBOARD_REPORT).size() == keyboard.size(); }))
        << peer.output();
    EXPECT_EQ(framesOf(MIN_ID_KEYBOARD_REPORT), keyboard);

    // Report 3 of the mouse: its buttons after the report id.
    const std::size_t before = framesOf(MIN_ID_ABSOLUTE_MOUSE_REPORT).size();
    ASSERT_TRUE(simulator.MouseClick());
    ASSERT_TRUE(pumpUntil([&] { return framesOf(MIN_ID_ABSOLUTE_MOUSE_REPORT).size() >= before + 2; }))
        << peer.output();
    const std::vector<std::string> mouse = framesOf(MIN_ID_ABSOLUTE_MOUSE_REPORT);
    EXPECT_EQ(mouse[mouse.size() - 2].substr(0, 4), "0301");
    EXPECT_EQ(mouse.back().substr(0, 4), "0300");
}

} // namespace
