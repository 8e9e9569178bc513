// The viewer's options menu and the requests of its commands.

#include "KVMViewer.h"

#include <cstdlib> // for std::srand, std::rand
#include <ctime> // for std::time

#include <wx/datetime.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/utils.h> // for wxGetMousePosition

#include "Application.h"
#include "Bus.h"
#include "DisplayNicknameChangeDialogPayload.h"
#include "KVMIP.h"
#include "KVMIPTakeScreenshotEventPayload.h"
#include "Language.h"
#include "NativePopupMenu.h"
#include "NestedLoopGuard.h"
#include "QualifiedAddressPayload.h"
#include "UserDocumentsDirectory.h"

namespace {

constexpr const char* kMouseAlwaysRelativeKey = "/KVM/MouseAlwaysRelative";

} // namespace

void KVMViewer::onMenuCommand(wxCommandEvent& event)
{
    switch (event.GetId()) {
    case kResolutionCommand:
        postCommand(BUS_KVM_SHOW_RESOLUTION_DIALOG, captureDevice_);
        break;
    case kScreenshotCommand:
        postCommand(BUS_KVM_TAKE_SCREENSHOT, captureDevice_);
        break;
    case kAbsoluteCommand:
        postCommand(BUS_KVM_MOUSE_MODE_ABSOLUTE, emulatorDevice_);
        break;
    case kRelativeCommand:
        postCommand(BUS_KVM_MOUSE_MODE_RELATIVE, emulatorDevice_);
        break;
    case kAudioOffCommand:
        postCommand(BUS_KVM_AUDIO_OFF, captureDevice_);
        break;
    case kAudioWhenActiveCommand:
        postCommand(BUS_KVM_AUDIO_WHEN_ACTIVE, captureDevice_);
        break;
    case kAudioAlwaysCommand:
        postCommand(BUS_KVM_AUDIO_ALWAYS, captureDevice_);
        break;
    case kRenameCommand:
        requestNickname();
        break;
    case kCtrlAltDelCommand:
        postCommand(BUS_KVM_SEND_CTRL_ALT_DEL, emulatorDevice_);
        break;
    case kKeepAwakeCommand:
        postCommand(BUS_KVM_TOGGLE_KEEP_AWAKE, emulatorDevice_);
        break;
    case kOptionsTool: {
        const std::unique_ptr<wxMenu> menu = buildOptionsMenu();
        // The menu's loop dispatches the program's events and returns into
        // this frame: a close meanwhile waits for it (see Destroy), and a
        // quitting program hides the menu.
        const NestedLoopGuard loop([&menu] { NativePopupMenu::dismiss(*menu); });
        menuLoopOpen_ = true;
        PopupMenu(menu.get(), ScreenToClient(wxGetMousePosition()));
        menuLoopOpen_ = false;
        // Closed meanwhile: the frame goes from the loop, once this
        // handler has returned.
        if (destroyAfterModal_)
            CallAfter([this] { goAfterRuns(); });
        break;
    }
    case kResetCommand:
        postCommand(BUS_ATX_PRESS_RESET, atxDevice_);
        break;
    case kPowerShortCommand:
        postCommand(BUS_ATX_PRESS_POWER_SHORT, atxDevice_);
        break;
    case kPowerLongCommand:
        postCommand(BUS_ATX_PRESS_POWER_LONG, atxDevice_);
        break;
    case kStatisticsCommand:
        postCommand(BUS_KVM_SHOW_STATISTICS, captureDevice_);
        break;
    case kAspectRatioCommand:
        postCommand(
            lockAspectRatio_ ? BUS_KVM_UNLOCK_ASPECT_RATIO : BUS_KVM_LOCK_ASPECT_RATIO, captureDevice_);
        break;
    case kAlwaysOnTopCommand:
        postCommand(BUS_KVM_TOGGLE_ALWAYS_ON_TOP, captureDevice_);
        break;
    default:
        // The submenu entries, and any other id, do nothing.
        break;
    }
}

void KVMViewer::postCommand(BusEventId id, const OsDeviceBoundEventPayload& device) const
{
    Bus::post(id, QualifiedAddressPayload(device.address, device.connectionId));
}

