// The main window's messages to the user: message boxes, the prompts the
// core asks for, the notices, and the start of a server's administration.

#include "GUIController.h"

#include <wx/checkbox.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/notifmsg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

// After the toolkit's notice base, which it derives from.
#include <wx/generic/notifmsg.h> // the toolkit's own notice window, not the desktop's

#include "AddressConnIdStringPayload.h"
#include "Application.h"
#include "Bus.h"
#include "ClientId.h"
#include "ConnectionTreeItemData.h"
#include "DeviceTree.h"
#include "DisplayNicknameChangeDialogPayload.h"
#include "Language.h"
#include "LogFront.h"
#include "MainFrame.h"
#include "MessageBoxEvent.h"
#include "MessageList.h"
#include "ProductInfo.h"
#include "QVTextEntryDialog.h"
#include "QVTreeCtrl.h"
#include "RequestDevicePasswordPayload.h"
#include "SaveablePasswordDialog.h"
#include "ServerAdminLauncher.h"
#include "SetDeviceNicknamePayload.h"
#include "StartServerAdminPayload.h"
#include "Version.h"

namespace {

// The toolkit's message-box style of a warning icon with an OK button.
constexpr std::int64_t kWarningStyle = 260;

// The vendor and product id that tie a nickname to the device's address.
constexpr std::uint16_t kAnyId = 0xFFFF;

// The first server version that takes a user name with a device password.
const char* const kFirstUserPasswordVersion = "4.1.9";

} // namespace

void GUIController::handleDisplaySingleMessageBox(wxThreadEvent& event)
{
    const auto box = Bus::payload<MessageBoxEvent>(event);
    if (!box)
        return;
    // No parent: the main window may be hidden, and the answer to what the
    // user just did must be seen all the same.
    wxMessageBox(box->message, productName(), static_cast<long>(box->style), nullptr);
}

void GUIController::handleDisplayCoalescableMessageBox(wxThreadEvent& event)
{
    const auto box = Bus::payload<MessageBoxEvent>(event);
    if (!box)
        return;
    // The front end's user reads the service's messages in its log, and a
    // program started with "-l" was told where its messages go.
    if (application_->serviceFrontEnd || !logPath_.empty()) {
        QV_LOG_INFO("%s", box->message);
        return;
    }
    if (!mainFrame_)
        return;
    if (!messageList_)
        messageList_ = std::make_unique<MessageList>(mainFrame_);
    messageList_->add(box->message, box->style);
}

void GUIController::handleStartServerAdmin(wxThreadEvent& event)
{
    // The package is this handler's alone: the event is not passed on.
    const auto payload = Bus::payload<StartServerAdminPayload>(event);
    if (!payload || !mainFrame_)
        return;
    // The session's prompt and dialog run modally, and their loops deliver
    // bus events: a second package now would start a second session on
    // the same memory file and resource.
    if (adminSessionOpen_) {
        QV_LOG_WARNING(
            "Refused the administration package of server \"%s\": another administration session is open",
            payload->serverName);
        return;
    }
    // A copy: the session outlives the event it came in.
    const StartServerAdminPayload request = *payload;
    adminSessionOpen_ = true;
    static_cast<void>(ServerAdminLauncher::run(mainFrame_, request));
    adminSessionOpen_ = false;
}

