/*
 * Stands in for KVM devices on the event bus. The emulator and ATX doubles bind handlers when
 * constructed, keep the requests that name their own device, and post replies filled from that
 * device's record. Handlers skip the event they take, so a recorder and an answering handler can
 * both see one request. The factory notes each call before it makes anything, and passes every
 * double one shared log where its construction and destruction leave its name.
 */
#include "KvmDoubles.h"

#include <algorithm>
#include <optional>
#include <utility> // for std::move

#include "Bus.h"
#include "KVMIPATXGPIORequestPayload.h"
#include "KVMIPDongleRequestPayload.h"
#include "KVMIPDongleStatePayload.h"
#include "KVMIPEmulatorMouseModePayload.h"
#include "KVMIPEmulatorRequestPayload.h"
#include "QualifiedAddressPayload.h"

namespace {

// The request's payload when it names the device.
template <class Record>
std::optional<wxAny> requestFor(const wxThreadEvent& event, const OsDeviceBoundEventPayload& device)
{
    const auto record = Bus::payloadForDevice<Record>(event, device.connectionId, device.address);
    if (!record)
        return std::nullopt;
    // wxAny holds its own copy, so the payload stays readable after the event is gone.
    return wxAny(*record);
}

} // namespace

KvmDoubleBase::KvmDoubleBase(
    std::string name, const OsDeviceBoundEventPayload& device, std::shared_ptr<KvmDoubleLife> life)
    : name_(std::move(name))
    , device_(device)
    , life_(std::move(life))
{
    // Goes through the member: the parameter was moved from above and is null by now. The log
    // itself must not be null.
    life_->made.push_back(name_);
}

KvmDoubleBase::~KvmDoubleBase()
{
    life_->destroyed.push_back(name_);
}

std::size_t KvmDoubleBase::count(BusEventId id) const
{
    return static_cast<std::size_t>(std::count_if(
        requests_.begin(), requests_.end(), [id](const KvmRequestSeen& seen) { return seen.id == id; }));
}

void KvmDoubleBase::record(BusEventId id)
{
    bindings_.bind(id, &KvmDoubleBase::recordRequest, this);
}

void KvmDoubleBase::recordRequest(wxThreadEvent& event)
{
    event.Skip();
    const auto id = static_cast<BusEventId>(event.GetId());
    std::optional<wxAny> payload;
    // The id decides which payload type is read. By the header's numbers, 199 to 208 take the
    // first branch, 210 the second and 216 to 218 the last. A newly recorded id with another
    // payload type needs its own branch.
    if (id >= BUS_EMULATOR_SEND_MIN_8 && id <= BUS_EMULATOR_WRITE_USER_SETTINGS)
        payload = requestFor<KVMIPEmulatorRequestPayload>(event, device_);
    else if (id == BUS_ATX_QUERY_POWER_LED)
        payload = requestFor<KVMIPATXGPIORequestPayload>(event, device_);
    else
        payload = requestFor<QualifiedAddressPayload>(event, device_);
    // Requests for other devices leave the payload empty and are not kept. The time is when the
    // request was handled, not when it was posted.
    if (payload)
        requests_.push_back({ id, *payload, std::chrono::steady_clock::now() });
}

EmulatorDouble::EmulatorDouble(const OsDeviceBoundEventPayload& device, std::shared_ptr<KvmDoubleLife> life)
    : KvmDoubleBase("emulator " + device.deviceSerial.utf8_string(), device, std::move(life))
{
    // Both ends are included, and the mouse-mode query lies within them, so it is recorded as well
    // as answered.
    for (int id = BUS_EMULATOR_SEND_MIN_8; id <= BUS_EMULATOR_WRITE_USER_SETTINGS; ++id)
        record(static_cast<BusEventId>(id));
    // Outside the recorded range: state queries are answered, but count() stays 0 for them.
    bindings_.bind(BUS_DONGLE_STATE_QUERY, &EmulatorDouble::answerState, this);
    bindings_.bind(BUS_EMULATOR_QUERY_MOUSE_MODE, &EmulatorDouble::answerMouseMode, this);
}

