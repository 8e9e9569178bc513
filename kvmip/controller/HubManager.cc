/*
 * Turns bus requests, text commands and hub menu choices into USB control transfers to hubs. Bus
 * requests first pass hubOf, which refuses devices that are not controlled hubs. Requests whose
 * answer counts are kept in pending_ under a number; the answer, read on the protocol thread, is
 * handed to the main thread through link_, and either it or the time limit ends the entry. A
 * setting the hub accepted is followed by a reset. Apart from link_, which its mutex guards, the
 * state belongs to the main thread, where the manager must be made and destroyed.
 */
#include "HubManager.h"

#include <algorithm> // for std::find
#include <utility> // for std::move

#include <wx/log.h>
#include <wx/menu.h>
#include <wx/thread.h> // for wxIsMainThread
#include <wx/xrc/xmlres.h>

#include "AddressConnIdStringPayload.h"
#include "Application.h"
#include "Bus.h"
#include "BusHandlers.h"
#include "CompletionTokenRegistry.h"
#include "ConnectionManager.h"
#include "DeviceTreeItemData.h"
#include "EmulateDeviceDisconnectPayload.h"
#include "GUIController.h"
#include "HubWords.h"
#include "Language.h"
#include "LimitedLog.h"
#include "LogFront.h"
#include "Message.h"
#include "MessageLayout.h"
#include "MessageType.h"
#include "MutexLock.h"
#include "QualifiedAddressPayload.h"
#include "TreeHookPayload.h"

namespace {

// Vendor request 2: host to device, vendor type, device recipient.
constexpr std::uint8_t kVendorRequestType = 0x40;
constexpr std::uint8_t kVendorRequest = 0x02;
// The hub class's port feature requests.
constexpr std::uint8_t kPortRequestType = 0x23;
constexpr std::uint8_t kClearFeature = 0x01;
constexpr std::uint8_t kSetFeature = 0x03;
constexpr std::uint16_t kPortPower = 8;

// The flex values travel in the setup's value field; attach goes with kOn and detach with kOff.
constexpr std::uint16_t kFlexAttachValue = 0x8562;
constexpr std::uint16_t kFlexDetachValue = 0x8520;
// A vendor request carries two data bytes: first kOn or kOff, then what it is about, one of
// kFlexPort, kHfc, kBootRom and kReset. kOff and kReset are both 2 but stand in different bytes.
constexpr std::uint8_t kOn = 0x01;
constexpr std::uint8_t kOff = 0x02;
constexpr std::uint8_t kFlexPort = 0x04;
constexpr std::uint8_t kHfc = 0x00;
constexpr std::uint8_t kBootRom = 0x03;
constexpr std::uint8_t kReset = 0x02;

// The menu offers ports 1 to 4 without asking the hub how many it has.
constexpr std::uint16_t kPorts = 4;

// A request's result when it could not even be sent.
constexpr std::int32_t kNotSent = 19;
// The server's answer to a port power request it could not carry out until
// its driver is installed.
constexpr std::int32_t kDriverNotReady = 1168;

// buildHubMenu adds the item under this name and onHubMenuClose finds it again by it, so both must
// use the same one.
constexpr const char* kHubControlItem = "qvHubControl";

// Lays out the setup bytes, then the data. Gives null when the message cannot be made, which
// send() turns into false.
std::unique_ptr<Message> controlRequest(std::uint32_t hub, std::uint8_t requestType, std::uint8_t request,
    std::uint16_t value, std::uint16_t index, const std::vector<std::uint8_t>& data, std::uint64_t token)
{
    std::unique_ptr<Message> message = Message::create(MSG_ASYNC_CTRL_TRANSFER,
        static_cast<std::uint32_t>(MessageLayout::AsyncCtrlTransfer::kSetupLength + data.size()));
    if (!message)
        return nullptr;
    message->setDeviceAddress(hub);
    // The tag leads the answer back to the callback registered under the token. Requests whose
    // answer nobody here waits for pass 0.
    message->setRequestTag(token);
    std::span<std::uint8_t> payload = message->payload();
    payload[0] = requestType;
    payload[1] = request;
    // Two-byte fields go low byte first: the value 0x8562 is written as 62 85.
    payload[2] = static_cast<std::uint8_t>(value);
    payload[3] = static_cast<std::uint8_t>(value >> 8);
    payload[4] = static_cast<std::uint8_t>(index);
    payload[5] = static_cast<std::uint8_t>(index >> 8);
    payload[6] = static_cast<std::uint8_t>(data.size());
    payload[7] = static_cast<std::uint8_t>(data.size() >> 8);
    std::copy(data.begin(), data.end(), payload.begin() + MessageLayout::AsyncCtrlTransfer::kSetupLength);
    return message;
}

// An answer too short to hold a status reads as 0. finishAwaited counts that as a failure, and the
// port power callback stays silent on it.
std::int32_t resultOf(const Message& answer)
{
    return answer.read<std::int32_t>(MessageLayout::StatusReply::kStatus).value_or(0);
}

const char* nameOf(std::uint8_t value)
{
    return value == kOn ? "on" : "off";
}

} // namespace

