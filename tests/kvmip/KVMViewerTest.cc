// The KVM viewer window on a virtual display, its panel streaming a
// synthetic capture device: the title, the saved geometry, the requests
// that name one viewer's capture device, the aspect-ratio lock, always on
// top, activation and close.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/display.h>
#include <wx/file.h>
#include <wx/filedlg.h>
#include <wx/filefn.h> // for wxFileExists
#include <wx/fs_mem.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/textdlg.h>
#include <wx/timer.h>
#include <wx/toolbar.h>
#include <wx/uiaction.h>
#include <wx/utils.h> // for wxGetMousePosition

#include "Bus.h"
#include "BusSpy.h"
#include "CaptureDeviceCenter.h"
#include "CaptureFormatList.h"
#include "CaptureKit.h"
#include "ConnectionEvent.h"
#include "DeviceEvent.h"
#include "DisplayNicknameChangeDialogPayload.h"
#include "FakeApplication.h"
#include "GuiLoopTest.h"
#include "KVMIP.h"
#include "KVMIPSetResolutionPayload.h"
#include "KVMIPTakeScreenshotEventPayload.h"
#include "KVMPanel.h"
#include "KVMViewer.h"
#include "KVMViewerFixture.h"
#include "KvmDoubles.h"
#include "Language.h"
#include "LocalApplication.h"
#include "ModalAnswerer.h"
#include "ModalDialogRun.h"
#include "NativePopupMenu.h"
#include "QualifiedAddressPayload.h"
#include "SyntheticCaptureBackend.h"
#include "TempDir.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kViewerConnection = KVMViewerFixture::kConnection;
constexpr std::uint32_t kViewerAddress = KVMViewerFixture::kAddress;
// Loop time granted where a request must have no effect.
constexpr auto kViewerQuietSpell = KVMViewerFixture::kQuietSpell;

class KVMViewerTest : public KVMViewerFixture { };

// The title is put together from three parts: the target's name, the mouse text and the emulator's
// state, in that order. The mouse text needs mode 1 and a captured mouse at once: with state 0x0C
// either of them alone leaves the plain "Rack 7". Language is a column because the state texts are
// translated.
TEST_F(KVMViewerTest, theTitleTellsTheTargetItsMouseAndItsEmulatorsState)
{
    struct Row {
        std::uint8_t state;
        std::int32_t mode;
        bool captured;
        const char* language;
        std::string title;
    };
    const std::string relative = " (Relative mouse - CTRL+ALT to release)";
    const Row rows[] = {
        { 0x20, 0, false, "EN", "Rack 7" },
        { 0x80, 0, false, "EN", "Rack 7 - The Quorvane Emulator has disconnected..." },
        { 0x40, 0, false, "EN", "Rack 7 Lost contact with the Quorvane Emulator..." },
        { 0x0C, 0, false, "EN", "Rack 7" },
        { 0x1C, 0, false, "EN", "Rack 7 Sleeping (move the mouse to wake up...)" },
        { 0x24, 0, false, "EN", "Rack 7 Sleeping (move the mouse to wake up...)" },
        { 0x0C, 1, true, "EN", "Rack 7" + relative },
        { 0x1C, 1, true, "EN", "Rack 7" + relative + " Sleeping (move the mouse to wake up...)" },
        { 0x0C, 0, true, "EN", "Rack 7" },
        { 0x0C, 1, false, "EN", "Rack 7" },
        { 0x40, 0, false, "ZH-CN", "Rack 7 与键鼠同步器失去连接..." },
        { 0x1C, 0, false, "ZH-CN", "Rack 7 休眠中...（移动鼠标即可唤醒）" },
    };
    KVMViewer* viewer = openViewer(captureDevice(kViewerAddress, { rgb(320, 200, 30) }));
    viewer->setTargetName("Rack 7");
    for (const Row& row : rows) {
        SCOPED_TRACE(wxString::Format(
            "0x%02X mode %d captured %d %s", row.state, row.mode, row.captured, row.language));
        setCurrentLanguage(row.language);
        viewer->setDongleState(row.state);
        viewer->setMouseMode(row.mode);
        viewer->setMouseCaptured(row.captured);
        // The setters store values; this request brings them into the title. It travels over the
        // bus, so the result shows after the loop has run.
        viewer->postTitleUpdate();
        // Compared as UTF-8, the form in which the table holds its Chinese texts.
        EXPECT_TRUE(pumpUntil([&] { return viewer->GetTitle().utf8_string() == row.title; }))
            << viewer->GetTitle().utf8_string();
    }

    // A change of the mouse mode alone, or a request for another device,
    // leaves the title.
    setCurrentLanguage("EN");
    viewer->setDongleState(0x0C);
    viewer->setMouseMode(0);
    viewer->setMouseCaptured(true);
    viewer->postTitleUpdate();
    ASSERT_TRUE(pumpUntil([&] { return viewer->GetTitle() == "Rack 7"; }));
    // Mode 1 with a captured mouse would add the mouse text if something refreshed the title now.
    viewer->setMouseMode(1);
    OsDeviceBoundEventPayload other = viewer->captureDevice();
    // Same connection, next address: a device that this viewer does not show.
    other.address += 1;
    postFor(BUS_KVM_UPDATE_TITLE, other);
    pumpFor(kViewerQuietSpell);
    EXPECT_EQ(viewer->GetTitle(), "Rack 7");
    // The release keys name the Super key when the hot keys take it.
    application.set("/KVM/RelativeHotKeysWithWindows", "1");
    viewer->postTitleUpdate();
    EXPECT_TRUE(pumpUntil([&] {
        return viewer->GetTitle() == "Rack 7 (Relative mouse - CTRL+ALT+Super to release)";
    })) << viewer->GetTitle();
}

// Checks the input state directly after construction. A viewer that waited for an enter event
// would fail, because such an event needs a turn of the loop.
TEST_F(KVMViewerTest, aViewerOpenedUnderThePointerHoldsTheInputBeforeAnyEvent)
{
    // Without a window manager the viewer shows at once, centred on the
    // screen, over the pointer put in the middle.
    const wxSize screen = wxGetDisplaySize();
    const wxPoint middle(screen.GetWidth() / 2, screen.GetHeight() / 2);
    wxUIActionSimulator simulator;
    ASSERT_TRUE(simulator.MouseMove(middle));
    // The simulated move reaches the display server first; the viewer must not open until the
    // pointer is really in the middle.
    ASSERT_TRUE(pumpUntil([&] { return wxGetMousePosition() == middle; }));
    KVMViewer* viewer = openViewer(captureDevice(kViewerAddress, { rgb(640, 480, 30) }));
    EXPECT_TRUE(viewer->panel()->inputCaptured()) << "before the loop ran, so before any entering";
}

