// The viewer following its target's devices: the connection and device
// reports that close it or rename the target, the emulator dongle's
// attachment and the choice of the ATX dongle.

#include "KVMViewer.h"

#include <algorithm>

#include "Application.h"
#include "Bus.h"
#include "ConnectionEvent.h"
#include "DeviceEvent.h"
#include "KVMIP.h"
#include "KVMIPDongleRequestPayload.h"
#include "KVMIPEmulatorRequestPayload.h"
#include "KVMViewerShared.h"
#include "KvmConfigKey.h"
#include "MessageBoxEvent.h"
#include "ParentHub.h"
#include "QualifiedAddressPayload.h"
#include "SetDeviceNicknamePayload.h"

using kvmviewer::isPresent;
using kvmviewer::kKeepAwakeKey;
using kvmviewer::viewerSeams;

namespace {

// What a device report's state says: the device left (nothing, or
// attached bits 01 alone), or another client uses it.
constexpr std::uint8_t kUseMask = 0x03;
constexpr std::uint8_t kPresentAndFree = 0x01;
constexpr std::uint8_t kUsedBit = 0x02;
// The error icon and an OK button.
constexpr std::int64_t kStyleOkError = 516;

// State 0x00 and 0x01 count as gone, while 0x02 and 0x03 do not, since the used bit is set. Only
// the two low bits are compared, so 0x05 is gone as well, but 0x04 is not: it is nonzero and its
// masked value is 0.
bool isGone(const DeviceEvent& report)
{
    return report.state == 0 || (report.state & kUseMask) == kPresentAndFree;
}

// The address is compared together with the connection. A record that isPresent turns down matches
// no report, whatever numbers it holds.
bool names(const DeviceEvent& report, const OsDeviceBoundEventPayload& device)
{
    return isPresent(device) && report.connectionId == device.connectionId && report.address == device.address;
}

} // namespace

// --- the target's devices --------------------------------------------------------------

void KVMViewer::closeViewer()
{
    // Several reports may say that the target went before the frame is
    // gone; it closes once.
    if (!IsBeingDeleted())
        Close(false);
}

void KVMViewer::handleConnectionEvent(wxThreadEvent& event)
{
    // Skipped before any return, so that the event goes on even when this viewer ignores it or
    // closes.
    event.Skip();
    if (closed_)
        return;
    const auto connection = Bus::payload<ConnectionEvent>(event);
    // Only the capture device's connection counts; the other devices' records are not looked at.
    if (connection && connection->connectionId == captureDevice_.connectionId
        && connection->state == ConnectionEvent::kStateClosed)
        closeViewer();
}

// The records are tried in the order capture device, emulator, ATX dongle, and the first match
// alone handles the report. Losing either of the first two closes the viewer; losing the ATX
// dongle only clears its record.
void KVMViewer::handleDeviceEvent(wxThreadEvent& event)
{
    event.Skip();
    if (closed_)
        return;
    const auto report = Bus::payload<DeviceEvent>(event);
    if (!report)
        return;
    if (names(*report, captureDevice_)) {
        if (isGone(*report)) {
            closeViewer();
            return;
        }
        // A device whose nickname is cleared falls back to its product name, which then becomes
        // the target's name.
        const wxString name = report->nickname.empty() ? report->product : report->nickname;
        // Reports that leave the name as it is end here, so they cause no new title and no
        // nickname requests.
        if (name == targetName_)
            return;
        // Set before the requests below, because postNickname sends targetName_.
        targetName_ = name;
        postTitleUpdate();
        // The server stores the name; the dongles' next reports carry it.
        if (emulatorDevice_.address != 0)
            postNickname(emulatorDevice_);
        if (atxDevice_.address != 0)
            postNickname(atxDevice_);
    } else if (names(*report, emulatorDevice_)) {
        if (isGone(*report))
            closeViewer();
    } else if (names(*report, atxDevice_)) {
        if (isGone(*report)) {
            // With the record emptied, handleATXDongleAnnounced can take up another dongle.
            atxDevice_ = OsDeviceBoundEventPayload();
            notifySettingsChanged();
        } else if (!report->nickname.empty() && report->nickname != targetName_) {
            // Renamed to another target.
            atxDevice_ = OsDeviceBoundEventPayload();
            notifySettingsChanged();
        }
    }
}

// Identity comes from the dongle's record and the name from targetName_, so the caller must have
// updated that first.
void KVMViewer::postNickname(const OsDeviceBoundEventPayload& dongle) const
{
    SetDeviceNicknamePayload request;
    request.address = dongle.address;
    request.connectionId = dongle.connectionId;
    request.idVendor = dongle.idVendor;
    request.idProduct = dongle.idProduct;
    request.deviceSerial = dongle.deviceSerial;
    request.nickname = targetName_;
    Bus::post(BUS_SET_DEVICE_NICKNAME, request);
}

