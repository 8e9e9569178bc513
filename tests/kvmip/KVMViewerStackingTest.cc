// Always on top as the window manager carries it out: the viewer stays
// above another window that is brought forward, and no longer once the
// style is cleared.

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/fs_mem.h>
#include <wx/uiaction.h>

#include "Bus.h"
#include "CaptureDeviceCenter.h"
#include "CaptureKit.h"
#include "FakeApplication.h"
#include "GuiLoopTest.h"
#include "KVMIP.h"
#include "KVMPanel.h"
#include "KVMViewer.h"
#include "KvmDoubles.h"
#include "QualifiedAddressPayload.h"
#include "SyntheticCaptureBackend.h"
#include "XClientStacking.h"

namespace {

// Fixture with a synthetic capture device under a real window manager. The target is connected
// before a viewer names it, and the controller is released before the device is disconnected.
class KVMViewerStackingTest : public GuiLoopTest {
protected:
    void SetUp() override
    {
        GuiLoopTest::SetUp();
        // AddHandler() hands the object to the file system; RemoveHandler() gives it back, so
        // TearDown() has to delete it.
        memoryFiles = new wxMemoryFSHandler;
        wxFileSystem::AddHandler(memoryFiles);
        CaptureKit::setBackends({ SyntheticCaptureBackend::instance() });
        CaptureDeviceCenter::instance().connectCaptureDevice(target);
        kvm = std::make_unique<KVMIP>(application, std::make_unique<RecordingDeviceFactory>());
    }

    void TearDown() override
    {
        kvm.reset();
        CaptureDeviceCenter::instance().disconnectCaptureDevice(target.uniqueID);
        delete wxFileSystem::RemoveHandler(memoryFiles);
        GuiLoopTest::TearDown();
    }

    // Whether the window manager stacks the first window above the second.
    static bool above(wxWindow& upper, wxWindow& lower)
    {
        const auto order = clientStacking();
        const auto top = std::find(order.begin(), order.end(), toolkitXWindow(upper.GetHandle()));
        const auto bottom = std::find(order.begin(), order.end(), toolkitXWindow(lower.GetHandle()));
        // The order runs from bottom to top, so a later place is higher. A window not in the list
        // yields false, and a caller waiting on this goes on until both are there.
        return top != order.end() && bottom != order.end() && top > bottom;
    }

    const CaptureDeviceCenter::CaptureDevice target {
        .uniqueID = "0x14900000366b0003", .localizedName = "KVM Capture", .manufacturer = "Quorvane Test"
    };
    wxMemoryFSHandler* memoryFiles = nullptr;
    FakeApplication application;
    std::unique_ptr<KVMIP> kvm;
};

TEST_F(KVMViewerStackingTest, theWindowManagerKeepsAnAlwaysOnTopViewerAboveAnotherWindow)
{
    OsDeviceBoundEventPayload device;
    device.connectionId = 4;
    device.address = 61;
    device.deviceSerial = "CAP0009";
    // The port name is the announced name of the synthetic target, which ties this record to that
    // device.
    device.comPortName = wxString::FromUTF8(CaptureDeviceCenter::announcedName(target));
    auto* viewer = new KVMViewer(&application, kvm.get(), 2, device, {}, {});
    // Opened at the viewer's own position so that the two overlap.
    auto* other = new wxFrame(nullptr, wxID_ANY, "another window", viewer->GetPosition(), wxSize(500, 400));
    other->Show();
    // Shows that the other window does come over an ordinary viewer, so what follows is due to the
    // style.
    ASSERT_TRUE(pumpUntil([&] { return above(*other, *viewer); }));

    Bus::post(BUS_KVM_TOGGLE_ALWAYS_ON_TOP, QualifiedAddressPayload(device.address, device.connectionId));
    ASSERT_TRUE(pumpUntil([&] { return above(*viewer, *other); }));
    other->Raise();
    // No change is expected, so the window manager gets time to carry the raise out.
    pumpFor(std::chrono::milliseconds { 300 });
    EXPECT_TRUE(above(*viewer, *other)) << "the other window came over the viewer";

    Bus::post(BUS_KVM_TOGGLE_ALWAYS_ON_TOP, QualifiedAddressPayload(device.address, device.connectionId));
    // The style has to be gone before the next raise, or that raise could still be held below the
    // viewer.
    ASSERT_TRUE(pumpUntil([&] { return (viewer->GetWindowStyleFlag() & wxSTAY_ON_TOP) == 0; }));
    other->Raise();
    EXPECT_TRUE(pumpUntil([&] { return above(*other, *viewer); }));

    other->Destroy();
    viewer->panel()->stopStream();
    viewer->Destroy();
}

} // namespace