// A saved position is used if both coordinates are above 0 and it lies on a display. Otherwise the
// viewer is centred, though with its saved size. The rows share one device and thus one set of
// keys, so each row writes or removes the keys before it opens its viewer.
TEST_F(KVMViewerTest, theSavedGeometryPlacesTheViewerOrCentresIt)
{
    struct Row {
        const char* name;
        // Both coordinates negative stands for nothing saved. (-5, 40) is still written, because
        // one of the two is not negative, and it tests a refused position.
        long x;
        long y;
        bool placed;
    };
    const wxRect screen = wxDisplay(0U).GetGeometry();
    const Row rows[] = {
        { "at (0, 100)", 0, 100, false },
        { "at (100, 0)", 100, 0, false },
        { "at (-5, 40)", -5, 40, false },
        { "off every display", screen.GetWidth() + 500, screen.GetHeight() + 500, false },
        { "at (200, 150)", 200, 150, true },
        { "nothing saved", -1, -1, false },
    };
    const OsDeviceBoundEventPayload device = captureDevice(kViewerAddress, { rgb(320, 200, 30) });
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.x >= 0 || row.y >= 0) {
            application.set("/KVM/FrameX.CAP0001", wxString::Format("%ld", row.x));
            application.set("/KVM/FrameY.CAP0001", wxString::Format("%ld", row.y));
            application.set("/KVM/FrameWidth.CAP0001", "640");
            application.set("/KVM/FrameHeight.CAP0001", "480");
        } else {
            // Closing the previous row's viewer wrote these keys again, so the row with nothing
            // saved has to remove them.
            for (const char* key : { "/KVM/FrameX.CAP0001", "/KVM/FrameY.CAP0001", "/KVM/FrameWidth.CAP0001",
                     "/KVM/FrameHeight.CAP0001" })
                application.remove(key);
        }
        KVMViewer* viewer = openViewer(device);
        // Rows with keys expect the stored size even where their position is refused; without keys
        // the default is 800 by 600.
        const wxSize size = row.x >= 0 || row.y >= 0 ? wxSize(640, 480) : wxSize(800, 600);
        EXPECT_EQ(viewer->GetSize(), size);
        // Centring halves the space left over: on a display of 1280 by 1024 a viewer of 640 by 480
        // would stand at (320, 272).
        const wxPoint expected = row.placed
            ? wxPoint(static_cast<int>(row.x), static_cast<int>(row.y))
            : wxPoint((screen.GetWidth() - size.x) / 2, (screen.GetHeight() - size.y) / 2);
        EXPECT_EQ(viewer->GetPosition(), expected);

        // Each size is written; the close writes the position.
        viewer->SetSize(700, 500);
        EXPECT_TRUE(
            pumpUntil([&] { return application.configReadLong("/KVM/FrameWidth.CAP0001", 0) == 700; }));
        // Read without another wait: the height has to be stored by the time the width is seen.
        EXPECT_EQ(application.configReadLong("/KVM/FrameHeight.CAP0001", 0), 500);
        viewer->Move(30, 40);
        viewer->Close();
        // The viewer has been closed by the test itself, so it is taken off the fixture's list.
        viewers.clear();
        // No loop runs between the close and this read, so the position has to be written while
        // the close is handled.
        EXPECT_EQ(application.configReadLong("/KVM/FrameX.CAP0001", 0), 30);
        EXPECT_EQ(application.configReadLong("/KVM/FrameY.CAP0001", 0), 40);
        // Idle time for the frame's deletion, before the next row opens a viewer on the same
        // device.
        pumpFor(10ms);
    }

    // A serial holding "/" and ".." writes inside "/KVM".
    KVMViewer* odd = openViewer(captureDevice(kViewerAddress + 1, { rgb(320, 200, 30) }, "../x/y"));
    odd->SetSize(650, 450);
    ASSERT_TRUE(pumpUntil([&] { return application.size() > 0; }));
    odd->Close();
    viewers.clear();
    for (const wxString& key : application.keys()) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(key.StartsWith("/KVM/"));
        // The prefix "/KVM/" is 5 characters long. No slash may follow it, so the whole serial
        // stays within one key name.
        EXPECT_EQ(key.Mid(5).Find('/'), wxNOT_FOUND);
    }
}

// Requests are broadcast on the bus, and a viewer has to pick out its own by connection and
// address.
TEST_F(KVMViewerTest, aRequestNamingOneViewerChangesThatOneOnlyAndEveryBinderSeesIt)
{
    BusSpy spy({ BUS_KVM_LOCK_ASPECT_RATIO, BUS_KVM_SETTINGS_SAVED });
    KVMViewer* first = openViewer(captureDevice(kViewerAddress, { rgb(320, 200, 30) }));
    // Same connection and the next address, so the address alone tells the two viewers apart.
    KVMViewer* second = openViewer(captureDevice(kViewerAddress + 1, { rgb(320, 200, 30) }));
    postFor(BUS_KVM_LOCK_ASPECT_RATIO, second->captureDevice());
    ASSERT_TRUE(pumpUntil([&] { return second->lockAspectRatio(); }));
    // The second viewer has acted by now; this gives the first one time to act wrongly as well.
    pumpFor(kViewerQuietSpell);
    EXPECT_FALSE(first->lockAspectRatio());
    // The handling viewer must not swallow the message: the spy is another listener on the same
    // bus and still gets it.
    EXPECT_EQ(spy.count(BUS_KVM_LOCK_ASPECT_RATIO), 1U);
    // One viewer changed, so one save is announced; a second would mean that the other had acted
    // too.
    EXPECT_EQ(spy.count(BUS_KVM_SETTINGS_SAVED), 1U);
}

