#include "KvmRoad.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility> // for std::move

#include <wx/app.h>

#include "Bus.h"
#include "CaptureDeviceCenter.h"
#include "ClientDriver.h"
#include "ConfigurationStore.h"
#include "ConnectionManager.h"
#include "DeviceEvent.h"
#include "FakeServerProcess.h"
#include "KVMIP.h"
#include "KVMViewer.h"
#include "KvmDoubles.h"
#include "LocalApplication.h"
#include "LookupStateChangePayload.h"
#include "OSXOSEventHelper.h"
#include "ProtocolHandler.h"
#include "QualifiedAddressPayload.h"
#include "SimulatedUsbHost.h"
#include "StandInDeviceRecord.h"
#include "SyntheticCaptureBackend.h"
#include "TCPTransport.h"

namespace {

// The connection manager's first connection.
constexpr std::uint16_t kConnectionId = 1;
constexpr std::uint32_t kCaptureAddress = 11;
constexpr std::uint32_t kEmulatorAddress = 12;
// The message by which the client says it reads the server's events.
constexpr int kClientReadyType = 9;
// The server's device event message.
constexpr int kDeviceEventType = 16;
// The server names this client's connection by the uuid of its hello,
// whose first byte this is; a device bound to it is used here.
constexpr std::uint8_t kOurUuidFirst = 0x40;
// Longer than the program runs.
constexpr auto kKeepAliveUnit = std::chrono::hours { 1 };

} // namespace

KvmRoad::KvmRoad(PumpUntil pumpUntil)
    : pumpUntil_(std::move(pumpUntil))
{
}

KvmRoad::~KvmRoad()
{
    if (watching_) {
        OSXOSEventHelper::stopOSXVideoListener();
        OSXOSEventHelper::stopSerialWatcher();
    }
    if (formatsObserver_ != 0)
        static_cast<void>(CaptureDeviceCenter::instance().removeObserver(formatsObserver_));
    // The driver first, so that no transfer is left waiting on the
    // connection.
    if (core_ && core_->clientDriver) {
        core_->clientDriver->unbindEvents();
        core_->clientDriver->shutdownDriver();
    }
    if (manager_) {
        Bus::post(BUS_DISCONNECT_ALL);
        if (!pumpUntil_([&] { return manager_->connectionCount() == 0; }))
            std::fprintf(stderr, "the KVM road's connection did not close\n");
        core_->connectionManager = nullptr;
        manager_.reset();
    }
    server_.reset();
    kvm_.reset();
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
    if (core_) {
        core_->driverSink.set(nullptr);
        delete core_->clientDriver;
        core_->clientDriver = nullptr;
        core_.reset();
    }
}

bool KvmRoad::start()
{
    SimulatedUsbHost::instance().resetInjections();
    SimulatedUsbHost::instance().clearViolations();
    core_ = std::make_unique<LocalApplication>(wxTheApp, LocalApplicationServices());
    core_->openConfiguration(std::make_unique<ConfigurationStore>(wxString((dir_ / "qvui.ini").string())));
    // The viewer's size, stored for its capture device.
    core_->configWriteInt("/KVM/FrameWidth.CAP0001", 660, false);
    core_->configWriteInt("/KVM/FrameHeight.CAP0001", 460, false);
    core_->bindApplicationHandlers();
    auto dongles = std::make_unique<RecordingDeviceFactory>();
    dongles_ = dongles.get();
    kvm_ = std::make_unique<KVMIP>(*core_, std::move(dongles));

    // The capture device's one format, given as the host announces the
    // device: before the video listener starts, so that this observer runs
    // before the listener's.
    formatsObserver_
        = CaptureDeviceCenter::instance().addObserver([](const CaptureDeviceCenter::CaptureDevice& device) {
              SyntheticCaptureBackend::instance()->setFormats(CaptureDeviceCenter::announcedName(device),
                  { { .width = 640,
                      .height = 400,
                      .fourcc = SyntheticCaptureBackend::kRgbFourcc,
                      .fps = 30,
                      .bpp = 24 } });
          });
    OSXOSEventHelper::startSerialWatcher();
    OSXOSEventHelper::startOSXVideoListener();
    watching_ = true;

    server_ = std::make_unique<FakeServerProcess>(FakeServerProcess::Options { .hello
        = { "server_name=kvm-rack", "server_serial=KVM-RACK", "uuid=404142434445464748494a4b4c4d4e4f" } });
    if (server_->port() == 0)
        return false;
    ConnectionManager::Options options;
    options.connection.createMessageHandler = ProtocolHandler::factory();
    // One ping as the connection comes up and none while the pictures are
    // taken: the session statistics show the stand-in servers' series
    // alone.
    options.connection.keepAliveUnit = kKeepAliveUnit;
    manager_ = std::make_unique<ConnectionManager>(core_.get(), &core_->driverSink, options);
    core_->connectionManager = manager_.get();
    LookupStateChangePayload change;
    change.transport = std::make_shared<TCPTransport>(-1, core_.get(), "127.0.0.1", server_->port(), false);
    change.text = wxString::Format("127.0.0.1:%d", server_->port());
    Bus::post(BUS_LOOKUP_STATE_CHANGE, change);
    // A device event sent before the client is ready would be lost.
    return pumpUntil_([&] { return server_->findFrame(kClientReadyType).has_value(); });
}

