// The main window's own events and the windows and dialogs it opens: the
// statistics viewer, the hot keys, settings and device properties, and
// using a device with its confirmations.

#include "GUIController.h"

#include <algorithm> // for std::find

#include <wx/msgdlg.h>

#include "AddressConnIdStringPayload.h"
#include "Application.h"
#include "Bus.h"
#include "ConnectionTreeItemData.h"
#include "DeviceEvent.h"
#include "DevicePropertiesController.h"
#include "DeviceTree.h"
#include "DeviceTreeItemData.h"
#include "HotKeysController.h"
#include "Language.h"
#include "MainFrame.h"
#include "ManageIgnoresDialogController.h"
#include "MessageBoxEvent.h"
#include "PresavedPasswordList.h"
#include "ProductInfo.h"
#include "QVTextEntryDialog.h"
#include "QVTreeCtrl.h"
#include "QualifiedAddressPayload.h"
#include "QvuiTaskbarIcon.h"
#include "ServerKey.h"
#include "SettingsDialogController.h"
#include "StatisticsViewer.h"
#include "StringPayload.h"

namespace {

// The toolkit's message-box style of an information icon with an OK button.
constexpr std::int64_t kInformationStyle = 2052;

// The toolkit's message-box style of an error icon with an OK button.
constexpr std::int64_t kErrorStyle = 516;

// The maker's KVM devices: the emulator dongle, the capture device and the
// power dongle, which only a client running here can open.
constexpr std::uint16_t kKvmVendorId = 0x366B;

constexpr std::uint16_t kKvmProductIds[] = { 1, 3, 7 };

// Seconds between two pings of a connection, as the connection reads it.
constexpr std::int32_t kDefaultPingInterval = 3;

} // namespace

void GUIController::showStatisticsViewer(wxThreadEvent&)
{
    // One viewer at a time; a second request leaves the open one where the
    // user put it, behind other windows or not.
    if (statisticsViewer_ || !mainFrame_)
        return;
    const std::int32_t pingInterval
        = application_->configReadInt("/Transport/PingInterval", kDefaultPingInterval);
    statisticsViewer_ = new StatisticsViewer(mainFrame_, pingInterval);
    // Bound after the viewer's own close handler, so this one runs first.
    statisticsViewer_->Bind(wxEVT_CLOSE_WINDOW, &GUIController::onStatisticsViewerClose, this);
    statisticsViewer_->Bind(wxEVT_DESTROY, &GUIController::onStatisticsViewerDestroy, this);
    statisticsViewer_->Show();
}

void GUIController::onStatisticsViewerClose(wxCloseEvent& event)
{
    StatisticsViewer* viewer = statisticsViewer_;
    releaseStatisticsViewer();
    if (viewer)
        viewer->Destroy();
    event.Skip();
}

void GUIController::onStatisticsViewerDestroy(wxWindowDestroyEvent& event)
{
    // The children's destruction comes this way too.
    event.Skip();
    if (statisticsViewer_ && event.GetEventObject() == statisticsViewer_)
        statisticsViewer_ = nullptr;
}

void GUIController::releaseStatisticsViewer()
{
    if (!statisticsViewer_)
        return;
    statisticsViewer_->Unbind(wxEVT_CLOSE_WINDOW, &GUIController::onStatisticsViewerClose, this);
    statisticsViewer_->Unbind(wxEVT_DESTROY, &GUIController::onStatisticsViewerDestroy, this);
    statisticsViewer_ = nullptr;
}

void GUIController::handleHotKeysChanged(wxThreadEvent&)
{
    // Hot keys are stored and announced, but nothing here acts on them.
}

void GUIController::showManageIgnoresDialog(wxThreadEvent& event)
{
    // Only the connection id counts; the address and text are unused.
    const auto request = Bus::payload<AddressConnIdStringPayload>(event);
    if (!request || !mainFrame_)
        return;
    ManageIgnoresDialogController dialog(mainFrame_, request->connectionId);
    dialog.run();
}

void GUIController::onMainFrameSize(wxSizeEvent& event)
{
    if (!mainFrame_)
        return;
    mainFrame_->Layout();
    const wxSize size = event.GetSize();
    application_->configWriteInt("/General/MainFrameWidth", size.GetWidth(), false);
    application_->configWriteInt("/General/MainFrameHeight", size.GetHeight(), false);
}

void GUIController::onMainFrameClose(wxCloseEvent& event)
{
    // Closing the window never ends the program: it hides, and the program
    // goes on until its exit command.
    if (event.CanVeto())
        event.Veto();
    if (mainFrame_)
        mainFrame_->Hide();
    // Shows the user where the program went.
    if (taskbarIcon_)
        taskbarIcon_->startAnimation();
}

