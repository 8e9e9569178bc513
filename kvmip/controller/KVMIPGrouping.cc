// Grouping the devices of one target. The client keeps no group of its
// own: a group is the devices of one connection that carry the same
// non-empty nickname on their server, and the Grouping submenu of a
// multiple selection writes those nicknames.

#include <cstdlib> // for std::strtoul
#include <vector>

#include <wx/arrstr.h>
#include <wx/frame.h> // for wxFrame as the prompts' parent
#include <wx/menu.h>
#include <wx/xrc/xmlres.h>

#include "Bus.h"
#include "DeviceTreeItemData.h"
#include "KVMIP.h"
#include "MessageBoxEvent.h"
#include "ProductInfo.h"
#include "QVTextEntryDialog.h"
#include "SetDeviceNicknamePayload.h"

namespace {

constexpr const char* kGroupingMenuEntry = "groupingMenu";
constexpr const char* kGroupEntry = "groupMenuItem";
constexpr const char* kRenameGroupEntry = "renameGroupMenuItem";
constexpr const char* kUngroupEntry = "ungroupMenuItem";

// Not translated: the same words in every language.
constexpr const char* kCommaRefused = "Group name cannot contain a comma";
// An OK button and the exclamation icon.
constexpr std::int64_t kCommaRefusedStyle = 260;

// One device of the selection text.
struct SelectedDevice {
    std::uint16_t connectionId = 0;
    std::uint32_t address = 0;
};

// Each number is read from its leading digits; the address keeps all of
// its 32 bits.
std::uint32_t leadingNumber(const wxString& text)
{
    return static_cast<std::uint32_t>(std::strtoul(text.utf8_str().data(), nullptr, 10));
}

std::vector<SelectedDevice> selectedDevices(const wxString& selection)
{
    std::vector<SelectedDevice> devices;
    for (const wxString& entry : wxSplit(selection, ',', '\0')) {
        const wxString connection = entry.BeforeFirst('|');
        const wxString address = entry.AfterFirst('|');
        devices.push_back({ static_cast<std::uint16_t>(leadingNumber(connection)), leadingNumber(address) });
    }
    return devices;
}

} // namespace

void KVMIP::addGroupingMenu(
    const DeviceTreeItemData& item, wxMenu& deviceMenu, wxFrame* mainFrame, const wxString& selection)
{
    const std::vector<SelectedDevice> devices = selectedDevices(selection);
    if (devices.empty())
        return;
    const SelectedDevice& first = devices.front();
    const wxString name = nicknameOf(first.connectionId, first.address);
    bool same = true;
    for (const SelectedDevice& device : devices) {
        // A group lives on one server.
        if (device.connectionId != first.connectionId)
            return;
        if (nicknameOf(device.connectionId, device.address) != name)
            same = false;
    }

    auto* submenu = new wxMenu;
    if (same && !name.empty()) {
        submenu->Append(wxXmlResource::GetXRCID(kRenameGroupEntry), translate("RENAME_GROUP_MENU_ITEM"));
        submenu->Append(wxXmlResource::GetXRCID(kUngroupEntry), translate("UNGROUP_MENU_ITEM"));
        bindGroupEntry(
            *submenu, kRenameGroupEntry, &KVMIP::onRenameGroup, item.connectionId, mainFrame, selection);
        bindGroupEntry(*submenu, kUngroupEntry, &KVMIP::onUngroup, item.connectionId, mainFrame, selection);
    } else {
        submenu->Append(wxXmlResource::GetXRCID(kGroupEntry), translate("GROUP_TOGETHER_MENU_ITEM"));
        bindGroupEntry(
            *submenu, kGroupEntry, &KVMIP::onGroupTogether, item.connectionId, mainFrame, selection);
    }
    deviceMenu.Append(wxXmlResource::GetXRCID(kGroupingMenuEntry), translate("GROUPING_MENU_ITEM"), submenu);
    deviceMenu.Bind(wxEVT_MENU_CLOSE, &KVMIP::onGroupingMenuClose, this);
}

void KVMIP::bindGroupEntry(wxMenu& submenu, const char* name, GroupHandler handler,
    std::uint16_t connectionId, wxWindow* parent, const wxString& selection)
{
    submenu.Bind(
        wxEVT_MENU,
        [this, handler, connectionId, parent, selection](
            wxCommandEvent& event) { (this->*handler)(event, connectionId, parent, selection); },
        wxXmlResource::GetXRCID(name));
}

void KVMIP::onGroupTogether(
    wxCommandEvent& /*event*/, std::uint16_t /*connectionId*/, wxWindow* parent, const wxString& selection)
{
    const std::vector<SelectedDevice> devices = selectedDevices(selection);
    // The target's name is the capture device's when it has one, else the
    // first name any of the devices carries.
    wxString initial;
    for (const SelectedDevice& device : devices) {
        const ListedDevice listed = listedDevice(device.connectionId, device.address);
        if (listed.found && listed.idVendor == kVendor && listed.idProduct == kCaptureDevice) {
            initial = nicknameOf(device.connectionId, device.address);
            break;
        }
    }
    for (auto device = devices.begin(); initial.empty() && device != devices.end(); ++device)
        initial = nicknameOf(device->connectionId, device->address);
    askAndNameGroup(parent, translate("ENTER_GROUP_NAME_LABEL"), initial, selection);
}

void KVMIP::onRenameGroup(
    wxCommandEvent& /*event*/, std::uint16_t /*connectionId*/, wxWindow* parent, const wxString& selection)
{
    const std::vector<SelectedDevice> devices = selectedDevices(selection);
    const wxString initial
        = devices.empty() ? wxString() : nicknameOf(devices.front().connectionId, devices.front().address);
    askAndNameGroup(parent, translate("ENTER_NEW_GROUP_NAME_LABEL"), initial, selection);
}

void KVMIP::onUngroup(wxCommandEvent& /*event*/, std::uint16_t /*connectionId*/, wxWindow* /*parent*/,
    const wxString& selection)
{
    nameDevices(selection, wxEmptyString);
}

void KVMIP::askAndNameGroup(
    wxWindow* parent, const wxString& message, const wxString& initial, const wxString& selection)
{
    QVTextEntryDialog dialog(parent, message, productName(), initial, wxOK | wxCANCEL, wxDefaultPosition);
    if (dialog.ShowModal() != wxID_OK)
        return;
    // As typed: neither trimmed nor refused when empty, which ungroups.
    const wxString name = dialog.GetValue();
    if (name.Contains(",")) {
        Bus::post(BUS_DISPLAY_SINGLE_MESSAGE_BOX, MessageBoxEvent(kCommaRefused, kCommaRefusedStyle));
        return;
    }
    nameDevices(selection, name);
}

void KVMIP::nameDevices(const wxString& selection, const wxString& nickname)
{
    // The devices are looked up again: the list may have changed while the
    // question was open.
    for (const SelectedDevice& device : selectedDevices(selection)) {
        const ListedDevice listed = listedDevice(device.connectionId, device.address);
        if (!listed.found)
            continue;
        SetDeviceNicknamePayload request;
        request.address = device.address;
        request.connectionId = device.connectionId;
        request.idVendor = listed.idVendor;
        request.idProduct = listed.idProduct;
        request.deviceSerial = listed.deviceSerial;
        request.nickname = nickname;
        Bus::post(BUS_SET_DEVICE_NICKNAME, request);
    }
}