void KVMViewer::handleATXDongleAnnounced(wxThreadEvent& event)
{
    event.Skip();
    if (closed_)
        return;
    // A dongle already held is kept; later announcements do not replace it.
    if (isPresent(atxDevice_))
        return;
    const auto announced = Bus::payload<OsDeviceBoundEventPayload>(event);
    if (!announced)
        return;
    const wxString name = kvmip_->nicknameOf(announced->connectionId, announced->address);
    if (!name.empty()) {
        if (name == targetName_) {
            atxDevice_ = *announced;
            notifySettingsChanged();
        }
        // A dongle that bears another target's name ends here and is never matched by its hub.
        return;
    }
    // Unnamed: this target's only when it is the one unnamed ATX dongle
    // behind the capture device's hub.
    const ParentHub captureHub = ParentHub::of(captureDevice_);
    std::size_t unnamed = 0;
    for (const KVMIP::BoundDongle& dongle : kvmip_->dongles()) {
        if (dongle.product != KVMIP::kATXDongle || !dongle.object)
            continue;
        if (kvmip_->nicknameOf(dongle.device.connectionId, dongle.device.address).empty()
            && dongle.device.connectionId == captureDevice_.connectionId
            && ParentHub::of(dongle.device).isSameAs(captureHub))
            ++unnamed;
    }
    // With two unnamed ATX dongles behind the hub the count is 2 and none is taken, since nothing
    // tells which belongs to this target.
    if (unnamed == 1) {
        atxDevice_ = *announced;
        notifySettingsChanged();
    }
}

// Only asks for a dongle to be used and leaves atxDevice_ alone; handleATXDongleAnnounced sets
// that on an announcement. A free dongle with the capture device's nickname comes first, then a
// sole unnamed one behind the same hub.
void KVMViewer::chooseAtxDongle() const
{
    const std::vector<DeviceEvent>& reports = kvmip_->atxEvents();
    const wxString nick = kvmip_->nicknameOf(captureDevice_.connectionId, captureDevice_.address);
    if (!nick.empty()) {
        const auto named = std::find_if(reports.begin(), reports.end(), [&](const DeviceEvent& report) {
            return report.connectionId == captureDevice_.connectionId && (report.state & kUsedBit) == 0
                && report.nickname == nick;
        });
        if (named != reports.end() && named->address != 0) {
            Bus::post(BUS_USE_DEVICE, QualifiedAddressPayload(named->address, captureDevice_.connectionId));
            return;
        }
    }
    // Also reached when the capture device has a nickname but no free dongle on its connection
    // bears it.
    const ParentHub captureHub = ParentHub::of(captureDevice_);
    const DeviceEvent* candidate = nullptr;
    std::size_t candidates = 0;
    for (const DeviceEvent& report : reports) {
        if (report.connectionId == captureDevice_.connectionId && (report.state & kUsedBit) == 0
            && kvmip_->nicknameOf(captureDevice_.connectionId, report.address).empty()
            && ParentHub::of(report).isSameAs(captureHub)) {
            // Points into reports, and is read only when the count ends at 1, so a later match
            // overwriting it does no harm.
            candidate = &report;
            ++candidates;
        }
    }
    // One candidate is requested, two or more bring up the message, and none ends silently.
    if (candidates == 1) {
        Bus::post(BUS_USE_DEVICE, QualifiedAddressPayload(candidate->address, captureDevice_.connectionId));
    } else if (candidates > 1) {
        Bus::post(BUS_DISPLAY_COALESCABLE_MESSAGE_BOX,
            MessageBoxEvent(
                "Not sure what ATX Dongle to use, please right click and select Use on the adapter", kStyleOkError));
    }
}

void KVMViewer::attachDongle()
{
    // Starting a running timer again restarts it, so several calls within the wait lead to one
    // finishAttachment, which reads emulatorDevice_ as it is by then.
    attachTimer_.StartOnce(static_cast<int>(viewerSeams().attachWait.count()));
}

void KVMViewer::finishAttachment(wxTimerEvent& /*event*/)
{
    if (IsBeingDeleted())
        return;
    // The key holds both the server's and the dongle's serial, so the setting is kept per dongle
    // and server; without a stored value it is off.
    keepAwake_ = application_->configReadBool(
        KvmConfigKey::of(kKeepAwakeKey, emulatorDevice_.serverSerial, emulatorDevice_.deviceSerial), false);
    attachedEmulatorSerial_ = emulatorDevice_.deviceSerial;

    KVMIPDongleRequestPayload state;
    state.connectionId = emulatorDevice_.connectionId;
    state.address = emulatorDevice_.address;
    // Both queries are only posted here; the dongle's state and mouse mode keep their old values
    // until the answers are handled.
    Bus::post(BUS_DONGLE_STATE_QUERY, state);
    KVMIPEmulatorRequestPayload mouseMode;
    mouseMode.connectionId = emulatorDevice_.connectionId;
    mouseMode.address = emulatorDevice_.address;
    Bus::post(BUS_EMULATOR_QUERY_MOUSE_MODE, mouseMode);
    if (keepAwake_)
        keepAwakeThread_.start();
    // Comes last, so that listeners find the new keep-awake setting and emulator serial.
    notifySettingsChanged();
}