// The constructor binds and the destructor unbinds from this one table, so the two cannot drift
// apart. The flex and reboot handlers take their event; the other four skip it, so that further
// handlers see it too.
const std::array<HubManager::HandlerBinding, 7> HubManager::kHandlers { {
    { BUS_HUB_FLEX_CONNECT, &HubManager::handleSwitchFlexConnect },
    { BUS_HUB_FLEX_DISCONNECT, &HubManager::handleSwitchFlexDisconnect },
    { BUS_CUSTOM_EVENT, &HubManager::handleHubTextCommand },
    { BUS_HUB_HFC_ON, &HubManager::handleEnableHFC },
    { BUS_HUB_HFC_OFF, &HubManager::handleDisableHFC },
    { BUS_HUB_BOOT_ROM, &HubManager::bootHubROM },
    { BUS_HUB_REBOOT, &HubManager::handleRebootHub },
} };

HubManager::HubManager(Application& application, DeviceIds deviceIds)
    : HubManager(application, std::move(deviceIds), Options {})
{
}

HubManager::HubManager(Application& application, DeviceIds deviceIds, Options options)
    : application_(application)
    , deviceIds_(std::move(deviceIds))
    , options_(options)
{
    wxASSERT(wxIsMainThread());
    {
        // The owner is set before any request can be sent, so an answer's callback never finds the
        // link without its manager while that lives.
        MutexLock lock(link_->mutex);
        link_->owner = this;
    }
    // One token serves the port power requests of all hubs until the destructor removes it. The
    // callback captures nothing, so it needs no link to the manager when it runs on another
    // thread.
    portPowerToken_ = CompletionTokenRegistry::instance().add([](const Message& answer) {
        if (resultOf(answer) == kDriverNotReady)
            QV_LOG_ERROR(
                "Failed to switch USB port power, please reboot the server to automatically finish driver "
                "installation. The USB power will then be controllable after reboot.");
    });
    // Without an application object nothing is bound and bound_ stays false, which keeps the
    // destructor from unbinding what was never bound.
    if (BusHandlers* handlers = BusHandlers::ofApplication()) {
        for (const HandlerBinding& binding : kHandlers)
            handlers->Bind(wxEVT_THREAD, binding.handler, this, binding.id);
        bound_ = true;
    }
    // The manager's own pointer goes along with the hook; the destructor posts the same pointer to
    // have the hook removed.
    TreeHookPayload<GUIController::HubMenuHook>::post(
        BUS_ADD_HUB_MENU_HOOK,
        [this](DeviceTreeItemData& hub, DeviceTreeItemData* parentHub, wxMenu* menu) {
            buildHubMenu(hub, parentHub, menu);
        },
        this);
}

