// The commands of the tree's context menus that post a request, flip a
// setting of the main window or ask the user first; the use command, "Send
// to" and the dialogs with more to them live with their own parts.

#include "GUIController.h"

#include <optional>
#include <vector>

#include <wx/msgdlg.h>
#include <wx/thread.h> // for wxIsMainThread
#include <wx/treebase.h>

#include "ActivationPolicy.h"
#include "AddressConnIdStringPayload.h"
#include "AppExitRequestPayload.h"
#include "Application.h"
#include "Bus.h"
#include "ConnectionTreeItemData.h"
#include "DeviceTree.h"
#include "DeviceTreeItemData.h"
#include "IgnoreDevicePayload.h"
#include "Language.h"
#include "MainFrame.h"
#include "MessageBoxEvent.h"
#include "QVTextEntryDialog.h"
#include "QVTreeCtrl.h"
#include "ServerPropertiesController.h"
#include "ManualHubsDialogController.h"
#include "ToggleAutoUsePayload.h"
#include "Version.h"

namespace {

// Fixed English: the product's name is never translated.
const char* const kTitle = "Quorvane Client";
// The toolkit's message-box style of an error icon with an OK button.
constexpr std::int64_t kErrorStyle = 516;
// Servers from this version on can hide one device by its serial.
const char* const kFirstVersionWithSerialIgnore = "3.6.7";

// The records of the selected items, in the order the tree gives them;
// items without one are left out.
std::vector<wxTreeItemData*> selectedRecords(QVTreeCtrl* tree)
{
    std::vector<wxTreeItemData*> records;
    if (!tree)
        return records;
    wxArrayTreeItemIds selected;
    tree->GetSelections(selected);
    for (const wxTreeItemId item : selected) {
        if (wxTreeItemData* record = tree->GetItemData(item))
            records.push_back(record);
    }
    return records;
}

// Copies of the selected devices' records: a prompt is modal, and the bus
// events handled while it is open may remove the items.
std::vector<DeviceTreeItemData> selectedDevices(QVTreeCtrl* tree)
{
    std::vector<DeviceTreeItemData> devices;
    for (wxTreeItemData* record : selectedRecords(tree)) {
        if (const auto* device = dynamic_cast<const DeviceTreeItemData*>(record))
            devices.push_back(*device);
    }
    return devices;
}

// Flips a bool key (absent counts as off) and gives the new value.
bool flip(Application& application, const wxString& key)
{
    const bool on = !application.configReadBool(key, false);
    application.configWriteBool(key, on);
    return on;
}

} // namespace

void GUIController::toggleAutoFind(wxCommandEvent&)
{
    Bus::post(BUS_TOGGLE_AUTO_FIND);
}

void GUIController::showSpecifyHubsDialog(wxCommandEvent&)
{
    if (!mainFrame_)
        return;
    ManualHubsDialogController dialog(mainFrame_, application_);
    dialog.run();
}

void GUIController::toggleService(wxCommandEvent&)
{
    // The core installs, or in the service's front end removes, the service.
    Bus::post(BUS_INSTALL_SERVICE);
}

void GUIController::toggleAutoUseAll(wxCommandEvent&)
{
    Bus::post(BUS_TOGGLE_AUTO_USE_ALL);
}

void GUIController::toggleAutoMinimize(wxCommandEvent&)
{
    // Read at the next start only.
    flip(*application_, "/General/AutoMinimize");
}

void GUIController::toggleDockIcon(wxCommandEvent&)
{
    const bool on = flip(*application_, "/General/ShowMacOSDockIcon");
    if (!mainFrame_)
        return;
    if (on)
        ActivationPolicy::makeRegular(*mainFrame_);
    else
        ActivationPolicy::makeAccessory(*mainFrame_);
}

void GUIController::toggleAlwaysOnTop(wxCommandEvent&)
{
    const bool on = flip(*application_, "/General/AlwaysOnTop");
    if (!mainFrame_)
        return;
    const long style = mainFrame_->GetWindowStyleFlag();
    mainFrame_->SetWindowStyleFlag(on ? style | wxSTAY_ON_TOP : style & ~static_cast<long>(wxSTAY_ON_TOP));
}

void GUIController::showSystemMessages(wxCommandEvent&)
{
    Bus::post(BUS_SHOW_LOG_VIEWER);
}

void GUIController::showAbout(wxCommandEvent&)
{
    Bus::post(BUS_SHOW_ABOUT_DIALOG);
}

void GUIController::exitApplication(wxCommandEvent&)
{
    AppExitRequestPayload request;
    request.confirm = 1;
    Bus::post(BUS_APP_EXIT_REQUEST, request);
}

void GUIController::toggleAutoUseServer(wxCommandEvent&)
{
    for (wxTreeItemData* record : selectedRecords(tree_)) {
        const auto* server = dynamic_cast<const ConnectionTreeItemData*>(record);
        if (!server)
            continue;
        // A rule about the whole server: no device fields.
        ToggleAutoUsePayload toggle;
        toggle.serverSerial = server->serverSerial;
        toggle.serverName = server->serverName;
        toggle.serverInterfaceName = server->interfaceName;
        Bus::post(BUS_TOGGLE_AUTO_USE_HUB, toggle);
    }
}

