/*
 * Builds and takes down the surroundings of a KVM controller for one test, and gives tests helpers
 * to fill them. SetUp puts the memory file handler, the configuration and the synthetic capture
 * backend in place before it makes the controller; TearDown destroys the controller first and then
 * undoes the rest. The capture helper records each id it connects, so that TearDown can disconnect
 * it.
 */
#include "KvmCoreFixture.h"

#include <chrono>

#include <wx/app.h>
#include <wx/fs_mem.h>

#include "CaptureDeviceCenter.h"
#include "CaptureKit.h"
#include "ConfigurationStore.h"
#include "ConnectionEvent.h"
#include "ConnectionState.h"
#include "DeviceEvent.h"
#include "SyntheticCaptureBackend.h"

void KvmCoreFixture::SetUp()
{
    GuiLoopTest::SetUp();
    // The controller's resources are read from memory, as the main window
    // has them.
    memoryFiles = new wxMemoryFSHandler;
    wxFileSystem::AddHandler(memoryFiles);
    core.openConfiguration(std::make_unique<ConfigurationStore>(wxString(folder.path() / "qvui.ini")));
    SyntheticCaptureBackend::instance()->reset();
    CaptureKit::setBackends({ SyntheticCaptureBackend::instance() });
    auto factory = std::make_unique<RecordingDeviceFactory>();
    // Both shared pointers are copied before the factory is moved into the controller; afterwards
    // the local pointer is null.
    calls = factory->calls;
    life = factory->life;
    kvm = std::make_unique<KVMIP>(
        core, std::move(factory), [this](std::uint16_t connectionId, std::uint32_t address) {
            // The driver is asked at each call, so ports a test sets after SetUp are still found.
            return driver.devicePort(connectionId, address);
        });
}

void KvmCoreFixture::TearDown()
{
    // The controller closes the viewers it still holds.
    kvm.reset();
    // Events queued by the closing run here, while the capture devices and memory files still
    // exist.
    pumpFor(std::chrono::milliseconds(10));
    for (const std::string& id : captures_)
        CaptureDeviceCenter::instance().disconnectCaptureDevice(id);
    SyntheticCaptureBackend::instance()->reset();
    // RemoveHandler hands the handler back to its caller, so it is deleted here.
    delete wxFileSystem::RemoveHandler(memoryFiles);
    GuiLoopTest::TearDown();
}

OsDeviceBoundEventPayload KvmCoreFixture::withCapture(OsDeviceBoundEventPayload device)
{
    // Connection 5 with address 2 gives "0x145002".
    const CaptureDeviceCenter::CaptureDevice capture { .uniqueID
        = "0x14" + std::to_string(device.connectionId) + "00" + std::to_string(device.address),
        .localizedName = "KVM Capture",
        .manufacturer = "Quorvane Test" };
    CaptureDeviceCenter::instance().connectCaptureDevice(capture);
    captures_.push_back(capture.uniqueID);
    const std::string name = CaptureDeviceCenter::announcedName(capture);
    SyntheticCaptureBackend::instance()->setFormats(name,
        { { .width = 320,
            .height = 200,
            .fourcc = SyntheticCaptureBackend::kRgbFourcc,
            .fps = 30,
            .bpp = 24 } });
    // The formats were set under this same name, which ties the record to its synthetic picture.
    device.comPortName = wxString::FromUTF8(name);
    return device;
}

void KvmCoreFixture::listNicknames(
    std::uint16_t connectionId, const std::vector<std::pair<std::uint32_t, wxString>>& names)
{
    ConnectionState state;
    ConnectionEvent connection;
    connection.connectionId = connectionId;
    connection.state = ConnectionEvent::kStateConnected;
    state.connectionEvent = connection;
    for (const auto& [address, nickname] : names) {
        DeviceEvent device;
        device.connectionId = connectionId;
        device.address = address;
        device.state = DeviceEvent::kStateAttached;
        device.nickname = nickname;
        state.devices.push_back(device);
    }
    // With no names, the connection is still listed as connected, with no devices.
    core.registry().put(connectionId, state);
}