HubManager::~HubManager()
{
    wxASSERT(wxIsMainThread());
    // No port stays without power because its cycle was cut short.
    for (auto& [number, cycle] : powerCycles_) {
        cycle.timer->Stop();
        // Must come before portPowerToken_ is removed below, as the request is sent with it.
        switchPortPower(cycle.connectionId, cycle.hub, cycle.port, true);
    }
    powerCycles_.clear();
    {
        // Waits for a callback that is just queueing its answer; one that comes later finds no
        // owner and does nothing. Calls already queued on the manager are dropped with its event
        // handler base.
        MutexLock lock(link_->mutex);
        link_->owner = nullptr;
    }
    for (auto& [number, pending] : pending_)
        CompletionTokenRegistry::instance().remove(pending.token);
    pending_.clear();
    CompletionTokenRegistry::instance().remove(portPowerToken_);
    if (bound_) {
        for (const HandlerBinding& binding : kHandlers)
            BusHandlers::instance().Unbind(wxEVT_THREAD, binding.handler, this, binding.id);
    }
    Bus::postObject(BUS_REMOVE_HUB_MENU_HOOK, this);
}

// Vendor and product must both match. The check stands before the bus requests, in hubOf, and
// before the hub menu.
bool HubManager::isControlledHub(std::uint16_t idVendor, std::uint16_t idProduct)
{
    return idVendor == kVendor
        && std::find(std::begin(kHubProducts), std::end(kHubProducts), idProduct) != std::end(kHubProducts);
}

// --- sending ----------------------------------------------------------------------

bool HubManager::send(std::uint16_t connectionId, std::unique_ptr<Message> message)
{
    // A message that could not be made, a missing connection manager and a refused send all give
    // false, so callers need only one error path.
    ConnectionManager* connections = application_.connectionManager;
    // Once handed over the connection owns the message; otherwise it goes
    // here.
    return message && connections && connections->sendToConnection(connectionId, message);
}

// The index is 0 in each vendor request. HFC on, for example, goes out as setup 40 02 00 00 00 00
// 02 00 with the data 01 00.
bool HubManager::sendVendorRequest(std::uint16_t connectionId, std::uint32_t hub, std::uint16_t value,
    std::uint8_t first, std::uint8_t second, std::uint64_t token)
{
    return send(connectionId,
        controlRequest(hub, kVendorRequestType, kVendorRequest, value, 0, { first, second }, token));
}

// The feature goes in the value, the port in the index, and there is no data: switching port 3 off
// is 23 01 08 00 03 00 00 00.
bool HubManager::sendPortPower(
    std::uint16_t connectionId, std::uint32_t hub, std::uint16_t port, bool on, std::uint64_t token)
{
    return send(connectionId,
        controlRequest(hub, kPortRequestType, on ? kSetFeature : kClearFeature, kPortPower, port, {}, token));
}

void HubManager::switchPortPower(std::uint16_t connectionId, std::uint32_t hub, std::uint16_t port, bool on)
{
    // Success here means only that the connection took the message. The server's result comes
    // later, to the callback of portPowerToken_.
    if (!sendPortPower(connectionId, hub, port, on, portPowerToken_)) {
        QV_LOG_ERROR("Failed to send HUB request for power switch, is the hub still connected?");
        return;
    }
    if (on)
        return;
    // The device behind the port is gone at once, without waiting for the
    // server to notice.
    EmulateDeviceDisconnectPayload gone;
    gone.connectionId = connectionId;
    // The address is the hub's, not that of the lost device: hub and port together tell which
    // device is meant.
    gone.address = hub;
    gone.port = port;
    Bus::post(BUS_EMULATE_DEVICE_DISCONNECT, gone);
}

// --- requests that wait for their answer -------------------------------------------

void HubManager::enableQVHubHFC(std::uint16_t connectionId, std::uint32_t hub, bool on)
{
    sendAwaited(on ? Awaited::HfcOn : Awaited::HfcOff, connectionId, hub);
}