void GUIController::showServerProperties(wxCommandEvent&)
{
    if (!mainFrame_)
        return;
    const std::vector<wxTreeItemData*> records = selectedRecords(tree_);
    if (records.empty())
        return;
    const auto* server = dynamic_cast<const ConnectionTreeItemData*>(records.front());
    if (!server)
        return;
    // The dialog keeps to its copy while the item changes or goes.
    const ConnectionTreeItemData copy(*server);
    ServerPropertiesController properties(application_, mainFrame_, copy);
}

void GUIController::toggleAutoUseDevice(wxCommandEvent&)
{
    toggleAutoUse(BUS_TOGGLE_AUTO_USE_DEVICE);
}

void GUIController::toggleAutoUsePort(wxCommandEvent&)
{
    toggleAutoUse(BUS_TOGGLE_AUTO_USE_PORT);
}

void GUIController::toggleAutoUseDevicePort(wxCommandEvent&)
{
    toggleAutoUse(BUS_TOGGLE_AUTO_USE_DEVICE_PORT);
}

void GUIController::toggleAutoUse(BusEventId busId)
{
    for (const DeviceTreeItemData& device : selectedDevices(tree_)) {
        // The core forms the server key and the rule's key from these.
        ToggleAutoUsePayload toggle;
        toggle.serverSerial = device.serverSerial;
        toggle.serverName = device.serverName;
        toggle.serverInterfaceName = device.serverInterfaceName;
        toggle.idProduct = device.idProduct;
        toggle.idVendor = device.idVendor;
        toggle.address = device.address;
        toggle.connectionId = device.connectionId;
        toggle.state = device.state;
        Bus::post(busId, toggle);
    }
}

void GUIController::ignoreDevice(wxCommandEvent&)
{
    wxASSERT(wxIsMainThread());
    for (const DeviceTreeItemData& device : selectedDevices(tree_)) {
        if (device.state & DeviceEvent::kStateBound) {
            Bus::post(BUS_DISPLAY_SINGLE_MESSAGE_BOX,
                MessageBoxEvent(translate("STOP_USING_BEFORE_IGNORE_MSG"), kErrorStyle));
            continue;
        }
        // Looked up now: an earlier question may have been open while the
        // server went.
        if (!deviceTree_)
            return;
        const wxTreeItemId serverItem = deviceTree_->findServerItem(device.connectionId);
        const auto* server
            = serverItem.IsOk() ? dynamic_cast<const ConnectionTreeItemData*>(tree_->GetItemData(serverItem)) : nullptr;
        if (!server)
            continue;
        const wxString version = wxString::Format(
            "%u.%u.%u", unsigned { server->serverMajor }, unsigned { server->serverMinor }, unsigned { server->serverRevision });

        IgnoreDevicePayload rule;
        rule.idVendor = device.idVendor;
        rule.idProduct = device.idProduct;
        rule.connectionId = device.connectionId;
        rule.deviceSerial = device.deviceSerial;
        const unsigned vendor = device.idVendor;
        const unsigned product = device.idProduct;

        if (isVersionLessThan(version, kFirstVersionWithSerialIgnore) || device.deviceSerial.empty()) {
            wxMessageDialog question(mainFrame_, wxString::Format(translate("IGNORE_DEVICE_QUESTION"), vendor, product),
                kTitle, wxYES_NO | wxICON_QUESTION | wxCENTRE);
            if (question.ShowModal() != wxID_YES)
                continue;
            rule.qualifyBySerial = false;
            Bus::post(BUS_IGNORE_DEVICE, rule);
            continue;
        }

        wxMessageDialog question(mainFrame_,
            wxString::Format(translate("SERIAL_QUALIFY_IGNORE_DEVICE_QUESTION"), vendor, product, device.deviceSerial),
            kTitle, wxYES_NO | wxCANCEL | wxCANCEL_DEFAULT | wxICON_QUESTION | wxCENTRE);
        question.SetYesNoCancelLabels(translate("IGNORE_ALL_BUTTON_LABEL"), translate("IGNORE_JUST_THIS_BUTTON_LABEL"),
            translate("CANCEL_BUTTON_LABEL"));
        const int answer = question.ShowModal();
        if (answer != wxID_YES && answer != wxID_NO)
            continue; // Cancel, or the box closed
        rule.qualifyBySerial = answer == wxID_NO;
        Bus::post(BUS_IGNORE_DEVICE, rule);
    }
}

void GUIController::sendCustomEvent(wxCommandEvent&)
{
    wxASSERT(wxIsMainThread());
    for (const DeviceTreeItemData& device : selectedDevices(tree_)) {
        QVTextEntryDialog prompt(mainFrame_, translate("PLEASE_ENTER_CUSTOM_EVENT"), kTitle, wxEmptyString, wxOK | wxCANCEL);
        // A cancelled prompt skips this device only; the next is asked.
        if (prompt.ShowModal() != wxID_OK)
            continue;
        // Passed on as typed, empty too: the core decides what it means.
        Bus::post(BUS_CUSTOM_EVENT, AddressConnIdStringPayload(device.address, device.connectionId, prompt.GetValue()));
    }
}