// Follows the lock from the request to the stored setting and the panel's shape, then back again.
// The shape comes from the format in use, here 16 to 9, and not from the frame's size.
TEST_F(KVMViewerTest, theAspectLockKeepsTheActiveFormatsShapeAndTheUnlockFillsTheFrame)
{
    BusSpy spy({ BUS_KVM_SETTINGS_SAVED });
    // The default of these formats is 1280x720 at 30.
    KVMViewer* viewer = openViewer(captureDevice(kViewerAddress, { rgb(1280, 720, 60) }));
    // Made of the server's serial and the device's, so the lock is remembered for this target.
    const wxString key = "/KVM/LockAspectRatio.RACK-0001.CAP0001";
    postFor(BUS_KVM_LOCK_ASPECT_RATIO, viewer->captureDevice());
    ASSERT_TRUE(pumpUntil([&] { return viewer->lockAspectRatio(); }));
    // Read with no further wait: the setting has to be stored by the time the viewer reports the
    // lock.
    EXPECT_EQ(application.configReadString(key, ""), "1");
    ASSERT_TRUE(pumpUntil([&] { return spy.count(BUS_KVM_SETTINGS_SAVED) == 1; }));
    const auto shape = [&] {
        const wxSize size = viewer->panel()->GetClientSize();
        // A panel that has not been laid out yet may have no height. It counts as shape 0, which
        // fits no expectation, and the wait goes on.
        return size.y > 0 ? static_cast<double>(size.x) / size.y : 0.0;
    };
    // The first two frames are narrower than 16 to 9 (about 1.29 and 0.86), so the width limits
    // the picture. The last one, at 2.5, is wider, so the height does.
    for (const wxSize frame : { wxSize(900, 700), wxSize(600, 700), wxSize(1000, 400) }) {
        SCOPED_TRACE(frame.x);
        viewer->SetSize(frame);
        // Whole pixels can't hit the ratio exactly: 900 by 506 gives 1.779 against 1.778. The
        // tolerance of 0.02 leaves room for that.
        EXPECT_TRUE(pumpUntil([&] { return std::abs(shape() - 16.0 / 9.0) < 0.02; })) << shape();
    }

    postFor(BUS_KVM_UNLOCK_ASPECT_RATIO, viewer->captureDevice());
    ASSERT_TRUE(pumpUntil([&] { return !viewer->lockAspectRatio(); }));
    // Unlocking stores "0" and does not remove the key.
    EXPECT_EQ(application.configReadString(key, ""), "0");
    // Without the lock the panel takes up the frame's whole client area again.
    EXPECT_TRUE(pumpUntil([&] { return viewer->panel()->GetClientSize() == viewer->GetClientSize(); }));
    EXPECT_TRUE(pumpUntil([&] { return spy.count(BUS_KVM_SETTINGS_SAVED) == 2; }));
}

TEST_F(KVMViewerTest, alwaysOnTopTogglesTheStyleWithoutStoringItAndActivationPostsTheFrame)
{
    BusSpy spy({ BUS_KVM_SETTINGS_SAVED, BUS_SET_ACTIVATION_WINDOW });
    KVMViewer* viewer = openViewer(captureDevice(kViewerAddress, { rgb(320, 200, 30) }));
    // Counted after the viewer has opened, so keys written while opening don't disturb the
    // comparison at the end.
    const std::size_t keys = application.size();
    postFor(BUS_KVM_TOGGLE_ALWAYS_ON_TOP, viewer->captureDevice());
    // Waits for the style before asking again: the same request switches it on and off, and the
    // two steps have to be seen one by one.
    ASSERT_TRUE(pumpUntil([&] { return (viewer->GetWindowStyleFlag() & wxSTAY_ON_TOP) != 0; }));
    postFor(BUS_KVM_TOGGLE_ALWAYS_ON_TOP, viewer->captureDevice());
    ASSERT_TRUE(pumpUntil([&] { return (viewer->GetWindowStyleFlag() & wxSTAY_ON_TOP) == 0; }));
    // The change is announced for both toggles although nothing goes into the settings.
    EXPECT_TRUE(pumpUntil([&] { return spy.count(BUS_KVM_SETTINGS_SAVED) == 2; }));
    EXPECT_EQ(application.size(), keys) << "always on top is not stored";

    for (const bool active : { true, false }) {
        // Made by hand and sent straight to the viewer, so the result does not depend on a window
        // manager's handling of focus.
        wxActivateEvent activation(wxEVT_ACTIVATE, active, viewer->GetId());
        activation.SetEventObject(viewer);
        viewer->ProcessWindowEvent(activation);
    }
    // At least two, since the window may also be activated for real while the test runs.
    ASSERT_TRUE(pumpUntil([&] { return spy.count(BUS_SET_ACTIVATION_WINDOW) >= 2; }));
    // The message carries the window itself as its object.
    EXPECT_EQ(spy.seen().back().object, viewer);
}

TEST_F(KVMViewerTest, closingStopsTheStreamAndNoRequestReachesTheViewerAfterwards)
{
    KVMViewer* viewer = openViewer(captureDevice(kViewerAddress, { rgb(320, 200, 30) }));
    // Copied while the viewer exists, because the requests at the end are sent after it has gone.
    const OsDeviceBoundEventPayload device = viewer->captureDevice();
    // Makes sure that a stream is running, so the close has something to stop.
    ASSERT_GE(viewer->panel()->streamId(), 0);
    viewer->Close();
    viewers.clear();
    // The backend's own record proves that the stream was closed, which the vanished window alone
    // would not.
    EXPECT_TRUE(pumpUntil([&] {
        const auto records = SyntheticCaptureBackend::instance()->records();
        return std::any_of(records.begin(), records.end(),
            [](const auto& record) { return record.kind == SyntheticCaptureBackend::Record::Kind::Closed; });
    }));
    EXPECT_TRUE(pumpUntil([&] {
        // The pointer is compared with the toolkit's window list and not followed, so this is
        // valid after the deletion.
        return std::find(wxTopLevelWindows.begin(), wxTopLevelWindows.end(), viewer)
            == wxTopLevelWindows.end();
    }));
    // Requests for the device find no viewer.
    for (const BusEventId id : { BUS_KVM_UPDATE_TITLE, BUS_KVM_LOCK_ASPECT_RATIO, BUS_KVM_UNLOCK_ASPECT_RATIO,
             BUS_KVM_TOGGLE_ALWAYS_ON_TOP, BUS_KVM_SETTINGS_SAVED })
        postFor(id, device);
    // Nothing is left to compare: the test holds if the loop delivers the requests without
    // touching the deleted window.
    pumpFor(kViewerQuietSpell);
}

