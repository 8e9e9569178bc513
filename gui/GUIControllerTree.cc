// The tree's items as the core and the KVM part change them: their
// colours, fonts, notes and images, the hubs shown or hidden, and the
// registry of tree hooks.

#include "GUIController.h"

#include "AddressConnIdStringPayload.h"
#include "Application.h"
#include "Bus.h"
#include "ConnectionTreeItemData.h"
#include "DeviceEvent.h"
#include "DeviceTree.h"
#include "DeviceTreeItemData.h"
#include "EmulateDeviceDisconnectPayload.h"
#include "OsDeviceBoundEventPayload.h"
#include "QVTreeCtrl.h"
#include "SetTreeItemAddBackgroundColourByVendorContainerPayload.h"
#include "TreeAppearance.h"
#include "TreeHookPayload.h"

// Turns bus events about devices, hubs and item looks into changes of the device tree. A handler
// unpacks its payload and quietly does nothing when the payload, the tree or the item is absent.
// Items are found by connection id and address, either here through deviceTree_ or inside
// appearance_. The hook registry at the end fills the lists used elsewhere, among them
// osDeviceBoundHooks, which the port handler asks before it touches an item. Toggling hubs and
// emulating a disconnect do not edit the tree themselves: they post a bus event.
void GUIController::handleOsDeviceBound(wxThreadEvent& event)
{
    // Called ahead of the early returns, so the event is passed on even when a hook takes the
    // device or no item matches.
    passOn(event);
    const auto bound = Bus::payload<OsDeviceBoundEventPayload>(event);
    if (!bound)
        return;
    // The device's owner (the KVM part with its own dongles) takes it whole;
    // the tree then shows no port for it.
    for (const auto& [owner, hook] : osDeviceBoundHooks) {
        // The first hook to return true ends the search: later hooks are not asked and no port
        // name is recorded.
        if (hook(*bound))
            return;
    }
    if (!deviceTree_)
        return;
    const wxTreeItemId item
        = deviceTree_->findTreeItem(tree_->GetRootItem(), bound->connectionId, bound->address);
    // The IsOk test keeps an invalid id away from GetItemData, and the cast gives null for an item
    // that holds another kind of record, such as a server.
    auto* record = item.IsOk() ? dynamic_cast<DeviceTreeItemData*>(tree_->GetItemData(item)) : nullptr;
    if (!record)
        return;
    // One device can have several ports, so names are appended: "COM3" followed by "COM4" is kept
    // as "COM3,COM4".
    if (!record->comPortNames.empty())
        record->comPortNames << ",";
    record->comPortNames << bound->comPortName;
    // Must follow the append, so that the label is formatted from the longer list.
    deviceTree_->formatDeviceItemLabel(item);
}

void GUIController::updateDeviceItemData(wxThreadEvent& event)
{
    passOn(event);
    // The same payload type as for a bound port, but here comPortName carries the video device's
    // name, and it replaces the former one instead of being appended.
    const auto bound = Bus::payload<OsDeviceBoundEventPayload>(event);
    if (!bound || !deviceTree_)
        return;
    const wxTreeItemId item
        = deviceTree_->findTreeItem(tree_->GetRootItem(), bound->connectionId, bound->address);
    // Kept for the commands that open the device; the label does not show it.
    if (auto* record = item.IsOk() ? dynamic_cast<DeviceTreeItemData*>(tree_->GetItemData(item)) : nullptr)
        record->videoDeviceName = bound->comPortName;
}

void GUIController::setTreeItemBackgroundColour(wxThreadEvent& event)
{
    passOn(event);
    if (const auto request = Bus::payload<AddressConnIdStringPayload>(event); request && appearance_)
        appearance_->setBackgroundColour(request->connectionId, request->address, request->string);
}

void GUIController::setTreeItemFont(wxThreadEvent& event)
{
    passOn(event);
    if (const auto request = Bus::payload<AddressConnIdStringPayload>(event); request && appearance_)
        appearance_->setFont(request->connectionId, request->address, request->string);
}

void GUIController::setDeviceItemNote(wxThreadEvent& event)
{
    passOn(event);
    if (const auto request = Bus::payload<AddressConnIdStringPayload>(event); request && appearance_)
        appearance_->setNote(request->connectionId, request->address, request->string);
}

void GUIController::handleShowHubsChanged(wxThreadEvent& event)
{
    // The event's integer is a connection id, narrowed to the 16 bits that such ids have in the
    // records.
    if (deviceTree_)
        deviceTree_->handleShowHubsChanged(static_cast<std::uint16_t>(event.GetInt()));
    passOn(event);
}