// Registers a callback, sends, then starts the time limit. The entry in pending_ ends in
// answerArrived or answerTimedOut, whichever runs first; a request that could not be sent never
// gets one.
void HubManager::sendAwaited(Awaited what, std::uint16_t connectionId, std::uint32_t hub)
{
    // Taken before the token exists, because the callback must carry the key under which pending_
    // will hold the request.
    const std::uint64_t request = nextNumber_++;
    // The answer comes on the connection's protocol thread; it reaches the
    // main thread only while the manager lives.
    const std::uint64_t token = CompletionTokenRegistry::instance().add(
        [link = std::weak_ptr<Link>(link_), request](const Message& answer) {
            // Read at once, since only the number and this result travel to the main thread, not
            // the message.
            const std::int32_t result = resultOf(answer);
            const std::shared_ptr<Link> alive = link.lock();
            if (!alive)
                return;
            // Held across CallAfter: the destructor needs the same mutex to clear the owner, so
            // the manager cannot vanish between the test and the queueing.
            MutexLock lock(alive->mutex);
            if (HubManager* owner = alive->owner)
                owner->CallAfter([owner, request, result] { owner->answerArrived(request, result); });
        });

    // The pairs of value and subject are 01 03 for boot from ROM, 01 00 for HFC on and 02 00 for
    // HFC off.
    const std::uint8_t value = what == Awaited::BootRom ? kOn : what == Awaited::HfcOn ? kOn : kOff;
    const std::uint8_t subject = what == Awaited::BootRom ? kBootRom : kHfc;
    PendingAnswer pending { what, connectionId, hub, token, nullptr };
    // The token is registered before the send, as the answer may come on the other thread before
    // this call returns.
    if (!sendVendorRequest(connectionId, hub, 0, value, subject, token)) {
        CompletionTokenRegistry::instance().remove(token);
        finishAwaited(pending, kNotSent, false);
        return;
    }
    pending.limit = std::make_unique<wxTimer>();
    pending.limit->Bind(wxEVT_TIMER, [this, request](wxTimerEvent&) { answerTimedOut(request); });
    pending.limit->StartOnce(static_cast<int>(options_.answerLimit.count()));
    // Entering the request after the send loses no answer: answerArrived is queued by CallAfter,
    // so it runs from the event loop, once this method has returned.
    pending_.emplace(request, std::move(pending));
}

void HubManager::answerArrived(std::uint64_t request, std::int32_t result)
{
    const auto found = pending_.find(request);
    if (found == pending_.end())
        return; // timed out already
    // Taken out of the map before it is finished, so that a time limit event still to come finds
    // no entry.
    PendingAnswer pending = std::move(found->second);
    pending_.erase(found);
    // The timer may be destroyed at the end of this method, without retire(), because its own
    // handler is not what is running.
    pending.limit->Stop();
    CompletionTokenRegistry::instance().remove(pending.token);
    finishAwaited(pending, result, true);
}

// Gives the request up with a log line and sends no reset, since it is unknown whether the hub
// took the setting. An answer already queued for the main thread finds no entry and is dropped.
void HubManager::answerTimedOut(std::uint64_t request)
{
    const auto found = pending_.find(request);
    if (found == pending_.end())
        return;
    // A reference into the map, valid only until the erase at the end.
    const PendingAnswer& pending = found->second;
    CompletionTokenRegistry::instance().remove(pending.token);
    const char* what = pending.what == Awaited::BootRom ? "boot from ROM"
        : pending.what == Awaited::HfcOn                ? "HFC on"
                                                        : "HFC off";
    QV_LOG_ERROR("Hub %u on connection %u did not answer its %s request within %.1f s",
        unsigned { pending.hub }, unsigned { pending.connectionId }, what,
        std::chrono::duration<double>(options_.answerLimit).count());
    // Moved out before the erase, which would otherwise destroy the timer, and the bound lambda
    // with it, while that lambda is running.
    retire(std::move(found->second.limit));
    pending_.erase(found);
}