void GUIController::onMainFrameActivate(wxActivateEvent& event)
{
    // Becoming inactive counts too: the application core brings back the
    // window last worked in.
    Bus::postObject(BUS_SET_ACTIVATION_WINDOW, mainFrame_);
    event.Skip();
}

void GUIController::onKeyDown(wxKeyEvent& event)
{
    const int code = event.GetKeyCode();
    const wxChar character = event.GetUnicodeKey();
    const bool shift = event.ShiftDown();
    const bool option = event.AltDown();
    // Shift+F10 and the menu key: the context menu of the current item, or
    // of the root when there is none, as the right mouse button opens it.
    if ((code == WXK_F10 && shift) || code == WXK_MENU || code == WXK_WINDOWS_MENU) {
        if (tree_) {
            const wxTreeItemId focused = tree_->GetFocusedItem();
            buildContextMenu(focused.IsOk() ? focused : tree_->GetRootItem());
        }
        return;
    }
    if (character == 'D' && option) {
        Bus::post(BUS_TOGGLE_DEBUG_MODE);
        event.Skip();
        return;
    }
    if (character == 'C' && option) {
        promptForCustomCommand();
        return;
    }
    if (code == WXK_F8 && shift) {
        forgetAllSavedPasswords();
        return;
    }
    if (code == WXK_F9 && shift) {
        forgetCurrentDevicePassword();
        return;
    }
    event.Skip();
}

void GUIController::showHotKeysDialog(wxCommandEvent&)
{
    if (!tree_ || !mainFrame_)
        return;
    wxArrayTreeItemIds selected;
    if (tree_->GetSelections(selected) == 0)
        return;
    const auto* device = dynamic_cast<const DeviceTreeItemData*>(tree_->GetItemData(selected[0]));
    if (!device)
        return;
    HotKeysController dialog(mainFrame_, application_, device->serverSerial, device->address);
    dialog.run(device->product);
}

void GUIController::promptForCustomCommand()
{
    // Fixed English: a prompt for support staff, not for every user.
    QVTextEntryDialog dialog(
        mainFrame_, "Please enter a custom command", productName(), wxEmptyString, wxOK | wxCANCEL);
    if (dialog.ShowModal() == wxID_OK)
        Bus::post(BUS_CUSTOM_COMMAND, StringPayload(dialog.GetValue()));
}

void GUIController::forgetAllSavedPasswords()
{
    // Both every time, also when nothing was saved: the user learns that
    // nothing is left either way.
    Bus::post(BUS_UPDATE_PRESAVED_PASSWORD, AddressConnIdStringPayload(0, 0, wxEmptyString));
    Bus::post(BUS_DISPLAY_SINGLE_MESSAGE_BOX,
        MessageBoxEvent(translate("ALL_DEVICE_PASSWORD_CLEARED"), kInformationStyle));
}

void GUIController::showSettingsDialog(wxCommandEvent&)
{
    // Runs the whole dialog; a confirmed change has asked for the restart
    // by the time it returns.
    SettingsDialogController dialog(mainFrame_, application_);
}

void GUIController::showDevicePropertiesDialog(wxCommandEvent&)
{
    if (!tree_ || !mainFrame_ || !deviceTree_)
        return;
    wxArrayTreeItemIds selected;
    tree_->GetSelections(selected);
    // Only the device and hub menus offer the command; a selection that
    // starts with a server item shows its first device.
    const DeviceTreeItemData* device = nullptr;
    for (std::size_t n = 0; n < selected.size(); ++n) {
        device = dynamic_cast<const DeviceTreeItemData*>(tree_->GetItemData(selected[n]));
        if (device)
            break;
    }
    if (!device)
        return;
    const wxTreeItemId serverItem = deviceTree_->findServerItem(device->connectionId);
    const auto* server = serverItem.IsOk()
        ? dynamic_cast<const ConnectionTreeItemData*>(tree_->GetItemData(serverItem))
        : nullptr;
    if (!server)
        return;
    // Both records are copied: the tree may change them while the dialog
    // is up.
    DevicePropertiesController dialog(mainFrame_, *device, *server);
}

