// The KVM entries of the main window's device menu: the capture device's
// View label, the USB Port submenu of a device on one of the maker's hubs
// and the dongles' Emulator and ATX submenus, with their requests and their
// removal when the menu closes.

#include <wx/menu.h>
#include <wx/thread.h> // for wxIsMainThread
#include <wx/xrc/xmlres.h>

#include "AddressConnIdStringPayload.h"
#include "Bus.h"
#include "DeviceTreeItemData.h"
#include "HubManager.h"
#include "KVMIP.h"
#include "Language.h"
#include "LocalApplication.h"
#include "QualifiedAddressPayload.h"

namespace {

constexpr const char* kShareEntry = "shareMenuItem";
constexpr const char* kPortPowerEntry = "ppMenu";
constexpr const char* kPowerCycleEntry = "powerCyclePort";
constexpr const char* kEmulatorEntry = "emulatorMenu";
constexpr const char* kEmulatorFirmwareEntry = "updateEmulatorDongleFirmware";
constexpr const char* kATXEntry = "atxMenu";
constexpr const char* kResetEntry = "atxPressReset";
constexpr const char* kPowerShortEntry = "atxPressPowerShort";
constexpr const char* kPowerLongEntry = "atxPressPowerLong";
constexpr const char* kATXSeparatorEntry = "atxSeparator";
constexpr const char* kATXFirmwareEntry = "updateATXDongleFirmware";
constexpr const char* kGroupingEntry = "groupingMenu";

// The dongle's firmware dialog starts with this file name.
constexpr const char* kATXFirmwareFiles = "atx_firmware_*_update.cab";
constexpr const char* kEmulatorFirmwareFiles = "emulator_firmware_*_update.cab";

// The dongle itself answers to these texts only in English, whatever the
// language.
constexpr const char* kATXLabel = "ATX";
constexpr const char* kResetLabel = "Short Press Reset Button";
constexpr const char* kPowerShortLabel = "Short Press Power Button";
constexpr const char* kPowerLongLabel = "Long Press Power Button";
constexpr const char* kATXFirmwareLabel = "Update ATX Dongle Firmware...";

int entryId(const char* name)
{
    return wxXmlResource::GetXRCID(name);
}

// The device is used by this client when the server names this client's
// connection as the one that binds it.
bool usedHere(const DeviceTreeItemData& item)
{
    return item.connectionUUID == item.boundConnectionUUID;
}

// Puts the dongle's submenu at the top of the menu.
void insertFirst(wxMenu& deviceMenu, const char* name, const wxString& label, wxMenu* submenu)
{
    if (deviceMenu.GetMenuItemCount() == 0)
        deviceMenu.Append(entryId(name), label, submenu);
    else
        deviceMenu.Insert(0, entryId(name), label, submenu);
}

void postDeviceRequest(BusEventId id, std::uint16_t connectionId, std::uint32_t address)
{
    Bus::post(id, QualifiedAddressPayload(address, connectionId));
}

} // namespace

KVMIP::ListedDevice KVMIP::listedDevice(std::uint16_t connectionId, std::uint32_t address) const
{
    ListedDevice device;
    if (const auto* local = dynamic_cast<const LocalApplication*>(&application_))
        device.deviceSerial = local->lookupDeviceIdsByAddress(
            connectionId, address, &device.idVendor, &device.idProduct, &device.found);
    return device;
}

