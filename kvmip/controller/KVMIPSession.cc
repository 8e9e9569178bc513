// The KVM controller's sessions: which of a target's bound devices belong
// together, the viewers it opens for them and what their closing stops.

#include <algorithm>

#include "Application.h"
#include "Bus.h"
#include "KVMIP.h"
#include "KVMIPDongleRequestPayload.h"
#include "KVMIPEmulatorRequestPayload.h"
#include "KVMPanel.h"
#include "KVMViewer.h"
#include "LocalApplication.h"
#include "MessageBoxEvent.h"
#include "ParentHub.h"
#include "QualifiedAddressPayload.h"

namespace {

constexpr const char* kKeyboardPassthroughKey = "/KVM/KeyboardPassthrough";
constexpr std::uint8_t kInUseBit = 0x02;
// The error icon and an OK button.
constexpr std::int64_t kNotSureStyle = 516;

bool isMakers(const OsDeviceBoundEventPayload& device, std::uint16_t product)
{
    return device.idVendor == KVMIP::kVendor && device.idProduct == product;
}

bool sameRecord(const OsDeviceBoundEventPayload& one, const OsDeviceBoundEventPayload& other)
{
    return one.connectionId == other.connectionId && one.address == other.address;
}

bool isEmpty(const OsDeviceBoundEventPayload& device)
{
    return device.connectionId == 0 && device.address == 0;
}

} // namespace

std::uint64_t KVMIP::viewerKey(const OsDeviceBoundEventPayload& capture)
{
    return (std::uint64_t { capture.connectionId } << 32) | capture.address;
}

wxString KVMIP::nicknameOf(std::uint16_t connectionId, std::uint32_t address) const
{
    const auto* local = dynamic_cast<const LocalApplication*>(&application_);
    return local != nullptr ? local->lookupDeviceTextByAddress(connectionId, address) : wxString();
}

KVMViewer* KVMIP::viewerOfCapture(const OsDeviceBoundEventPayload& device) const
{
    for (const auto& [key, viewer] : viewers_) {
        if (sameRecord(viewer->captureDevice(), device))
            return viewer;
    }
    return nullptr;
}

KVMViewer* KVMIP::viewerOfEmulator(const OsDeviceBoundEventPayload& device) const
{
    for (const auto& [key, viewer] : viewers_) {
        if (sameRecord(viewer->emulatorDevice(), device))
            return viewer;
    }
    return nullptr;
}

KVMViewer* KVMIP::viewerAttached(const wxString& emulatorSerial) const
{
    // A viewer that never attached an emulator has no serial to match,
    // whatever a dongle without serial reports.
    if (emulatorSerial.empty())
        return nullptr;
    for (const auto& [key, viewer] : viewers_) {
        if (viewer->attachedEmulatorSerial() == emulatorSerial)
            return viewer;
    }
    return nullptr;
}

OsDeviceBoundEventPayload KVMIP::findAudioDevice(const OsDeviceBoundEventPayload& capture) const
{
    const auto found = std::find_if(audioDevices_.begin(), audioDevices_.end(),
        [&](const OsDeviceBoundEventPayload& audio) { return sameRecord(audio, capture); });
    return found != audioDevices_.end() ? *found : OsDeviceBoundEventPayload();
}

void KVMIP::startSession()
{
    if (boundDevices_.empty())
        return;
    const OsDeviceBoundEventPayload bound = boundDevices_.back();

    if (isMakers(bound, kEmulatorDongle)) {
        // Bound again: back to the viewer that last had it.
        if (KVMViewer* viewer = viewerAttached(bound.deviceSerial)) {
            viewer->setEmulatorDevice(bound);
            viewer->attachDongle();
            return;
        }
        for (const OsDeviceBoundEventPayload& capture : boundDevices_) {
            if (capture.connectionId == bound.connectionId && isMakers(capture, kCaptureDevice)
                && viewerOfCapture(capture) == nullptr) {
                openViewer(capture, findAudioDevice(capture), bound);
                return;
            }
        }
        if (application_.configReadBool(kKeyboardPassthroughKey, false)) {
            keyboardPassthrough_ = {};
            std::unique_ptr<wxEvtHandler> passthrough = factory_->makeKeyboardPassthrough(bound);
            KVMIPDongleRequestPayload state;
            state.connectionId = bound.connectionId;
            state.address = bound.address;
            Bus::post(BUS_DONGLE_STATE_QUERY, state);
            KVMIPEmulatorRequestPayload mouseMode;
            mouseMode.connectionId = bound.connectionId;
            mouseMode.address = bound.address;
            Bus::post(BUS_EMULATOR_QUERY_MOUSE_MODE, mouseMode);
            keyboardPassthrough_ = { bound, std::move(passthrough) };
            return;
        }
        static_cast<void>(usePartner(bound, captureEvents_, "NOT_SURE_VIDEO_STR"));
        return;
    }

    if (isMakers(bound, kCaptureDevice)) {
        for (const OsDeviceBoundEventPayload& emulator : boundDevices_) {
            if (emulator.connectionId == bound.connectionId && isMakers(emulator, kEmulatorDongle)
                && viewerOfEmulator(emulator) == nullptr) {
                openViewer(bound, findAudioDevice(bound), emulator);
                return;
            }
        }
        // With no emulator to wait for, the video alone.
        if (!usePartner(bound, emulatorEvents_, "NOT_SURE_ADAPTER_STR"))
            openViewer(bound, findAudioDevice(bound), OsDeviceBoundEventPayload());
    }
    // The ATX dongle joins a viewer by announcing itself; other serial
    // devices take no part.
}