// A closed viewer waiting to go, at once or once a message box over it has
// gone: a format switch and a screenshot asked for its capture device do
// nothing. Before, its panel's handlers still acted: the switch opened the
// stream again in the closed frame, and the screenshot was saved.
TEST_F(KVMViewerTest, aClosedViewerNeitherOpensItsStreamAgainNorSavesAScreenshot)
{
    struct Row {
        const char* name;
        // A message box of the viewer's is up while it closes: the frame
        // hides and waits for the box.
        bool underABox = false;
    };
    const Row rows[] = {
        { .name = "going once the loop is idle" },
        { .name = "waiting for a message box over it", .underABox = true },
    };
    const TempDir files;
    // Counts up with each row, so a row gets a device and a picture file of its own.
    std::uint32_t address = kViewerAddress;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Two formats, so the switch asked for below has another one to go to.
        KVMViewer* viewer = openViewer(captureDevice(address, { rgb(320, 200, 30), rgb(256, 160, 30) }));
        // The test closes this viewer itself and from here on follows it by its pointer.
        viewers.clear();
        const OsDeviceBoundEventPayload device = viewer->captureDevice();
        ASSERT_GE(viewer->panel()->streamId(), 0);
        // Looks the pointer up in the toolkit's list without following it, so it can be called
        // before and after the deletion. A hidden frame that waits for its dialog still counts as
        // open.
        const auto viewerOpen = [&] {
            return std::find(wxTopLevelWindows.begin(), wxTopLevelWindows.end(), viewer)
                != wxTopLevelWindows.end();
        };
        // Counts the openings of this row's device, told by its port name. The records of the
        // earlier row's device stay out of the count.
        const auto streamsOpened = [&] {
            const auto records = SyntheticCaptureBackend::instance()->records();
            return std::count_if(records.begin(), records.end(), [&](const auto& record) {
                return record.kind == SyntheticCaptureBackend::Record::Kind::OpenStarted
                    && record.deviceId == device.comPortName.utf8_string();
            });
        };
        // The viewer has opened its stream by now. A later count above this one means that it was
        // opened again.
        const auto openedBefore = streamsOpened();
        const std::string path = (files / ("shot-" + std::to_string(address++) + ".png")).string();
        const auto closeAndAsk = [&] {
            // The requests are posted right after the close, before the loop can delete the frame.
            // They therefore meet a viewer that is closed but still there.
            viewer->Close();
            KVMIPSetResolutionPayload resolution;
            resolution.connectionId = device.connectionId;
            resolution.address = device.address;
            resolution.format = CaptureFormatList::pack(1, 30);
            Bus::post(BUS_KVM_SET_RESOLUTION, resolution);
            KVMIPTakeScreenshotEventPayload screenshot;
            screenshot.connectionId = device.connectionId;
            screenshot.address = device.address;
            screenshot.fileName = wxString::FromUTF8(path);
            Bus::post(BUS_KVM_CAPTURE_SCREENSHOT, screenshot);
            pumpFor(kViewerQuietSpell);
        };
        // Both ways use the same steps, but with a box they run inside the box's own loop, while
        // the frame is that dialog's parent.
        if (row.underABox) {
            ModalDialogRun run([&](wxDialog&) {
                closeAndAsk();
                // The frame has to outlast the box, which still refers to it as its parent.
                EXPECT_TRUE(viewerOpen()) << "the viewer went under the box";
            });
            {
                // The inner braces destroy the box before the test goes on, so nothing holds the
                // viewer back when its going is awaited.
                wxMessageDialog box(viewer, "A message over the viewer.", "Message", wxOK);
                static_cast<void>(box.ShowModal());
            }
            // Without this check the test could pass although the steps inside the box had never
            // run.
            ASSERT_TRUE(run.finished());
        } else {
            closeAndAsk();
        }
        ASSERT_TRUE(pumpUntil([&] { return !viewerOpen(); }));
        pumpFor(kViewerQuietSpell);
        // Checked after another quiet spell, so a switch or a picture that came late would still
        // be noticed.
        EXPECT_EQ(streamsOpened(), openedBefore);
        EXPECT_FALSE(wxFileExists(path));
    }
}

// --- the options menu and its commands ---------------------------------------------

// A menu's entries, one line each: label, kind, tick and enable; a
// submenu's entries follow it indented.
void describeMenu(const wxMenu& menu, std::vector<std::string>& lines, const std::string& indent = "")
{
    // Goes through the entries in menu order and calls itself for submenus, two spaces deeper at
    // each level. The lines are appended to the caller's list, so one comparison covers order,
    // nesting, ticks and enabled state.
    for (const wxMenuItem* item : menu.GetMenuItems()) {
        // The toolkit's own title line of a titled submenu, and its rule.
        if (item->GetId() < 0)
            continue;
        // The label text comes without mnemonics and shortcut keys, so the expected lines hold
        // what the user reads.
        std::string line
            = indent + std::to_string(item->GetId()) + " " + item->GetItemLabelText().utf8_string();
        // A submenu is asked for first and gets no tick mark: "10104 Mouse Mode [submenu]" rather
        // than "[ ]".
        if (item->IsSubMenu())
            line += " [submenu]";
        else if (item->IsCheckable())
            line += item->IsChecked() ? " [x]" : " [ ]";
        if (!item->IsEnabled())
            line += " (disabled)";
        // Added before the descent, so a submenu's title stands above its entries.
        lines.push_back(line);
        if (item->IsSubMenu())
            describeMenu(*item->GetSubMenu(), lines, indent + "  ");
    }
}

// A bind record with a serial made from the address: address 30 would give "DONGLE30". Different
// addresses thus give records that differ in two fields.
OsDeviceBoundEventPayload donglePayload(std::uint32_t address, std::uint16_t product)
{
    OsDeviceBoundEventPayload dongle;
    dongle.connectionId = kViewerConnection;
    dongle.address = address;
    dongle.idVendor = KVMIP::kVendor;
    dongle.idProduct = product;
    dongle.deviceSerial = "DONGLE" + std::to_string(address);
    return dongle;
}

