// The KVM viewer window on a virtual display, its panel streaming a
// synthetic capture device: the title, the saved geometry, the requests
// that name one viewer's capture device, the aspect-ratio lock, always on
// top, activation and close.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/display.h>
#include <wx/fs_mem.h>

#include "Bus.h"
#include "BusSpy.h"
#include "CaptureDeviceCenter.h"
#include "CaptureKit.h"
#include "FakeApplication.h"
#include "GuiLoopTest.h"
#include "KVMIP.h"
#include "KVMPanel.h"
#include "KVMViewer.h"
#include "KvmDoubles.h"
#include "Language.h"
#include "QualifiedAddressPayload.h"
#include "SyntheticCaptureBackend.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kViewerConnection = 4;
constexpr std::uint32_t kViewerAddress = 51;
constexpr auto kViewerQuietSpell = 300ms;

CaptureDeviceCenter::CaptureDevice captureNamed(const std::string& uniqueId)
{
    return { .uniqueID = uniqueId, .localizedName = "KVM Capture", .manufacturer = "Quorvane Test" };
}

class KVMViewerTest : public GuiLoopTest {
protected:
    void SetUp() override
    {
        GuiLoopTest::SetUp();
        // The controller's resources are read from memory, as the main
        // window has them.
        memoryFiles = new wxMemoryFSHandler;
        wxFileSystem::AddHandler(memoryFiles);
        SyntheticCaptureBackend::instance()->reset();
        CaptureKit::setBackends({ SyntheticCaptureBackend::instance() });
        kvm = std::make_unique<KVMIP>(application, std::make_unique<RecordingDeviceFactory>());
    }

    void TearDown() override
    {
        for (KVMViewer* viewer : viewers) {
            if (viewer->panel() != nullptr)
                viewer->panel()->stopStream();
            viewer->Destroy();
        }
        pumpFor(10ms);
        for (const std::string& id : connected)
            CaptureDeviceCenter::instance().disconnectCaptureDevice(id);
        kvm.reset();
        SyntheticCaptureBackend::instance()->reset();
        setCurrentLanguage("");
        delete wxFileSystem::RemoveHandler(memoryFiles);
        GuiLoopTest::TearDown();
    }

    // A capture device of the target at that address, connected to the
    // system's capture centre with the formats given.
    OsDeviceBoundEventPayload captureDevice(std::uint32_t address, const std::vector<CapFormatInfo>& formats,
        const wxString& deviceSerial = "CAP0001")
    {
        const CaptureDeviceCenter::CaptureDevice device = captureNamed("0x142000" + std::to_string(address));
        CaptureDeviceCenter::instance().connectCaptureDevice(device);
        connected.push_back(device.uniqueID);
        const std::string name = CaptureDeviceCenter::announcedName(device);
        SyntheticCaptureBackend::instance()->setFormats(name, formats);
        OsDeviceBoundEventPayload payload;
        payload.connectionId = kViewerConnection;
        payload.address = address;
        payload.serverSerial = "RACK-0001";
        payload.deviceSerial = deviceSerial;
        payload.comPortName = wxString::FromUTF8(name);
        return payload;
    }

    KVMViewer* openViewer(const OsDeviceBoundEventPayload& capture)
    {
        auto* viewer = new KVMViewer(&application, kvm.get(), 2, capture, {}, {});
        viewers.push_back(viewer);
        return viewer;
    }

    static CapFormatInfo rgb(std::uint32_t width, std::uint32_t height, std::uint32_t fps)
    {
        return { .width = width,
            .height = height,
            .fourcc = SyntheticCaptureBackend::kRgbFourcc,
            .fps = fps,
            .bpp = 24 };
    }

    static void postFor(BusEventId id, const OsDeviceBoundEventPayload& device)
    {
        Bus::post(id, QualifiedAddressPayload(device.address, device.connectionId));
    }