bool KVMIP::usePartner(const OsDeviceBoundEventPayload& device, const std::vector<DeviceEvent>& reports,
    const char* notSureKey) const
{
    // Grouped devices share a nickname, wherever they are and whoever uses
    // them.
    const wxString group = nicknameOf(device.connectionId, device.address);
    if (!group.empty()) {
        const auto grouped = std::find_if(reports.begin(), reports.end(), [&](const DeviceEvent& report) {
            return report.connectionId == device.connectionId && report.nickname == group;
        });
        if (grouped != reports.end() && grouped->address != 0) {
            Bus::post(BUS_USE_DEVICE, QualifiedAddressPayload(grouped->address, grouped->connectionId));
            return true;
        }
    }
    // Otherwise the one free, ungrouped device behind the same hub.
    const ParentHub hub = ParentHub::of(device);
    const DeviceEvent* candidate = nullptr;
    std::size_t candidates = 0;
    for (const DeviceEvent& report : reports) {
        if (report.connectionId == device.connectionId && (report.state & kInUseBit) == 0
            && nicknameOf(report.connectionId, report.address).empty()
            && ParentHub::of(report).isSameAs(hub)) {
            candidate = &report;
            ++candidates;
        }
    }
    if (candidates == 1)
        Bus::post(BUS_USE_DEVICE, QualifiedAddressPayload(candidate->address, candidate->connectionId));
    else if (candidates > 1)
        Bus::post(BUS_DISPLAY_COALESCABLE_MESSAGE_BOX, MessageBoxEvent(translate(notSureKey), kNotSureStyle));
    return candidates > 0;
}

void KVMIP::openViewer(const OsDeviceBoundEventPayload& capture, const OsDeviceBoundEventPayload& audio,
    const OsDeviceBoundEventPayload& emulator)
{
    const std::uint16_t port = ports_(capture.connectionId, capture.address);
    if (port == 0)
        return;
    const std::uint64_t key = viewerKey(capture);
    if (const auto open = viewers_.find(key); open != viewers_.end()) {
        // An empty record (a video-only open) keeps the dongle the viewer
        // has: without it the viewer would drop all input and its close
        // would no longer let go of the dongle.
        if (!isEmpty(emulator)) {
            open->second->setEmulatorDevice(emulator);
            open->second->attachDongle();
        }
        return;
    }
    auto* viewer = new KVMViewer(&application_, this, port, capture, audio, emulator);
    // Bound after the viewer's own close handler, so this one runs first.
    viewer->Bind(wxEVT_CLOSE_WINDOW, &KVMIP::handleViewerClose, this);
    viewer->Bind(wxEVT_DESTROY, &KVMIP::handleViewerDestroyed, this);
    viewers_.emplace(key, viewer);
}

void KVMIP::handleViewerClose(wxCloseEvent& event)
{
    event.Skip();
    const auto found = std::find_if(viewers_.begin(), viewers_.end(),
        [&](const auto& entry) { return entry.second == event.GetEventObject(); });
    if (found == viewers_.end())
        return;
    KVMViewer* viewer = found->second;
    for (const OsDeviceBoundEventPayload* device : { &viewer->emulatorDevice(), &viewer->atxDevice() }) {
        if (device->address != 0 && device->connectionId != 0)
            Bus::post(BUS_STOP_USING_DEVICE, QualifiedAddressPayload(device->address, device->connectionId));
    }
    Bus::post(BUS_STOP_USING_DEVICE,
        QualifiedAddressPayload(viewer->captureDevice().address, viewer->captureDevice().connectionId));
    viewers_.erase(found);
    // Its handlers stay bound while the toolkit dispatches this event; the
    // window goes when the loop is idle, unless the controller goes first.
    closingViewers_.push_back(viewer);
    viewer->Destroy();
}

void KVMIP::handleViewerDestroyed(wxWindowDestroyEvent& event)
{
    event.Skip();
    // Also a viewer destroyed without closing is forgotten.
    const wxObject* window = event.GetEventObject();
    std::erase_if(viewers_, [&](const auto& entry) { return entry.second == window; });
    std::erase(closingViewers_, window);
}

void KVMIP::closeViewers()
{
    // At once rather than deferred: each refers to this controller, which
    // a later event would otherwise reach through it.
    std::vector<KVMViewer*> windows = std::move(closingViewers_);
    for (const auto& [key, viewer] : viewers_)
        windows.push_back(viewer);
    viewers_.clear();
    for (KVMViewer* viewer : windows) {
        viewer->Unbind(wxEVT_CLOSE_WINDOW, &KVMIP::handleViewerClose, this);
        viewer->Unbind(wxEVT_DESTROY, &KVMIP::handleViewerDestroyed, this);
        if (viewer->panel() != nullptr)
            viewer->panel()->stopStream();
        delete viewer;
    }
}