void EmulatorDouble::answerState(wxThreadEvent& event)
{
    event.Skip();
    // Only whether the query names this device matters; its contents are not used.
    if (!requestFor<KVMIPDongleRequestPayload>(event, device()))
        return;
    KVMIPDongleStatePayload reply;
    reply.connectionId = device().connectionId;
    reply.address = device().address;
    reply.state = state;
    Bus::post(BUS_DONGLE_STATE_REPLY, reply);
}

void EmulatorDouble::answerMouseMode(wxThreadEvent& event)
{
    event.Skip();
    if (!requestFor<KVMIPEmulatorRequestPayload>(event, device()))
        return;
    KVMIPEmulatorMouseModePayload answer;
    answer.connectionId = device().connectionId;
    answer.address = device().address;
    answer.mouseMode = mouseMode;
    Bus::post(BUS_EMULATOR_MOUSE_MODE, answer);
}

void EmulatorDouble::postState(std::uint8_t newState)
{
    // Stored before posting, so a later query gets the value just reported: after postState(0x40)
    // the reply says 0x40 too.
    state = newState;
    KVMIPDongleStatePayload report;
    report.connectionId = device().connectionId;
    report.address = device().address;
    report.state = newState;
    Bus::post(BUS_DONGLE_STATE, report);
}

void EmulatorDouble::postModeChanged(std::int32_t newMode)
{
    mouseMode = newMode;
    KVMIPEmulatorMouseModePayload changed;
    changed.connectionId = device().connectionId;
    changed.address = device().address;
    changed.mouseMode = newMode;
    Bus::post(BUS_EMULATOR_MOUSE_MODE_CHANGED, changed);
}

ATXDouble::ATXDouble(const OsDeviceBoundEventPayload& device, std::shared_ptr<KvmDoubleLife> life)
    : KvmDoubleBase("atx " + device.deviceSerial.utf8_string(), device, std::move(life))
{
    for (const BusEventId id :
        { BUS_ATX_QUERY_POWER_LED, BUS_ATX_PRESS_RESET, BUS_ATX_PRESS_POWER_SHORT, BUS_ATX_PRESS_POWER_LONG })
        record(id);
    bindings_.bind(BUS_ATX_ANNOUNCE, &ATXDouble::answerAnnouncement, this);
}

void ATXDouble::answerAnnouncement(wxThreadEvent& event)
{
    event.Skip();
    // The announcement's payload is not looked at, so two ATX doubles answer one announcement with
    // two attachments, each with its own record.
    Bus::post(BUS_KVM_ATTACH_DONGLE, device());
}

RecordingDeviceFactory::RecordingDeviceFactory() = default;

std::unique_ptr<wxEvtHandler> RecordingDeviceFactory::makeEmulatorDongle(
    const OsDeviceBoundEventPayload& device, Application& /*application*/)
{
    calls->push_back({ "emulator", device });
    auto made = std::make_unique<EmulatorDouble>(device, life);
    // Taken before ownership passes to the caller; the next emulator made replaces it.
    lastEmulator = made.get();
    return made;
}

std::unique_ptr<wxEvtHandler> RecordingDeviceFactory::makeATXDongle(const OsDeviceBoundEventPayload& device)
{
    calls->push_back({ "atx", device });
    auto made = std::make_unique<ATXDouble>(device, life);
    lastATX = made.get();
    return made;
}

std::unique_ptr<wxEvtHandler> RecordingDeviceFactory::makeKeyboardPassthrough(
    const OsDeviceBoundEventPayload& device)
{
    calls->push_back({ "passthrough", device });
    // The plain base binds nothing, so its requests() stays empty and only its lifetime is logged.
    return std::make_unique<KvmDoubleBase>("passthrough " + device.deviceSerial.utf8_string(), device, life);
}

std::unique_ptr<wxEvtHandler> RecordingDeviceFactory::makeHubManager(Application& /*application*/)
{
    // A hub manager belongs to no device, hence the empty record. Nothing is made, so the life log
    // gets no entry.
    calls->push_back({ "hub", OsDeviceBoundEventPayload {} });
    return nullptr;
}