// Builds the menu for several sets of dongles and settings and compares it as text. The five
// entries of the capture device are there in all the rows; an emulator adds the key, awake and
// mouse entries, and an ATX dongle adds its submenu.
TEST_F(KVMViewerTest, theOptionsMenuHoldsWhatTheTargetHasWithItsTicks)
{
    struct Row {
        const char* name;
        bool emulator;
        bool atx;
        bool alwaysRelative;
        bool lock;
        bool keepAwake;
        std::int32_t mouseMode;
        bool onTop;
        const char* language;
        std::vector<std::string> lines;
    };
    const std::vector<std::string> firstFive { "10100 Resolution...", "10120 Lock Aspect Ratio [ ]",
        "10121 Always On Top [ ]", "10111 Rename...", "10102 Take Screenshot..." };
    // Returns the five common lines followed by those given. The copy keeps firstFive as it is for
    // the rows that use it later.
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> lines = firstFive;
        lines.insert(lines.end(), more.begin(), more.end());
        return lines;
    };
    const Row rows[] = {
        { "capture alone", false, false, false, false, false, 0, false, "EN", firstFive },
        { "emulator and ATX", true, true, false, false, false, 0, false, "EN",
            with({ "10112 Send Ctrl-Alt-Del", "10113 Keep Host Awake [ ]", "10104 Mouse Mode [submenu]",
                "  10105 Absolute [x]", "  10106 Relative [ ]", "10115 ATX [submenu]",
                "  10116 Short Press Reset Button", "  10117 Short Press Power Button",
                "  10118 Long Press Power Button" }) },
        { "always relative, locked, awake, relative, on top", true, false, true, true, true, 1, true, "EN",
            { "10100 Resolution...", "10120 Lock Aspect Ratio [x]", "10121 Always On Top [x]",
                "10111 Rename...", "10102 Take Screenshot...", "10112 Send Ctrl-Alt-Del",
                "10113 Keep Host Awake [x]", "10104 Mouse Mode [submenu]", "  10105 Absolute [ ] (disabled)",
                "  10106 Relative [x] (disabled)" } },
        { "in Chinese", true, false, false, false, false, 0, false, "ZH-CN",
            { "10100 视频设置", "10120 锁定宽高比 [ ]", "10121 总在最前 [ ]", "10111 重命名此被控端",
                "10102 截屏", "10112 Send Ctrl-Alt-Del", "10113 Keep Host Awake [ ]",
                "10104 Mouse Mode [submenu]", "  10105 Absolute [x]", "  10106 Relative [ ]" } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setCurrentLanguage(row.language);
        // Written for every row, "0" included, because the settings outlive a row. They have to be
        // there before the viewer is constructed below.
        application.set("/KVM/MouseAlwaysRelative", row.alwaysRelative ? "1" : "0");
        application.set("/KVM/LockAspectRatio.RACK-0001.CAP0001", row.lock ? "1" : "0");
        const OsDeviceBoundEventPayload capture = captureDevice(kViewerAddress, { rgb(320, 200, 30) });
        // Constructed here and not through openViewer(), because the row decides about the
        // emulator. An empty record stands for none.
        auto* viewer = new KVMViewer(&application, kvm.get(), 2, capture, {},
            row.emulator ? donglePayload(kViewerAddress + 10, KVMIP::kEmulatorDongle)
                         : OsDeviceBoundEventPayload());
        viewers.push_back(viewer);
        // The constructor takes no ATX record in this test; the dongle is handed over afterwards,
        // as with one that appears later.
        if (row.atx)
            viewer->setAtxDevice(donglePayload(kViewerAddress + 20, KVMIP::kATXDongle));
        // Set directly on the viewer, so the ticks can be tested without a dongle that answers.
        viewer->setKeepAwake(row.keepAwake);
        viewer->setMouseMode(row.mouseMode);
        // Added to the flags already there, since SetWindowStyleFlag() replaces the whole set.
        if (row.onTop)
            viewer->SetWindowStyleFlag(viewer->GetWindowStyleFlag() | wxSTAY_ON_TOP);
        std::vector<std::string> lines;
        describeMenu(*viewer->buildOptionsMenu(), lines);
        EXPECT_EQ(lines, row.lines);
        // The device streams in one viewer at a time.
        viewer->Close();
        viewers.clear();
        pumpFor(10ms);
    }
}