void KVMIP::buildDeviceMenu(bool /*adminMode*/, DeviceTreeItemData& item, wxMenu* deviceMenu,
    wxFrame* mainFrame, const wxString& selection)
{
    wxASSERT(wxIsMainThread());
    // The menu of the previous popup has long closed and its choice, if
    // any, has been delivered.
    detachedEntries_.clear();
    if (!deviceMenu)
        return;
    // A menu that never closed still holds the entries of its popup.
    takeOutEntry(*deviceMenu, kPortPowerEntry, &KVMIP::onPortPowerMenuClose);
    takeOutEntry(*deviceMenu, kGroupingEntry, &KVMIP::onGroupingMenuClose);
    takeOutEntry(*deviceMenu, kATXEntry, &KVMIP::onATXMenuClose);
    takeOutEntry(*deviceMenu, kEmulatorEntry, &KVMIP::onEmulatorMenuClose);

    if (item.idVendor == kVendor && item.idProduct == kCaptureDevice) {
        if (wxMenuItem* share = deviceMenu->FindItem(entryId(kShareEntry))) {
            // A capture device another client uses keeps the main window's
            // word for it.
            if ((item.state & DeviceEvent::kStateBound) == 0)
                share->SetItemLabel(translate("VIEW_MENU_ITEM"));
            else if (usedHere(item))
                share->SetItemLabel(translate("STOP_VIEWING_MENU_ITEM"));
        }
    }

    addPortPowerMenu(item, *deviceMenu);

    if (wxSplit(selection, ',', '\0').size() >= 2) {
        addGroupingMenu(item, *deviceMenu, mainFrame, selection);
        return;
    }
    addDongleMenu(item, *deviceMenu);
}

void KVMIP::addPortPowerMenu(const DeviceTreeItemData& item, wxMenu& deviceMenu)
{
    const ListedDevice hub = listedDevice(item.connectionId, item.parentHubAddress);
    if (!hub.found || !HubManager::isControlledHub(hub.idVendor, hub.idProduct))
        return;
    auto* submenu = new wxMenu;
    submenu->Append(entryId(kPowerCycleEntry), ::translate("POWER_CYCLE_TEXT"));
    // The port is the one the clicked device hangs on, so the request names
    // the device, not its hub.
    bindEntry(*submenu, kPowerCycleEntry, &KVMIP::onPowerCyclePort, item.connectionId, item.address);
    deviceMenu.Append(entryId(kPortPowerEntry), ::translate("USB_PORT_TEXT"), submenu);
    deviceMenu.Bind(wxEVT_MENU_CLOSE, &KVMIP::onPortPowerMenuClose, this);
}

void KVMIP::addDongleMenu(const DeviceTreeItemData& item, wxMenu& deviceMenu)
{
    if (item.idVendor != kVendor || !usedHere(item))
        return;
    if (item.idProduct == kEmulatorDongle) {
        auto* submenu = new wxMenu;
        submenu->Append(entryId(kEmulatorFirmwareEntry), translate("UPDATE_EMULATOR_FIRMWARE_MENU_ITEM"));
        insertFirst(deviceMenu, kEmulatorEntry, translate("EMULATOR_MENU_ITEM"), submenu);
        bindEntry(*submenu, kEmulatorFirmwareEntry, &KVMIP::onUpdateEmulatorDongleFirmware, item.connectionId,
            item.address);
        deviceMenu.Bind(wxEVT_MENU_CLOSE, &KVMIP::onEmulatorMenuClose, this);
    } else if (item.idProduct == kATXDongle) {
        struct Press {
            const char* name;
            const char* label;
            EntryHandler handler;
        };
        const Press presses[] = {
            { kResetEntry, kResetLabel, &KVMIP::onPressReset },
            { kPowerShortEntry, kPowerShortLabel, &KVMIP::onPressPowerShort },
            { kPowerLongEntry, kPowerLongLabel, &KVMIP::onPressPowerLong },
        };
        auto* submenu = new wxMenu;
        for (const Press& press : presses)
            submenu->Append(entryId(press.name), press.label);
        submenu->Append(entryId(kATXSeparatorEntry), wxEmptyString, wxEmptyString, wxITEM_SEPARATOR);
        submenu->Append(entryId(kATXFirmwareEntry), kATXFirmwareLabel);
        insertFirst(deviceMenu, kATXEntry, kATXLabel, submenu);
        for (const Press& press : presses)
            bindEntry(*submenu, press.name, press.handler, item.connectionId, item.address);
        bindEntry(
            *submenu, kATXFirmwareEntry, &KVMIP::onUpdateATXDongleFirmware, item.connectionId, item.address);
        deviceMenu.Bind(wxEVT_MENU_CLOSE, &KVMIP::onATXMenuClose, this);
    }
}