    wxMemoryFSHandler* memoryFiles = nullptr;
    FakeApplication application;
    std::unique_ptr<KVMIP> kvm;
    std::vector<KVMViewer*> viewers;
    std::vector<std::string> connected;
};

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
        viewer->postTitleUpdate();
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
    viewer->setMouseMode(1);
    OsDeviceBoundEventPayload other = viewer->captureDevice();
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

TEST_F(KVMViewerTest, theSavedGeometryPlacesTheViewerOrCentresIt)
{
    struct Row {
        const char* name;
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
            for (const char* key : { "/KVM/FrameX.CAP0001", "/KVM/FrameY.CAP0001", "/KVM/FrameWidth.CAP0001",
                     "/KVM/FrameHeight.CAP0001" })
                application.remove(key);
        }
        KVMViewer* viewer = openViewer(device);
        const wxSize size = row.x >= 0 || row.y >= 0 ? wxSize(640, 480) : wxSize(800, 600);
        EXPECT_EQ(viewer->GetSize(), size);
        const wxPoint expected = row.placed
            ? wxPoint(static_cast<int>(row.x), static_cast<int>(row.y))
            : wxPoint((screen.GetWidth() - size.x) / 2, (screen.GetHeight() - size.y) / 2);
        EXPECT_EQ(viewer->GetPosition(), expected);

        // Each size is written; the close writes the position.
        viewer->SetSize(700, 500);
        EXPECT_TRUE(
            pumpUntil([&] { return application.configReadLong("/KVM/FrameWidth.CAP0001", 0) == 700; }));
        EXPECT_EQ(application.configReadLong("/KVM/FrameHeight.CAP0001", 0), 500);
        viewer->Move(30, 40);
        viewer->Close();
        viewers.clear();
        EXPECT_EQ(application.configReadLong("/KVM/FrameX.CAP0001", 0), 30);
        EXPECT_EQ(application.configReadLong("/KVM/FrameY.CAP0001", 0), 40);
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
        EXPECT_EQ(key.Mid(5).Find('/'), wxNOT_FOUND);
    }
}

TEST_F(KVMViewerTest, aRequestNamingOneViewerChangesThatOneOnlyAndEveryBinderSeesIt)
{
    BusSpy spy({ BUS_KVM_LOCK_ASPECT_RATIO, BUS_KVM_SETTINGS_SAVED });
    KVMViewer* first = openViewer(captureDevice(kViewerAddress, { rgb(320, 200, 30) }));
    KVMViewer* second = openViewer(captureDevice(kViewerAddress + 1, { rgb(320, 200, 30) }));
    postFor(BUS_KVM_LOCK_ASPECT_RATIO, second->captureDevice());
    ASSERT_TRUE(pumpUntil([&] { return second->lockAspectRatio(); }));
    pumpFor(kViewerQuietSpell);
    EXPECT_FALSE(first->lockAspectRatio());
    EXPECT_EQ(spy.count(BUS_KVM_LOCK_ASPECT_RATIO), 1U);
    EXPECT_EQ(spy.count(BUS_KVM_SETTINGS_SAVED), 1U);
}

TEST_F(KVMViewerTest, theAspectLockKeepsTheActiveFormatsShapeAndTheUnlockFillsTheFrame)
{
    BusSpy spy({ BUS_KVM_SETTINGS_SAVED });
    // The default of these formats is 1280x720 at 30.
    KVMViewer* viewer = openViewer(captureDevice(kViewerAddress, { rgb(1280, 720, 60) }));
    const wxString key = "/KVM/LockAspectRatio.RACK-0001.CAP0001";
    postFor(BUS_KVM_LOCK_ASPECT_RATIO, viewer->captureDevice());
    ASSERT_TRUE(pumpUntil([&] { return viewer->lockAspectRatio(); }));
    EXPECT_EQ(application.configReadString(key, ""), "1");
    ASSERT_TRUE(pumpUntil([&] { return spy.count(BUS_KVM_SETTINGS_SAVED) == 1; }));
    const auto shape = [&] {
        const wxSize size = viewer->panel()->GetClientSize();
        return size.y > 0 ? static_cast<double>(size.x) / size.y : 0.0;
    };
    for (const wxSize frame : { wxSize(900, 700), wxSize(600, 700), wxSize(1000, 400) }) {
        SCOPED_TRACE(frame.x);
        viewer->SetSize(frame);
        EXPECT_TRUE(pumpUntil([&] { return std::abs(shape() - 16.0 / 9.0) < 0.02; })) << shape();
    }

    postFor(BUS_KVM_UNLOCK_ASPECT_RATIO, viewer->captureDevice());
    ASSERT_TRUE(pumpUntil([&] { return !viewer->lockAspectRatio(); }));
    EXPECT_EQ(application.configReadString(key, ""), "0");
    EXPECT_TRUE(pumpUntil([&] { return viewer->panel()->GetClientSize() == viewer->GetClientSize(); }));
    EXPECT_TRUE(pumpUntil([&] { return spy.count(BUS_KVM_SETTINGS_SAVED) == 2; }));
}