void GUIController::handleRequestDevicePassword(wxThreadEvent& event)
{
    const auto request = Bus::payload<RequestDevicePasswordPayload>(event);
    if (!request || !deviceTree_ || !mainFrame_)
        return;
    // The server went away before the question came: nobody to answer.
    const wxTreeItemId serverItem = deviceTree_->findServerItem(request->connectionId);
    const auto* server = serverItem.IsOk()
        ? dynamic_cast<const ConnectionTreeItemData*>(tree_->GetItemData(serverItem))
        : nullptr;
    if (!server)
        return;
    const wxString version = wxString::Format("%u.%u.%u", static_cast<unsigned>(server->serverMajor),
        static_cast<unsigned>(server->serverMinor), static_cast<unsigned>(server->serverRevision));
    // Older servers know passwords only, newer ones a user and a password.
    const bool older = isVersionLessThan(version, kFirstUserPasswordVersion);
    // The core's third field says the server asks for a user name too.
    const bool askUsername = request->wrongPassword != 0;
    const bool hideSave = application_->configReadBool("/General/HideSaveDevicePasswordCheckbox", false);

    SaveablePasswordDialog prompt;
    if (!wxXmlResource::Get()->LoadDialog(&prompt.dialog, mainFrame_, "saveablePasswordDialog")) {
        QV_LOG_ERROR("The dialog resource \"saveablePasswordDialog\" could not be loaded");
        return;
    }
    auto* username = XRCCTRL(prompt.dialog, "usernameTextCtrl", wxTextCtrl);
    auto* password = XRCCTRL(prompt.dialog, "passwordTextCtrl", wxTextCtrl);
    auto* saveBox = XRCCTRL(prompt.dialog, "saveCheckBox", wxCheckBox);
    auto* usernameLabel = XRCCTRL(prompt.dialog, "usernameLabel", wxStaticText);
    if (!username || !password || !saveBox || !usernameLabel) {
        QV_LOG_ERROR("The dialog \"saveablePasswordDialog\" lacks a control of the expected class");
        return;
    }
    username->ChangeValue(getClientId(*application_));
    const bool userRow = askUsername && !older;
    username->Show(userRow);
    usernameLabel->Show(userRow);
    saveBox->Show(!hideSave);
    password->SetFocus();
    prompt.dialog.Bind(wxEVT_BUTTON, &SaveablePasswordDialog::onOk, &prompt, XRCID("okButton"));
    prompt.dialog.Bind(wxEVT_BUTTON, &SaveablePasswordDialog::onCancel, &prompt, XRCID("cancelButton"));
    prompt.dialog.SetTitle(translate("ENTER_PASSWORD"));
    // Hidden rows take no room.
    prompt.dialog.Layout();
    prompt.dialog.Fit();
    if (prompt.dialog.ShowModal() == wxID_OK) {
        // The user name goes also when its row is hidden: the client's
        // own name then stands in for it.
        prompt.password = older ? password->GetValue() : username->GetValue() + "\\" + password->GetValue();
        // Only a box the user could see can have been ticked.
        prompt.save = !hideSave && saveBox->IsChecked();
    }
    prompt.dialog.Unbind(wxEVT_BUTTON, &SaveablePasswordDialog::onOk, &prompt, XRCID("okButton"));
    prompt.dialog.Unbind(wxEVT_BUTTON, &SaveablePasswordDialog::onCancel, &prompt, XRCID("cancelButton"));
    if (prompt.password.empty())
        return;
    const AddressConnIdStringPayload answer(request->address, request->connectionId, prompt.password);
    if (prompt.save)
        Bus::post(BUS_UPDATE_PRESAVED_PASSWORD, answer);
    Bus::post(BUS_USE_DEVICE_WITH_PASSWORD, answer);
}

void GUIController::handleDisplayNicknameChangeDialog(wxThreadEvent& event)
{
    const auto request = Bus::payload<DisplayNicknameChangeDialogPayload>(event);
    if (!request)
        return;
    // The prompt selects the whole name, so typing replaces it.
    QVTextEntryDialog dialog(
        dynamic_cast<wxWindow*>(request->window.get()), request->prompt, productName(), request->currentName, wxOK | wxCANCEL);
    if (dialog.ShowModal() != wxID_OK)
        return;
    const wxString nickname = dialog.GetValue();
    // The server keeps its nicknames in comma-separated lists.
    if (nickname.Contains(",")) {
        Bus::post(BUS_DISPLAY_SINGLE_MESSAGE_BOX,
            MessageBoxEvent(translate("NICKNAME_COMMA_ERROR"), kWarningStyle));
        return;
    }
    SetDeviceNicknamePayload answer;
    answer.address = request->address;
    answer.connectionId = request->connectionId;
    answer.nickname = nickname;
    // A serial number that cannot tell the device apart leaves only its
    // address to name it by; the key is then not asked.
    if (request->badSerial || application_->configReadBool("/General/QualifyNicknameByAddress", false)) {
        answer.idVendor = kAnyId;
        answer.idProduct = kAnyId;
    } else {
        answer.idVendor = request->idVendor;
        answer.idProduct = request->idProduct;
        answer.deviceSerial = request->deviceSerial;
    }
    Bus::post(BUS_SET_DEVICE_NICKNAME, answer);
}

void GUIController::showNotification(wxThreadEvent& event)
{
    hideNotice();
    notice_ = std::make_unique<wxGenericNotificationMessage>(
        wxEmptyString, event.GetString(), mainFrame_, wxICON_INFORMATION);
    // The generic notice closes itself after its default time-out.
    notice_->Show(wxNotificationMessage::Timeout_Auto);
    passOn(event);
}

void GUIController::hideNotification(wxThreadEvent& event)
{
    hideNotice();
    passOn(event);
}

void GUIController::hideNotice()
{
    if (!notice_)
        return;
    notice_->Close();
    notice_.reset();
}