void GUIController::useDevice(wxCommandEvent& event)
{
    if (!tree_ || !mainFrame_)
        return;
    const wxTreeItemId focused = tree_->GetFocusedItem();
    wxArrayTreeItemIds selected;
    tree_->GetSelections(selected);
    const auto* focusedDevice
        = focused.IsOk() ? dynamic_cast<const DeviceTreeItemData*>(tree_->GetItemData(focused)) : nullptr;
    if (!focusedDevice || selected.empty())
        return;
    // One mode for the whole selection: what the focused item needs.
    const bool stop = (focusedDevice->state & DeviceEvent::kStateBound) != 0;
    bool propertiesShown = false;
    // Copies: a question's modal loop lets the tree change meanwhile.
    std::vector<DeviceTreeItemData> devices;
    for (std::size_t n = 0; n < selected.size(); ++n) {
        if (const auto* device = dynamic_cast<const DeviceTreeItemData*>(tree_->GetItemData(selected[n])))
            devices.push_back(*device);
    }
    for (const DeviceTreeItemData& device : devices) {
        const bool bound = (device.state & DeviceEvent::kStateBound) != 0;
        const QualifiedAddressPayload target(device.address, device.connectionId);
        if (stop && bound) {
            if (device.connectionUUID == device.boundConnectionUUID) {
                Bus::post(BUS_STOP_USING_DEVICE, target);
            } else if (!adminMode_) {
                // Shows the first selected device, so once is enough.
                if (!propertiesShown)
                    showDevicePropertiesDialog(event);
                propertiesShown = true;
            } else if (!application_->configReadBool("/General/KickUserPrompt", true)
                || confirmTakeover(device)) {
                Bus::post(BUS_PERFORM_STOP_USING_DEVICE, target);
            }
        } else if (!stop && !bound) {
            const bool kvm = device.idVendor == kKvmVendorId
                && std::find(std::begin(kKvmProductIds), std::end(kKvmProductIds), device.idProduct)
                    != std::end(kKvmProductIds);
            if (application_->serviceFrontEnd && kvm) {
                // A coalescable message only reaches the front end's log,
                // so the refusal is a box of its own.
                Bus::post(BUS_DISPLAY_SINGLE_MESSAGE_BOX,
                    MessageBoxEvent(translate("KVMIP_UNAVAILABLE_WHEN_SERVICE"), kErrorStyle));
            } else {
                Bus::post(BUS_USE_DEVICE, target);
            }
        }
    }
}

bool GUIController::confirmTakeover(const DeviceTreeItemData& device)
{
    wxMessageDialog question(mainFrame_,
        wxString::Format(translate("KICK_DEVICE_USER_QUESTION"), device.clientId, device.product),
        productName(), wxYES_NO | wxCANCEL | wxICON_QUESTION | wxCENTRE);
    // Two ways to take the device: the "no" button is "Yes, never prompt".
    question.SetYesNoCancelLabels(translate("YES_BUTTON_LABEL"), translate("YES_NEVER_PROMPT_BUTTON_LABEL"),
        translate("NO_BUTTON_LABEL"));
    const int answer = question.ShowModal();
    if (answer == wxID_NO)
        application_->configWriteBool("/General/KickUserPrompt", false);
    return answer == wxID_YES || answer == wxID_NO;
}

void GUIController::useAllDevicesOnServer(wxCommandEvent&)
{
    if (!tree_)
        return;
    wxArrayTreeItemIds selected;
    tree_->GetSelections(selected);
    for (std::size_t n = 0; n < selected.size(); ++n) {
        if (!tree_->GetItemData(selected[n]))
            continue;
        // Direct children only: a hub shown as an item is requested, not
        // the devices below it.
        wxTreeItemIdValue cookie;
        for (wxTreeItemId child = tree_->GetFirstChild(selected[n], cookie); child.IsOk();
             child = tree_->GetNextChild(selected[n], cookie)) {
            if (const auto* device = dynamic_cast<const DeviceTreeItemData*>(tree_->GetItemData(child)))
                Bus::post(BUS_USE_DEVICE, QualifiedAddressPayload(device->address, device->connectionId));
        }
    }
}

void GUIController::forgetCurrentDevicePassword()
{
    if (!tree_)
        return;
    const wxTreeItemId item = tree_->GetFocusedItem();
    if (!item.IsOk())
        return;
    const auto* device = dynamic_cast<const DeviceTreeItemData*>(tree_->GetItemData(item));
    if (!device)
        return;
    wxString stored;
    if (!application_->configReadString("/General/PresavedPasswords", &stored))
        return;
    // Whole entries, read as the core reads them: the id of device 1 is
    // also the beginning of device 12's, which must not count.
    const wxString deviceId = wxString::Format("%s.%u",
        ServerKey::qualified(application_->qualifyByName, application_->qualifyByInterface,
            device->serverName, device->serverSerial, device->serverInterfaceName),
        device->address);
    PresavedPasswordList list = PresavedPasswordList::parse(stored);
    if (!list.forget(deviceId))
        return;
    Bus::post(BUS_UPDATE_PRESAVED_PASSWORD,
        AddressConnIdStringPayload(device->address, device->connectionId, wxEmptyString));
    Bus::post(BUS_DISPLAY_SINGLE_MESSAGE_BOX,
        MessageBoxEvent(translate("THIS_DEVICE_PASSWORD_CLEARED"), kInformationStyle));
}
