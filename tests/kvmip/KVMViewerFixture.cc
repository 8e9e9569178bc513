/*
 * Sets up and clears away what a KVM viewer test needs: a controller, synthetic capture devices
 * and the viewers opened on them. A test calls captureDevice first, then hands its payload to
 * openViewer, which notes the window for TearDown. The capture centre, back-end, language and file
 * system handlers are process-wide, so TearDown undoes them for the next test.
 */
#include "KVMViewerFixture.h"

#include <wx/fs_mem.h>

#include "Bus.h"
#include "CaptureDeviceCenter.h"
#include "CaptureKit.h"
#include "KVMIP.h"
#include "KVMPanel.h"
#include "KVMViewer.h"
#include "KvmDoubles.h"
#include "Language.h"
#include "QualifiedAddressPayload.h"
#include "SyntheticCaptureBackend.h"

void KVMViewerFixture::SetUp()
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

void KVMViewerFixture::TearDown()
{
    // Viewers the test has already closed must be out of this list, since each pointer here is
    // dereferenced.
    for (KVMViewer* viewer : viewers) {
        if (viewer->panel() != nullptr)
            viewer->panel()->stopStream();
        viewer->Destroy();
    }
    // Destroy only queues a top-level window for deletion; the loop has to run for it to go, and
    // before the controller the viewers point to is reset.
    pumpFor(std::chrono::milliseconds { 10 });
    for (const std::string& id : connected)
        CaptureDeviceCenter::instance().disconnectCaptureDevice(id);
    kvm.reset();
    SyntheticCaptureBackend::instance()->reset();
    setCurrentLanguage("");
    // RemoveHandler gives ownership back, so the handler is deleted here.
    delete wxFileSystem::RemoveHandler(memoryFiles);
    GuiLoopTest::TearDown();
}

OsDeviceBoundEventPayload KVMViewerFixture::captureDevice(
    std::uint32_t address, const std::vector<CapFormatInfo>& formats, const wxString& deviceSerial)
{
    // The address is appended in decimal: 51 gives "0x14200051", and calling again with the same
    // address gives the same id.
    const CaptureDeviceCenter::CaptureDevice device = { .uniqueID = "0x142000" + std::to_string(address),
        .localizedName = "KVM Capture",
        .manufacturer = "Quorvane Test" };
    CaptureDeviceCenter::instance().connectCaptureDevice(device);
    connected.push_back(device.uniqueID);
    const std::string name = CaptureDeviceCenter::announcedName(device);
    // The formats are filed under the same announced name that the payload carries as its port
    // name.
    SyntheticCaptureBackend::instance()->setFormats(name, formats);
    OsDeviceBoundEventPayload payload;
    payload.connectionId = kConnection;
    payload.address = address;
    payload.serverSerial = "RACK-0001";
    payload.deviceSerial = deviceSerial;
    payload.comPortName = wxString::FromUTF8(name);
    return payload;
}

KVMViewer* KVMViewerFixture::openViewer(const OsDeviceBoundEventPayload& capture)
{
    auto* viewer = new KVMViewer(&application, kvm.get(), 2, capture, {}, {});
    viewers.push_back(viewer);
    return viewer;
}

CapFormatInfo KVMViewerFixture::rgb(std::uint32_t width, std::uint32_t height, std::uint32_t fps)
{
    return {
        .width = width, .height = height, .fourcc = SyntheticCaptureBackend::kRgbFourcc, .fps = fps, .bpp = 24
    };
}

void KVMViewerFixture::postFor(BusEventId id, const OsDeviceBoundEventPayload& device)
{
    Bus::post(id, QualifiedAddressPayload(device.address, device.connectionId));
}