// Logs the outcome and resets the hub on success. For a request that was sent, a result above 0 is
// success and 0 or less a failure; kNotSent is 19, so without the sent flag it would pass for
// success.
void HubManager::finishAwaited(const PendingAnswer& pending, std::int32_t result, bool sent)
{
    // A request that could not be sent failed with its own error number,
    // which is positive.
    const bool failed = !sent || result <= 0;
    if (pending.what == Awaited::BootRom) {
        if (failed) {
            QV_LOG_LIMITED_ERROR("hub " + std::to_string(pending.hub) + " on connection "
                    + std::to_string(pending.connectionId),
                "Error %d switching Hub boot from ROM", result);
            return;
        }
        QV_LOG_LIMITED_MESSAGE(
            "hub " + std::to_string(pending.hub) + " on connection " + std::to_string(pending.connectionId),
            "BOOT ROM set OK");
    } else {
        const bool on = pending.what == Awaited::HfcOn;
        if (failed) {
            QV_LOG_LIMITED_ERROR("hub " + std::to_string(pending.hub) + " on connection "
                    + std::to_string(pending.connectionId),
                "Error %d switching Hub HFC %s", result, nameOf(on ? kOn : kOff));
            return;
        }
        QV_LOG_LIMITED_MESSAGE(
            "hub " + std::to_string(pending.hub) + " on connection " + std::to_string(pending.connectionId),
            "%s HFC", on ? "Enabled" : "Disabled");
    }
    // Reached only on success, as both branches return on failure: a hub that refused the setting
    // is not reset.
    sendResetAfter(pending);
}

void HubManager::sendResetAfter(const PendingAnswer& pending)
{
    // Sent with token 0, so the log line says that the reset was handed to the connection, not
    // that the hub has carried it out.
    if (sendVendorRequest(pending.connectionId, pending.hub, 0, kOn, kReset, 0))
        QV_LOG_MESSAGE("Hub Reset");
    else if (pending.what == Awaited::BootRom)
        QV_LOG_ERROR("Failed to send HUB reset for boot ROM switch, is the hub still connected?");
    else
        QV_LOG_ERROR("Failed to send HUB reset for HFC switch, is the hub still connected?");
}

// --- bus requests -----------------------------------------------------------------

std::optional<std::pair<std::uint16_t, std::uint32_t>> HubManager::hubOf(const wxThreadEvent& event) const
{
    // An event without the right payload ends silently; a device that is unknown or no controlled
    // hub is logged. Without a deviceIds_ function each request is refused.
    const auto request = Bus::payload<QualifiedAddressPayload>(event);
    if (!request)
        return std::nullopt;
    // A request may come from a text anyone can type at any device: only
    // the maker's hubs get hub requests.
    const auto ids = deviceIds_ ? deviceIds_(request->connectionId, request->address) : std::nullopt;
    if (!ids || !isControlledHub(ids->first, ids->second)) {
        QV_LOG_ERROR("Device %u on connection %u is not a hub that takes hub requests; nothing sent",
            unsigned { request->address }, unsigned { request->connectionId });
        return std::nullopt;
    }
    return std::make_pair(request->connectionId, request->address);
}

void HubManager::handleSwitchFlexConnect(wxThreadEvent& event)
{
    // True only when the hub passed hubOf and the send failed, so a refused device gets hubOf's
    // log line alone. The data bytes are 01 04.
    if (const auto hub = hubOf(event);
        hub && !sendVendorRequest(hub->first, hub->second, kFlexAttachValue, kOn, kFlexPort, 0))
        QV_LOG_ERROR("Failed to send HUB request for host switch, is the hub still connected?");
}

void HubManager::handleSwitchFlexDisconnect(wxThreadEvent& event)
{
    // The same pattern as attaching, with the data bytes 02 04.
    if (const auto hub = hubOf(event);
        hub && !sendVendorRequest(hub->first, hub->second, kFlexDetachValue, kOff, kFlexPort, 0))
        QV_LOG_ERROR("Failed to send HUB request for host unswitch, is the hub still connected?");
}