std::unique_ptr<wxMenu> KVMViewer::buildOptionsMenu() const
{
    auto menu = std::make_unique<wxMenu>();
    menu->Append(kResolutionCommand, kvmip_->translate("RESOLUTION_LABEL"));
    menu->AppendCheckItem(kAspectRatioCommand, kvmip_->translate("LOCK_ASPECT_RATIO_LABEL"))
        ->Check(lockAspectRatio_);
    menu->AppendCheckItem(kAlwaysOnTopCommand, translate("ALWAYS_ON_TOP_MENU_ITEM"))
        ->Check((GetWindowStyleFlag() & wxSTAY_ON_TOP) != 0);
    menu->Append(kRenameCommand, kvmip_->translate("RENAME_MENU_ITEM"));
    menu->Append(kScreenshotCommand, kvmip_->translate("TAKE_SCREENSHOT_MENU_ITEM"));
    if (emulatorDevice_.connectionId != 0 && emulatorDevice_.address != 0) {
        menu->Append(kCtrlAltDelCommand, "Send Ctrl-Alt-Del");
        menu->AppendCheckItem(kKeepAwakeCommand, "Keep Host Awake")->Check(keepAwake_);
        auto* mouseMode = new wxMenu("Mouse Mode");
        const bool alwaysRelative = application_->configReadBool(kMouseAlwaysRelativeKey, false);
        wxMenuItem* absolute = mouseMode->AppendCheckItem(kAbsoluteCommand, "Absolute");
        absolute->Check(mouseMode_ == 0);
        absolute->Enable(!alwaysRelative);
        wxMenuItem* relative = mouseMode->AppendCheckItem(kRelativeCommand, "Relative");
        relative->Check(mouseMode_ == 1);
        relative->Enable(!alwaysRelative);
        menu->AppendSubMenu(mouseMode, "Mouse Mode")->SetId(kMouseModeMenu);
    }
    if (atxDevice_.connectionId != 0 && atxDevice_.address != 0) {
        auto* atx = new wxMenu("ATX");
        atx->Append(kResetCommand, "Short Press Reset Button");
        atx->Append(kPowerShortCommand, "Short Press Power Button");
        atx->Append(kPowerLongCommand, "Long Press Power Button");
        menu->AppendSubMenu(atx, "ATX")->SetId(kAtxMenu);
    }
    return menu;
}

void KVMViewer::requestNickname()
{
    wxString name = kvmip_->nicknameOf(captureDevice_.connectionId, captureDevice_.address);
    if (name.empty()) {
        std::srand(static_cast<unsigned>(std::time(nullptr)));
        name = wxString::Format("unnamed_target_%u", static_cast<unsigned>(std::rand()));
    }
    DisplayNicknameChangeDialogPayload request;
    request.currentName = name;
    request.prompt = kvmip_->translate("PLEASE_ENTER_TARGET_NICKNAME");
    request.connectionId = captureDevice_.connectionId;
    request.address = captureDevice_.address;
    request.idVendor = captureDevice_.idVendor;
    request.idProduct = captureDevice_.idProduct;
    request.deviceSerial = captureDevice_.deviceSerial;
    request.badSerial = false;
    request.window = this;
    Bus::post(BUS_DISPLAY_NICKNAME_CHANGE_DIALOG, request);
}

void KVMViewer::saveScreenshot(wxThreadEvent& event)
{
    event.Skip();
    if (!forCaptureDevice(event))
        return;
    // The picker's modal run starts just after this dispatch: inside it,
    // its loop would dispatch further bus events under this one. A call
    // still queued when the frame goes is dropped with it.
    CallAfter([this] { askAndSaveScreenshot(); });
}

void KVMViewer::askAndSaveScreenshot()
{
    if (IsBeingDeleted() || destroyAfterModal_ || !ownModalRuns_.empty())
        return;
    wxFileDialog picker(this, kvmip_->translate("SAVE_SCREENSHOT"), userDocumentsDirectory(),
        wxDateTime::Now().Format("%y_%m_%d_%H_%M_%S") + ".png", "PNG files (*.png)|*.png",
        wxFD_SAVE | wxFD_OVERWRITE_PROMPT, wxDefaultPosition, wxDefaultSize, "filedlg");
    // Some toolkits name their file dialog themselves whatever it is given.
    picker.SetName("filedlg");
    int answer = wxID_CANCEL;
    // A viewer closed under the picker has no panel left to save from.
    if (!runModal(picker, [&] { answer = picker.ShowModal(); }) || answer != wxID_OK)
        return;
    KVMIPTakeScreenshotEventPayload request;
    request.connectionId = captureDevice_.connectionId;
    request.address = captureDevice_.address;
    request.fileName = picker.GetPath();
    Bus::post(BUS_KVM_CAPTURE_SCREENSHOT, request);
}