void KVMIP::bindEntry(wxMenu& submenu, const char* name, EntryHandler handler, std::uint16_t connectionId,
    std::uint32_t address)
{
    submenu.Bind(
        wxEVT_MENU,
        [this, handler, connectionId, address](
            wxCommandEvent& event) { (this->*handler)(event, connectionId, address); },
        entryId(name));
}

// --- the entries' requests ------------------------------------------------------------

void KVMIP::onPowerCyclePort(wxCommandEvent& /*event*/, std::uint16_t connectionId, std::uint32_t address)
{
    postDeviceRequest(BUS_POWER_CYCLE_PORT, connectionId, address);
}

void KVMIP::onPressReset(wxCommandEvent& /*event*/, std::uint16_t connectionId, std::uint32_t address)
{
    postDeviceRequest(BUS_ATX_PRESS_RESET, connectionId, address);
}

void KVMIP::onPressPowerShort(wxCommandEvent& /*event*/, std::uint16_t connectionId, std::uint32_t address)
{
    postDeviceRequest(BUS_ATX_PRESS_POWER_SHORT, connectionId, address);
}

void KVMIP::onPressPowerLong(wxCommandEvent& /*event*/, std::uint16_t connectionId, std::uint32_t address)
{
    postDeviceRequest(BUS_ATX_PRESS_POWER_LONG, connectionId, address);
}

void KVMIP::onUpdateATXDongleFirmware(
    wxCommandEvent& /*event*/, std::uint16_t connectionId, std::uint32_t address)
{
    Bus::post(
        BUS_DONGLE_UPDATE_FIRMWARE, AddressConnIdStringPayload(address, connectionId, kATXFirmwareFiles));
}

void KVMIP::onUpdateEmulatorDongleFirmware(
    wxCommandEvent& /*event*/, std::uint16_t connectionId, std::uint32_t address)
{
    Bus::post(BUS_DONGLE_UPDATE_FIRMWARE,
        AddressConnIdStringPayload(address, connectionId, kEmulatorFirmwareFiles));
}

// --- the menu's close ------------------------------------------------------------------

void KVMIP::closeEntry(wxMenuEvent& event, const char* name, CloseHandler self)
{
    // Every other pending close handler runs too.
    event.Skip();
    // A submenu's own close reaches the device menu's handlers too; it
    // holds none of their entries.
    if (wxMenu* menu = event.GetMenu())
        takeOutEntry(*menu, name, self);
}

void KVMIP::takeOutEntry(wxMenu& menu, const char* name, CloseHandler self)
{
    const int id = entryId(name);
    if (!menu.FindItem(id))
        return;
    for (wxMenuItem* entry : menu.GetMenuItems()) {
        if (entry->GetId() == id) {
            // Taken out with its submenu and the handlers bound there, which
            // a choice delivered after the close still reaches.
            detachedEntries_.emplace_back(menu.Remove(entry));
            break;
        }
    }
    menu.Unbind(wxEVT_MENU_CLOSE, self, this);
}

void KVMIP::onPortPowerMenuClose(wxMenuEvent& event)
{
    closeEntry(event, kPortPowerEntry, &KVMIP::onPortPowerMenuClose);
}

void KVMIP::onGroupingMenuClose(wxMenuEvent& event)
{
    closeEntry(event, kGroupingEntry, &KVMIP::onGroupingMenuClose);
}

void KVMIP::onATXMenuClose(wxMenuEvent& event)
{
    closeEntry(event, kATXEntry, &KVMIP::onATXMenuClose);
}

void KVMIP::onEmulatorMenuClose(wxMenuEvent& event)
{
    closeEntry(event, kEmulatorEntry, &KVMIP::onEmulatorMenuClose);
}