TEST_F(KVMViewerTest, alwaysOnTopTogglesTheStyleWithoutStoringItAndActivationPostsTheFrame)
{
    BusSpy spy({ BUS_KVM_SETTINGS_SAVED, BUS_SET_ACTIVATION_WINDOW });
    KVMViewer* viewer = openViewer(captureDevice(kViewerAddress, { rgb(320, 200, 30) }));
    const std::size_t keys = application.size();
    postFor(BUS_KVM_TOGGLE_ALWAYS_ON_TOP, viewer->captureDevice());
    ASSERT_TRUE(pumpUntil([&] { return (viewer->GetWindowStyleFlag() & wxSTAY_ON_TOP) != 0; }));
    postFor(BUS_KVM_TOGGLE_ALWAYS_ON_TOP, viewer->captureDevice());
    ASSERT_TRUE(pumpUntil([&] { return (viewer->GetWindowStyleFlag() & wxSTAY_ON_TOP) == 0; }));
    EXPECT_TRUE(pumpUntil([&] { return spy.count(BUS_KVM_SETTINGS_SAVED) == 2; }));
    EXPECT_EQ(application.size(), keys) << "always on top is not stored";

    for (const bool active : { true, false }) {
        wxActivateEvent activation(wxEVT_ACTIVATE, active, viewer->GetId());
        activation.SetEventObject(viewer);
        viewer->ProcessWindowEvent(activation);
    }
    ASSERT_TRUE(pumpUntil([&] { return spy.count(BUS_SET_ACTIVATION_WINDOW) >= 2; }));
    EXPECT_EQ(spy.seen().back().object, viewer);
}

TEST_F(KVMViewerTest, closingStopsTheStreamAndNoRequestReachesTheViewerAfterwards)
{
    KVMViewer* viewer = openViewer(captureDevice(kViewerAddress, { rgb(320, 200, 30) }));
    const OsDeviceBoundEventPayload device = viewer->captureDevice();
    ASSERT_GE(viewer->panel()->streamId(), 0);
    viewer->Close();
    viewers.clear();
    EXPECT_TRUE(pumpUntil([&] {
        const auto records = SyntheticCaptureBackend::instance()->records();
        return std::any_of(records.begin(), records.end(),
            [](const auto& record) { return record.kind == SyntheticCaptureBackend::Record::Kind::Closed; });
    }));
    EXPECT_TRUE(pumpUntil([&] {
        return std::find(wxTopLevelWindows.begin(), wxTopLevelWindows.end(), viewer)
            == wxTopLevelWindows.end();
    }));
    // Requests for the device find no viewer.
    for (const BusEventId id : { BUS_KVM_UPDATE_TITLE, BUS_KVM_LOCK_ASPECT_RATIO, BUS_KVM_UNLOCK_ASPECT_RATIO,
             BUS_KVM_TOGGLE_ALWAYS_ON_TOP, BUS_KVM_SETTINGS_SAVED })
        postFor(id, device);
    pumpFor(kViewerQuietSpell);
}

} // namespace