KVMViewer* KvmRoad::openViewer()
{
    if (!server_->command("usb-device 11 video vendor=0x366B product=0x0003")
        || !server_->command("usb-device 12 serial vendor=0x366B product=0x0001"))
        return nullptr;
    // The dongle is offered beside the capture device, whose nickname
    // names the target.
    const StandInDevice dongle { .address = kEmulatorAddress,
        .product = "KVM Keyboard and Mouse Emulator",
        .idVendor = KVMIP::kVendor,
        .idProduct = KVMIP::kEmulatorDongle,
        .serial = "EMU0001",
        .interfaceClass = 2 };
    const StandInDevice capture { .address = kCaptureAddress,
        .product = "KVM Video Capture",
        .idVendor = KVMIP::kVendor,
        .idProduct = KVMIP::kCaptureDevice,
        .nickname = "Rack 7",
        .serial = "CAP0001",
        .interfaceClass = 0xEF };
    if (!report(dongle) || !reported(kEmulatorAddress, kvm_->emulatorEvents()) || !report(capture)
        || !reported(kCaptureAddress, kvm_->captureEvents()))
        return nullptr;
    Bus::post(BUS_USE_DEVICE, QualifiedAddressPayload(kCaptureAddress, kConnectionId));
    if (!serverSays("USB 11 BOUND") || !reportUsedHere(capture))
        return nullptr;
    // The controller uses the dongle by itself.
    if (!serverSays("USB 12 BOUND") || !reportUsedHere(dongle))
        return nullptr;
    if (!pumpUntil_([&] { return kvm_->viewers().size() == 1; }))
        return nullptr;
    return kvm_->viewers().begin()->second;
}

bool KvmRoad::closeViewer(KVMViewer& viewer)
{
    viewer.Close();
    return serverSays("USB 11 UNBOUND") && serverSays("USB 12 UNBOUND")
        && pumpUntil_([&] { return kvm_->viewers().empty(); });
}

bool KvmRoad::hostClean()
{
    const std::vector<std::string> violations = SimulatedUsbHost::instance().violations();
    for (const std::string& violation : violations)
        std::fprintf(stderr, "simulated host: %s\n", violation.c_str());
    return violations.empty();
}

bool KvmRoad::report(const StandInDevice& device)
{
    return server_->command("send " + std::to_string(kDeviceEventType) + " " + hex(deviceRecord(device))
        + " address=" + std::to_string(device.address));
}

bool KvmRoad::reported(std::uint32_t address, const std::vector<DeviceEvent>& seen)
{
    return pumpUntil_([&] {
        return core_->registry().findReportedDevice(kConnectionId, address).has_value()
            && std::any_of(seen.begin(), seen.end(), [&](const DeviceEvent& event) {
                   return event.connectionId == kConnectionId && event.address == address;
               });
    });
}

bool KvmRoad::serverSays(const std::string& line)
{
    return pumpUntil_([&] { return server_->output().find(line) != std::string::npos; });
}

bool KvmRoad::reportUsedHere(StandInDevice device)
{
    device.state = DeviceEvent::kStateAttached | DeviceEvent::kStateBound;
    device.boundUuidFirst = kOurUuidFirst;
    return report(device);
}