void HubManager::handleEnableHFC(wxThreadEvent& event)
{
    event.Skip();
    if (const auto hub = hubOf(event))
        enableQVHubHFC(hub->first, hub->second, true);
}

void HubManager::handleDisableHFC(wxThreadEvent& event)
{
    event.Skip();
    if (const auto hub = hubOf(event))
        enableQVHubHFC(hub->first, hub->second, false);
}

void HubManager::bootHubROM(wxThreadEvent& event)
{
    event.Skip();
    // Only the setting is sent here; the reset follows from finishAwaited once the hub has
    // answered.
    if (const auto hub = hubOf(event))
        sendAwaited(Awaited::BootRom, hub->first, hub->second);
}

void HubManager::handleRebootHub(wxThreadEvent& event)
{
    const auto hub = hubOf(event);
    if (!hub)
        return;
    // The same request as in sendResetAfter, but sent at once, with no setting before it and no
    // answer awaited.
    if (sendVendorRequest(hub->first, hub->second, 0, kOn, kReset, 0))
        QV_LOG_MESSAGE("Rebooted Hub");
    else
        QV_LOG_ERROR("Failed to send HUB request for reboot, is the hub still connected?");
}

void HubManager::handleHubTextCommand(wxThreadEvent& event)
{
    event.Skip();
    const auto text = Bus::payload<AddressConnIdStringPayload>(event);
    if (!text)
        return;
    // Posted to the bus rather than called directly, so a typed command passes the check in hubOf
    // like any other request. Text that is no hub command gives no request. The payload takes the
    // address first, then the connection, the reverse of the methods here.
    if (const auto request = HubWords::requestFor(text->string))
        Bus::post(*request, QualifiedAddressPayload(text->address, text->connectionId));
}

// --- the hub menu -----------------------------------------------------------------

void HubManager::buildHubMenu(DeviceTreeItemData& hub, DeviceTreeItemData* /*parentHub*/, wxMenu* menu)
{
    if (!menu || !isControlledHub(hub.idVendor, hub.idProduct))
        return;
    // Copied, because the menu's lambdas run later and must not depend on the tree item still
    // being there.
    const std::uint16_t connectionId = hub.connectionId;
    const std::uint32_t address = hub.address;
    const wxString port = translate("PORT_TEXT");

    struct PortMenu {
        const char* id;
        const char* label;
        const char* itemPrefix;
        std::function<void(std::uint16_t)> act;
    };
    const PortMenu portMenus[] = {
        { "powerCycle", "POWER_CYCLE_TEXT", "powerCyclePort",
            [this, connectionId, address](std::uint16_t n) {
                onPowerCyclePort(connectionId, address, n);
            } },
        { "powerOff", "POWER_OFF_TEXT", "powerOffPort",
            [this, connectionId, address](std::uint16_t n) {
                switchPortPower(connectionId, address, n, false);
            } },
        { "powerOn", "POWER_ON_TEXT", "powerOnPort",
            [this, connectionId, address](std::uint16_t n) {
                switchPortPower(connectionId, address, n, true);
            } },
    };

    // Plain new is right for these menus: each belongs to its parent menu once it is appended.
    auto* hubControl = new wxMenu;
    for (const PortMenu& portMenu : portMenus) {
        auto* submenu = new wxMenu;
        for (std::uint16_t n = 1; n <= kPorts; ++n) {
            // The name, such as powerOffPort2, gives the same id for every hub. The choice still
            // reaches the right hub, as the handler is bound on this submenu and holds the hub's
            // address.
            const int id
                = wxXmlResource::GetXRCID(wxString::Format("%s%u", portMenu.itemPrefix, unsigned { n }));
            submenu->Append(id, wxString::Format("%s %u", port, unsigned { n }));
            // act is copied into the handler, since portMenus ends with this method while the menu
            // lives on.
            submenu->Bind(
                wxEVT_MENU, [act = portMenu.act, n](wxCommandEvent&) { act(n); }, id);
        }
        hubControl->Append(wxXmlResource::GetXRCID(portMenu.id), translate(portMenu.label), submenu);
    }
    hubControl->Append(
        wxXmlResource::GetXRCID("groupSeparator"), wxEmptyString, wxEmptyString, wxITEM_SEPARATOR);
    const int flexId = wxXmlResource::GetXRCID("flexHub");
    hubControl->Append(flexId, translate("ATTACH_TO_ALT_HOST_TEXT"));
    hubControl->Bind(
        wxEVT_MENU,
        [connectionId, address](wxCommandEvent&) {
            // Goes over the bus and so through hubOf, unlike the port power items, which act on
            // the manager directly.
            Bus::post(BUS_HUB_FLEX_CONNECT, QualifiedAddressPayload(address, connectionId));
        },
        flexId);

    menu->Append(wxXmlResource::GetXRCID(kHubControlItem), translate("HUB_CONTROL_TEXT"), hubControl);
    // Lets the hub item be taken out again at the close, so that a menu used for another device
    // does not keep this hub's entries.
    menu->Bind(wxEVT_MENU_CLOSE, &HubManager::onHubMenuClose, this);
}