// Sends the menu commands to the viewer without a menu and checks which request follows and for
// which device. Picture, sound and window commands name the capture device, mouse and keyboard
// ones the emulator, and the power and reset ones the ATX dongle.
TEST_F(KVMViewerTest, eachCommandPostsItsRequestForTheDeviceItNames)
{
    // The three devices lie 10 addresses apart on one connection, so the address in a request
    // shows which one it names.
    const OsDeviceBoundEventPayload capture = captureDevice(kViewerAddress, { rgb(320, 200, 30) });
    const OsDeviceBoundEventPayload emulator = donglePayload(kViewerAddress + 10, KVMIP::kEmulatorDongle);
    const OsDeviceBoundEventPayload atx = donglePayload(kViewerAddress + 20, KVMIP::kATXDongle);
    auto* viewer = new KVMViewer(&application, kvm.get(), 2, capture, {}, emulator);
    viewers.push_back(viewer);
    viewer->setAtxDevice(atx);
    struct Row {
        int command;
        // Empty for the two submenu titles and for 10122, which must post nothing.
        std::optional<BusEventId> posted; // nothing when none
        std::uint32_t address;
    };
    const Row rows[] = {
        { 10100, BUS_KVM_SHOW_RESOLUTION_DIALOG, capture.address },
        { 10105, BUS_KVM_MOUSE_MODE_ABSOLUTE, emulator.address },
        { 10106, BUS_KVM_MOUSE_MODE_RELATIVE, emulator.address },
        { 10108, BUS_KVM_AUDIO_OFF, capture.address },
        { 10109, BUS_KVM_AUDIO_WHEN_ACTIVE, capture.address },
        { 10110, BUS_KVM_AUDIO_ALWAYS, capture.address },
        { 10111, BUS_DISPLAY_NICKNAME_CHANGE_DIALOG, capture.address },
        { 10112, BUS_KVM_SEND_CTRL_ALT_DEL, emulator.address },
        { 10113, BUS_KVM_TOGGLE_KEEP_AWAKE, emulator.address },
        { 10116, BUS_ATX_PRESS_RESET, atx.address },
        { 10117, BUS_ATX_PRESS_POWER_SHORT, atx.address },
        { 10118, BUS_ATX_PRESS_POWER_LONG, atx.address },
        { 10119, BUS_KVM_SHOW_STATISTICS, capture.address },
        { 10120, BUS_KVM_LOCK_ASPECT_RATIO, capture.address },
        { 10121, BUS_KVM_TOGGLE_ALWAYS_ON_TOP, capture.address },
        { 10104, std::nullopt, 0 },
        { 10115, std::nullopt, 0 },
        { 10122, std::nullopt, 0 },
    };
    // The screenshot and unlock requests are watched although no row expects them. Posted by
    // mistake, they would show up in the count.
    BusSpy spy({ BUS_KVM_SHOW_RESOLUTION_DIALOG, BUS_KVM_TAKE_SCREENSHOT, BUS_KVM_MOUSE_MODE_ABSOLUTE,
        BUS_KVM_MOUSE_MODE_RELATIVE, BUS_KVM_AUDIO_OFF, BUS_KVM_AUDIO_WHEN_ACTIVE, BUS_KVM_AUDIO_ALWAYS,
        BUS_DISPLAY_NICKNAME_CHANGE_DIALOG, BUS_KVM_SEND_CTRL_ALT_DEL, BUS_KVM_TOGGLE_KEEP_AWAKE,
        BUS_ATX_PRESS_RESET, BUS_ATX_PRESS_POWER_SHORT, BUS_ATX_PRESS_POWER_LONG, BUS_KVM_SHOW_STATISTICS,
        BUS_KVM_LOCK_ASPECT_RATIO, BUS_KVM_UNLOCK_ASPECT_RATIO, BUS_KVM_TOGGLE_ALWAYS_ON_TOP });
    // The settings request opens its dialog; the user leaves it at once.
    ModalAnswerer leave([](wxDialog&) { return static_cast<int>(wxID_CANCEL); });
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        // The spy is not cleared between rows, so a row is judged by what came on top of this
        // number.
        const std::size_t before = spy.seen().size();
        wxCommandEvent command(wxEVT_MENU, row.command);
        viewer->ProcessWindowEvent(command);
        // The command is handled at once, but its request reaches the spy through the loop.
        pumpFor(20ms);
        if (!row.posted) {
            EXPECT_EQ(spy.seen().size(), before);
            continue;
        }
        // Exactly one more: a command that posted its request twice would fail here.
        ASSERT_EQ(spy.seen().size(), before + 1);
        const BusSpy::Seen& posted = spy.seen().back();
        ASSERT_EQ(posted.id, *row.posted);
        // A rename carries a different payload from the other commands, since the dialog needs the
        // current name, a prompt and a parent window.
        if (posted.id == BUS_DISPLAY_NICKNAME_CHANGE_DIALOG) {
            ASSERT_TRUE(posted.payload.CheckType<DisplayNicknameChangeDialogPayload>());
            const auto request = posted.payload.As<DisplayNicknameChangeDialogPayload>();
            EXPECT_TRUE(request.currentName.StartsWith("unnamed_target_")) << request.currentName;
            // "unnamed_target_" has 15 characters, so the rest is the number in the made-up name
            // of a target without nickname.
            EXPECT_TRUE(request.currentName.Mid(15).IsNumber()) << request.currentName;
            EXPECT_EQ(request.prompt, kvm->translate("PLEASE_ENTER_TARGET_NICKNAME"));
            EXPECT_EQ(request.connectionId, capture.connectionId);
            EXPECT_EQ(request.address, capture.address);
            EXPECT_EQ(request.deviceSerial, capture.deviceSerial);
            EXPECT_FALSE(request.badSerial);
            // Makes the viewer the parent of the dialog that answers the request.
            EXPECT_EQ(request.window, viewer);
            continue;
        }
        // The payload's type is established before it is read as that type.
        ASSERT_TRUE(posted.payload.CheckType<QualifiedAddressPayload>());
        const auto request = posted.payload.As<QualifiedAddressPayload>();
        EXPECT_EQ(request.address, row.address);
        EXPECT_EQ(request.connectionId, kViewerConnection);
    }
}

// Takes the user's whole path: a click on the tool, the menu by keyboard, the save dialog and the
// picture on disk. The run with a cancelled dialog comes first and must leave no file and no
// capture request.
TEST_F(KVMViewerTest, theToolPopsTheMenuUpAndItsScreenshotIsSavedWhereTheDialogSays)
{
    const TempDir files;
    KVMViewer* viewer = openViewer(captureDevice(kViewerAddress, { rgb(320, 200, 30) }));
    // Waits until frames have been painted, so that there is a picture to save.
    ASSERT_TRUE(pumpUntil([&] { return viewer->panel()->paintStatistics().framesShown > 1; }));
    wxToolBar* toolbar = viewer->GetToolBar();
    ASSERT_NE(toolbar, nullptr);
    wxUIActionSimulator simulator;

    for (const bool confirm : { false, true }) {
        SCOPED_TRACE(confirm ? "confirmed" : "cancelled");
        const std::string path = (files / (confirm ? "shot.png" : "never.png")).string();
        // The toolkit's save dialog takes a path it is given only when the
        // file is there; the panel writes over it.
        if (confirm)
            wxFile().Create(path, true);
        std::string dialogName;
        ModalAnswerer answerer([&](wxDialog& dialog) {
            auto* picker = dynamic_cast<wxFileDialog*>(&dialog);
            if (picker == nullptr)
                return static_cast<int>(wxID_NONE);
            // Doubles as the sign that the dialog came up; the test waits below until it is no
            // longer empty.
            dialogName = picker->GetName().utf8_string();
            if (!confirm)
                return static_cast<int>(wxID_CANCEL);
            const wxString chosen = wxString::FromUTF8(path);
            picker->SetPath(chosen);
            // The toolkit's file chooser takes the path in once it has
            // read the folder.
            EXPECT_TRUE(pumpUntil([&] { return picker->GetPath() == chosen; }));
            return static_cast<int>(wxID_OK);
        });
        BusSpy spy({ BUS_KVM_TAKE_SCREENSHOT, BUS_KVM_CAPTURE_SCREENSHOT });
        // The menu's fifth entry is chosen with the keyboard once it is up.
        bool opened = false;
        // A popup menu runs a loop of its own and holds up the code that opened it. The keys
        // therefore have to come from a timer that fires inside that loop.
        wxTimer choose;
        choose.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            // The first Down marks the first entry, so five of them reach "Take Screenshot...".
            for (int down = 0; down < 5; ++down)
                simulator.Char(WXK_DOWN);
            simulator.Char(WXK_RETURN);
        });
        // Kept in a variable because Unbind() needs the same function object that Bind() was
        // given. It refers to this round's variables, so it has to be unbound before the round
        // ends.
        auto onOpen = [&](wxMenuEvent& event) {
            event.Skip();
            // Reacts to one opening only; another menu event must not start the timer and its keys
            // a second time.
            if (!opened) {
                opened = true;
                choose.StartOnce(300);
            }
        };
        viewer->Bind(wxEVT_MENU_OPEN, onOpen);
        // A point near the toolbar's left end, half-way down, turned into screen coordinates for
        // the simulator.
        const wxPoint tool = toolbar->ClientToScreen(wxPoint(12, toolbar->GetClientSize().y / 2));
        ASSERT_TRUE(simulator.MouseMove(tool));
        // The click goes to wherever the pointer is, so its arrival is awaited.
        ASSERT_TRUE(pumpUntil([&] { return wxGetMousePosition() == tool; }));
        ASSERT_TRUE(simulator.MouseClick());
        ASSERT_TRUE(pumpUntil([&] { return spy.count(BUS_KVM_TAKE_SCREENSHOT) == 1; }));
        ASSERT_TRUE(pumpUntil([&] { return !dialogName.empty(); }));
        viewer->Unbind(wxEVT_MENU_OPEN, onOpen);
        EXPECT_TRUE(opened);
        EXPECT_EQ(dialogName, "filedlg");
        if (!confirm) {
            // The dialog has been answered; a viewer that ignored the cancel would ask for the
            // picture in this time.
            pumpFor(kViewerQuietSpell);
            EXPECT_EQ(spy.count(BUS_KVM_CAPTURE_SCREENSHOT), 0U);
            EXPECT_FALSE(wxFileExists(path));
            continue;
        }
        wxImage picture;
        // Tried again until it succeeds, because the file stays empty until the panel has written
        // the picture.
        ASSERT_TRUE(pumpUntil([&] { return picture.LoadFile(path, wxBITMAP_TYPE_PNG); }));
        // The pattern stretched over the panel: its yellow bar, mid-height.
        const wxSize size = picture.GetSize();
        // Multiplied before it is divided, as 3 / 16 alone is 0 in whole numbers. A picture 320
        // wide and 200 high gives the point (60, 50).
        const int x = size.x * 3 / 16;
        const int y = size.y / 4;
        EXPECT_EQ(wxColour(picture.GetRed(x, y), picture.GetGreen(x, y), picture.GetBlue(x, y)),
            wxColour(255, 255, 0));
    }
}