void GUIController::toggleShowHubs(wxCommandEvent&)
{
    if (!tree_)
        return;
    const wxTreeItemId item = tree_->GetFocusedItem();
    if (!item.IsOk())
        return;
    wxString serial;
    std::uint16_t connectionId = 0;
    if (const auto* server = dynamic_cast<const ConnectionTreeItemData*>(tree_->GetItemData(item))) {
        serial = server->serverSerial;
        connectionId = server->connectionId;
    } else if (const auto* device = dynamic_cast<const DeviceTreeItemData*>(tree_->GetItemData(item))) {
        serial = device->serverSerial;
        connectionId = device->connectionId;
    } else {
        // An item with neither record names no server, so there is no setting to flip.
        return;
    }
    // The setting is kept per server serial, not per connection: serial "AB12" gives
    // "/General/ShowHubs.AB12".
    const wxString key = wxString::Format("/General/ShowHubs.%s", serial);
    // An unset key reads as false, so the first toggle stores true.
    application_->configWriteBool(key, !application_->configReadBool(key, false));
    // Posted after the write, so that a handler reading the setting finds the new value.
    Bus::postInt(BUS_TOGGLE_SHOW_HUBS, connectionId);
}

void GUIController::setTreeItemBackgroundColourByVendor(wxThreadEvent& event)
{
    passOn(event);
    const auto request = Bus::payload<SetTreeItemAddBackgroundColourByVendorContainerPayload>(event);
    if (request && appearance_)
        appearance_->addBackgroundColour(*request);
}

void GUIController::registerTreeHook(wxThreadEvent& event)
{
    // The one handler of these ids: the hooks are the main window's alone.
    switch (event.GetId()) {
    case BUS_ADD_HUB_MENU_HOOK:
        TreeHookPayload<HubMenuHook>::registerIn(event, hubMenuHooks);
        break;
    case BUS_ADD_DEVICE_MENU_HOOK:
        TreeHookPayload<DeviceMenuHook>::registerIn(event, deviceMenuHooks);
        break;
    case BUS_ADD_DEVICE_EVENT_HOOK:
        // This list belongs to the device tree, not to the window, so a registration that comes
        // while there is no tree is dropped.
        if (deviceTree_)
            TreeHookPayload<DeviceTree::DeviceEventHook>::registerIn(event, deviceTree_->deviceEventHooks);
        break;
    case BUS_ADD_OS_DEVICE_BOUND_HOOK:
        TreeHookPayload<OsDeviceBoundHook>::registerIn(event, osDeviceBoundHooks);
        break;
    default:
        break;
    }
}

void GUIController::unregisterTreeHook(wxThreadEvent& event)
{
    // Each removal id must name the same hook type and list as its counterpart in
    // registerTreeHook.
    switch (event.GetId()) {
    case BUS_REMOVE_HUB_MENU_HOOK:
        TreeHookPayload<HubMenuHook>::unregisterIn(event, hubMenuHooks);
        break;
    case BUS_REMOVE_DEVICE_MENU_HOOK:
        TreeHookPayload<DeviceMenuHook>::unregisterIn(event, deviceMenuHooks);
        break;
    case BUS_REMOVE_DEVICE_EVENT_HOOK:
        if (deviceTree_)
            TreeHookPayload<DeviceTree::DeviceEventHook>::unregisterIn(event, deviceTree_->deviceEventHooks);
        break;
    case BUS_REMOVE_OS_DEVICE_BOUND_HOOK:
        TreeHookPayload<OsDeviceBoundHook>::unregisterIn(event, osDeviceBoundHooks);
        break;
    default:
        break;
    }
}

void GUIController::handleEmulateDeviceDisconnect(wxThreadEvent& event)
{
    // The one handler of its id: what follows is the device event it posts.
    const auto request = Bus::payload<EmulateDeviceDisconnectPayload>(event);
    if (!request || !deviceTree_)
        return;
    // The request names the device by its hub's address and a port, so the search goes from server
    // to hub to port.
    const wxTreeItemId server = deviceTree_->findServerItem(request->connectionId);
    const wxTreeItemId hub = deviceTree_->findDeviceItemByAddress(server, request->address);
    DeviceTreeItemData* record = nullptr;
    // Only the low byte of the port counts: 0x0103 looks for port 3. The call also hands back the
    // device's record through its last argument.
    const wxTreeItemId item
        = deviceTree_->findDeviceItemByPort(hub, static_cast<std::uint8_t>(request->port & 0xFF), &record);
    if (!item.IsOk() || !record)
        return;
    // As if the device had left its server: every component that holds it
    // drops it, and the server's next report brings it back.
    DeviceEvent gone = record->event;
    // Works on a copy, so the record itself stays as it is here. Zero clears the bound bit too,
    // and the fields below are blanked so that the event names no client as holding the device.
    gone.state = 0;
    gone.boundConnectionUUID.fill(0);
    gone.boundConnectionIp.fill(0);
    gone.boundConnectionIp6.fill(0);
    gone.boundClientHostname.clear();
    Bus::post(BUS_DEVICE_EVENT, gone);
}

void GUIController::setDeviceItemImage(wxThreadEvent& event)
{
    passOn(event);
    // The string goes to appearance_ uninterpreted, as with colour, font and note; finding the
    // item is left to it as well.
    if (const auto request = Bus::payload<AddressConnIdStringPayload>(event); request && appearance_)
        appearance_->setImage(request->connectionId, request->address, request->string);
}