void HubManager::onHubMenuClose(wxMenuEvent& event)
{
    event.Skip();
    wxMenu* menu = event.GetMenu();
    const int id = wxXmlResource::GetXRCID(kHubControlItem);
    // FindItem looks into submenus too, but the loop below takes the item only from the menu's own
    // list.
    if (!menu || !menu->FindItem(id))
        return;
    // Taken out, not destroyed: a choice in its submenus may be delivered
    // after the close.
    for (wxMenuItem* item : menu->GetMenuItems()) {
        if (item->GetId() == id) {
            // Remove hands the item to the caller, and detached_ keeps it alive. The loop must
            // stop here, because the list it walks has just changed.
            detached_.emplace_back(menu->Remove(item));
            break;
        }
    }
    // buildHubMenu binds anew each time it adds the item, so without this a menu used again would
    // gather handlers.
    menu->Unbind(wxEVT_MENU_CLOSE, &HubManager::onHubMenuClose, this);
    // Runs from the event loop after this handler has returned, and frees the items and their
    // submenus.
    CallAfter([this] { detached_.clear(); });
}

// For the two places where a timer ends inside its own handler: answerTimedOut and the end of a
// power cycle.
void HubManager::retire(std::unique_ptr<wxTimer> timer)
{
    // The timer is the one whose handler runs now: it goes once that
    // handler has returned.
    retiredTimers_.push_back(std::move(timer));
    CallAfter([this] { retiredTimers_.clear(); });
}

void HubManager::onPowerCyclePort(std::uint16_t connectionId, std::uint32_t hub, std::uint16_t port)
{
    // Switching off also reports the device behind the port as disconnected. The cycle goes on
    // even if this send fails.
    switchPortPower(connectionId, hub, port, false);
    // A number for each cycle, not the port, is the key, so two cycles of one port keep separate
    // entries and each ends by switching the power on.
    const std::uint64_t number = nextNumber_++;
    PowerCycle cycle { connectionId, hub, port, std::make_unique<wxTimer>() };
    cycle.timer->Bind(wxEVT_TIMER, [this, number](wxTimerEvent&) {
        const auto found = powerCycles_.find(number);
        if (found == powerCycles_.end())
            return;
        // The entry is used first, its timer moved out next, and only then is it erased: the timer
        // is the one now calling this lambda.
        switchPortPower(found->second.connectionId, found->second.hub, found->second.port, true);
        retire(std::move(found->second.timer));
        powerCycles_.erase(found);
    });
    cycle.timer->StartOnce(static_cast<int>(options_.powerCycleOffTime.count()));
    // The timer was started already, but it fires only from the event loop, when the entry is in
    // place. Moving the cycle moves just the pointer, so the binding on the timer holds.
    powerCycles_.emplace(number, std::move(cycle));
}