// A dialog up over the viewer while the target goes. Its own dialogs (the
// screenshot picker, a prompt the main window runs with the viewer as
// parent) end, and the viewer goes only once the dialog has, saving
// nothing. A message box or a question without parent is the active
// window's, though not its child: it stays up, the viewer hides and goes
// once the box has. Before, the frame was deleted from the dialog's own
// loop: the picker read the viewer after, and the box let go of its
// freed parent when it closed.
TEST_F(KVMViewerTest, aDialogUpWhileTheTargetGoesEndsAndTheViewerGoesAfterIt)
{
    // One function opens the dialog and another makes the target go; the flags say which of the
    // two windows is expected to outlast the other.
    struct Row {
        const char* name;
        std::function<void(KVMViewer&)> open;
        std::function<void(KVMViewer&)> go;
        // The viewer is then gone before its dialog by intention, and the check of their order is
        // left out.
        bool deletedOutright = false;
        // The viewer ends the run; else the run outlasts the close.
        bool endsTheRun = true;
    };
    const auto picker = [](KVMViewer& viewer) { postFor(BUS_KVM_TAKE_SCREENSHOT, viewer.captureDevice()); };
    // Names the device by connection and address alone, which is enough for the viewer to know its
    // own.
    const auto deviceLeaves = [](KVMViewer& viewer) {
        DeviceEvent gone;
        gone.connectionId = viewer.captureDevice().connectionId;
        gone.address = viewer.captureDevice().address;
        Bus::post(BUS_DEVICE_EVENT, gone);
    };
    const auto connectionCloses = [](KVMViewer& viewer) {
        ConnectionEvent closed;
        closed.connectionId = viewer.captureDevice().connectionId;
        closed.state = ConnectionEvent::kStateClosed;
        Bus::post(BUS_CONNECTION_EVENT, closed);
    };
    const Row rows[] = {
        { .name = "the screenshot picker, the capture device leaving", .open = picker, .go = deviceLeaves },
        { .name = "the screenshot picker, the viewer deleted outright as the controller going does",
            .open = picker,
            .go =
                [](KVMViewer& viewer) {
                    // A plain delete passes by the close handling, so the stream is stopped by
                    // hand first.
                    viewer.panel()->stopStream();
                    delete &viewer;
                },
            .deletedOutright = true },
        { .name = "a prompt over the viewer, its connection closing",
            .open =
                [](KVMViewer& viewer) {
                    // As the main window asks for a nickname, its run on
                    // its own stack.
                    viewer.CallAfter([&viewer] {
                        // The prompt lives on the stack and is a child of the viewer. A frame
                        // deleted while the prompt is up would delete a stack object along with
                        // its children.
                        wxTextEntryDialog prompt(&viewer, "name?", "prompt", "target");
                        static_cast<void>(prompt.ShowModal());
                    });
                },
            .go = connectionCloses },
        { .name = "a message box without parent, the capture device leaving",
            .open =
                [](KVMViewer& viewer) {
                    // As the main window shows a message (a nickname with
                    // a comma) while the viewer is the active window.
                    viewer.CallAfter([] {
                        // No parent is given; the toolkit may still choose the active window,
                        // which is why the test raises the viewer first.
                        static_cast<void>(wxMessageBox("A nickname cannot hold a comma.", "Quorvane Client",
                            wxOK | wxICON_WARNING, nullptr));
                    });
                },
            .go = deviceLeaves,
            .endsTheRun = false },
        { .name = "a question without parent, its connection closing",
            .open =
                [](KVMViewer& viewer) {
                    viewer.CallAfter(
                        [] { static_cast<void>(LocalApplication::askQuestion(false, "Quit?", wxICON_QUESTION)); });
                },
            .go = connectionCloses,
            .endsTheRun = false },
    };
    std::uint32_t address = kViewerAddress;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new address for each row gives each its own device, so nothing that belongs to an
        // earlier viewer can match.
        KVMViewer* viewer = openViewer(captureDevice(address++, { rgb(320, 200, 30) }));
        // Needed for the last request, which is sent when the viewer no longer exists.
        const OsDeviceBoundEventPayload device = viewer->captureDevice();
        viewers.clear();
        const auto viewerOpen = [&] {
            return std::find(wxTopLevelWindows.begin(), wxTopLevelWindows.end(), viewer) != wxTopLevelWindows.end();
        };
        // The box's parent is the active window, as a user's click makes it.
        viewer->Raise();
        viewer->SetFocus();
        // Listens for the request that would write a picture; an ended picker must not lead to
        // one.
        BusSpy spy({ BUS_KVM_CAPTURE_SCREENSHOT });
        bool dialogGone = false;
        bool viewerThenOpen = false;
        // The function runs inside the dialog's loop once the dialog is up. The two flags are
        // declared before it because the dialog's destroy handler writes to them later.
        ModalDialogRun run([&](wxDialog& dialog) {
            dialog.Bind(wxEVT_DESTROY, [&](wxWindowDestroyEvent& event) {
                event.Skip();
                // Destroy events of the dialog's buttons and other children travel up to it, so
                // those are passed over.
                if (event.GetEventObject() != &dialog)
                    return;
                dialogGone = true;
                // Noted at the very moment the dialog goes, since later both windows are gone and
                // their order can't be told.
                viewerThenOpen = viewerOpen();
            });
            row.go(*viewer);
            if (row.endsTheRun) {
                // The viewer's own dialog has to be ended by the viewer; nobody answers it here.
                EXPECT_TRUE(pumpUntil([&] { return !dialog.IsModal(); }));
                return;
            }
            // The close has come, and the box is still up over the frame.
            EXPECT_TRUE(pumpUntil([&] { return !viewerOpen() || !viewer->IsShown(); }));
            pumpFor(kViewerQuietSpell);
            EXPECT_TRUE(viewerOpen()) << "the viewer went under the box";
        });
        row.open(*viewer);
        // Awaited in the loop, because the rows with a deferred dialog have not opened it yet when
        // open() returns.
        ASSERT_TRUE(pumpUntil([&] { return run.finished(); }));
        // Both have to go in the end: a viewer that hid for the dialog must not stay behind
        // hidden.
        EXPECT_TRUE(pumpUntil([&] { return dialogGone && !viewerOpen(); }));
        if (!row.deletedOutright) {
            // The dialog's destroy handler found the viewer still there, so the dialog could use
            // its parent up to its own end.
            EXPECT_TRUE(viewerThenOpen) << "the viewer went before its dialog";
        }
        pumpFor(kViewerQuietSpell);
        // Ending the picker from outside has to count as a cancel, not as a confirmed file.
        EXPECT_EQ(spy.count(BUS_KVM_CAPTURE_SCREENSHOT), 0U);
        // A request for the device finds no viewer.
        postFor(BUS_KVM_TAKE_SCREENSHOT, device);
        pumpFor(kViewerQuietSpell);
    }
}

// The options menu open while the target's connection closes: the menu's
// loop returns into the viewer, which hides and goes once the menu has
// closed. Before, the frame was deleted inside the menu's loop.
TEST_F(KVMViewerTest, theOptionsMenuOpenWhileTheConnectionClosesKeepsTheViewerUntilItCloses)
{
    KVMViewer* viewer = openViewer(captureDevice(kViewerAddress, { rgb(320, 200, 30) }));
    viewers.clear();
    // Compares the pointer without following it, so it also serves after the frame has been
    // deleted.
    const auto viewerOpen = [&] {
        return std::find(wxTopLevelWindows.begin(), wxTopLevelWindows.end(), viewer) != wxTopLevelWindows.end();
    };
    bool menuOpened = false;
    bool menuClosed = false;
    bool hiddenUnderTheMenu = false;
    bool openUnderTheMenu = false;
    wxUIActionSimulator simulator;
    auto onClose = [&](wxMenuEvent& event) {
        event.Skip();
        menuClosed = true;
    };
    auto onOpen = [&](wxMenuEvent& event) {
        event.Skip();
        // A further opening must not post the connection's end again.
        if (menuOpened)
            return;
        menuOpened = true;
        wxMenu* menu = event.GetMenu();
        // Inside the menu's loop, as the connection's report arrives while
        // the user looks at the menu.
        viewer->CallAfter([&, menu] {
            ConnectionEvent closed;
            closed.connectionId = viewer->captureDevice().connectionId;
            closed.state = ConnectionEvent::kStateClosed;
            Bus::post(BUS_CONNECTION_EVENT, closed);
            // The window list is asked first, so a deleted viewer is not asked whether it is
            // shown.
            hiddenUnderTheMenu = pumpUntil([&] { return !viewerOpen() || !viewer->IsShown(); });
            pumpFor(kViewerQuietSpell);
            // Taken while the menu is still open, after a quiet spell in which a frame deleted too
            // early would have vanished.
            openUnderTheMenu = viewerOpen();
            // The user lets the menu go; a menu the key did not reach is
            // hidden as a click beside it would, so the test cannot hang.
            simulator.Char(WXK_ESCAPE);
            // The close event sets the flag; if it does not come within the wait, the menu is
            // dismissed by code.
            if (!pumpUntil([&] { return menuClosed; }) && menu != nullptr)
                NativePopupMenu::dismiss(*menu);
        });
    };
    viewer->Bind(wxEVT_MENU_OPEN, onOpen);
    viewer->Bind(wxEVT_MENU_CLOSE, onClose);
    wxCommandEvent options(wxEVT_MENU, KVMViewer::kOptionsTool);
    // Comes back after the menu has closed, because the popup runs inside the handler. The flags
    // are therefore final below.
    viewer->ProcessWindowEvent(options);
    ASSERT_TRUE(menuOpened);
    EXPECT_TRUE(hiddenUnderTheMenu);
    EXPECT_TRUE(openUnderTheMenu) << "the viewer went under its menu";
    // The frame may have gone with the menu, and then there is nothing left to unbind from. If it
    // is still there, its handlers must not outlive the local variables they refer to.
    if (viewerOpen()) {
        viewer->Unbind(wxEVT_MENU_OPEN, onOpen);
        viewer->Unbind(wxEVT_MENU_CLOSE, onClose);
    }
    // Hiding was the first half; with the menu closed the frame has to be deleted as well.
    EXPECT_TRUE(pumpUntil([&] { return !viewerOpen(); }));
}

} // namespace
