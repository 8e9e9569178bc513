#include "KVMViewer.h"

#include <cstdlib> // for std::srand, std::rand
#include <ctime> // for std::time
#include <string>

#include <wx/bmpbndl.h>
#include <wx/datetime.h>
#include <wx/display.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/toolbar.h>
#include <wx/utils.h> // for wxGetMousePosition
#include <wx/weakref.h>

#include "Application.h"
#include "Bus.h"
#include "CaptureFormatList.h"
#include "DisplayNicknameChangeDialogPayload.h"
#include "EmbeddedIcon.h"
#include "EmbeddedResources.h"
#include "KVMIP.h"
#include "KVMIPTakeScreenshotEventPayload.h"
#include "KVMPanel.h"
#include "KVMSessionStatisticsViewer.h"
#include "KVMSettings.h"
#include "KvmConfigKey.h"
#include "Language.h"
#include "LocalApplication.h"
#include "QualifiedAddressPayload.h"
#include "UserDocumentsDirectory.h"

namespace {

constexpr const char* kFrameWidthKey = "/KVM/FrameWidth.%s";
constexpr const char* kFrameHeightKey = "/KVM/FrameHeight.%s";
constexpr const char* kFrameXKey = "/KVM/FrameX.%s";
constexpr const char* kFrameYKey = "/KVM/FrameY.%s";
constexpr const char* kLockAspectRatioKey = "/KVM/LockAspectRatio.%s.%s";
constexpr const char* kRelativeHotKeysKey = "/KVM/RelativeHotKeysWithWindows";
constexpr const char* kMouseAlwaysRelativeKey = "/KVM/MouseAlwaysRelative";
constexpr std::int64_t kDefaultWidth = 800;
constexpr std::int64_t kDefaultHeight = 600;
constexpr int kToolSize = 16;

// The panel's place in the sizer: filling the frame, or keeping its shape
// centred. Filling needs no centring, which the toolkit would ignore (and
// assert on) beside expansion.
const int kFillFlags = static_cast<int>(wxEXPAND);
const int kShapedFlags = static_cast<int>(wxSHAPED) | static_cast<int>(wxALIGN_CENTRE);

// What the dongle's state byte says about the target.
constexpr std::uint8_t kEmulatorGone = 0x80;
constexpr std::uint8_t kContactLost = 0x40;
constexpr std::uint8_t kAwakeMask = 0x18;
constexpr std::uint8_t kAwake = 0x08;

wxString targetNameOf(Application* application, const OsDeviceBoundEventPayload& device)
{
    const auto* local = dynamic_cast<const LocalApplication*>(application);
    return local != nullptr ? local->lookupDeviceTextByAddress(device.connectionId, device.address)
                            : wxString();
}

} // namespace

KVMViewer::KVMViewer(Application* application, KVMIP* kvmip, std::int32_t videoPort,
    const OsDeviceBoundEventPayload& captureDevice, const OsDeviceBoundEventPayload& audioDevice,
    const OsDeviceBoundEventPayload& emulatorDevice)
    : wxFrame(
        nullptr, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE, "frame")
    , application_(application)
    , kvmip_(kvmip)
    , captureDevice_(captureDevice)
    , audioDevice_(audioDevice)
    , emulatorDevice_(emulatorDevice)
{
    targetName_ = targetNameOf(application_, captureDevice_);
    lockAspectRatio_ = application_->configReadBool(targetKey(kLockAspectRatioKey), false);

    Bind(wxEVT_MENU, &KVMViewer::onMenuCommand, this);
    Bind(wxEVT_CLOSE_WINDOW, &KVMViewer::onClose, this);
    Bind(wxEVT_ACTIVATE, &KVMViewer::onActivate, this);

    panel_ = new KVMPanel(application_, this, videoPort, captureDevice_, captureFormats_);
    sizer_ = new wxBoxSizer(wxVERTICAL);
    sizer_->Add(panel_, 1, lockAspectRatio_ ? kShapedFlags : kFillFlags, 0);
    SetBackgroundColour(*wxBLACK);
    SetSizer(sizer_);
    SetIcon(getEmbeddedIcon("usb.png"));

    postTitleUpdate();

    wxToolBar* toolbar = CreateToolBar(wxTB_HORIZONTAL | wxTB_TEXT | wxTB_NOICONS, wxID_ANY, "toolbar");
    const std::string svg = getEmbeddedFile("kvm_display.svg").utf8_string();
    toolbar->AddTool(kOptionsTool, "Options...",
        wxBitmapBundle::FromSVG(svg.c_str(), wxSize(kToolSize, kToolSize)), wxNullBitmap, wxITEM_NORMAL,
        wxEmptyString, wxEmptyString);
    toolbar->Realize();

    const std::int64_t width = application_->configReadLong(deviceKey(kFrameWidthKey), kDefaultWidth);
    const std::int64_t height = application_->configReadLong(deviceKey(kFrameHeightKey), kDefaultHeight);
    SetSize(wxSize(static_cast<int>(width), static_cast<int>(height)));
    const std::int64_t x = application_->configReadLong(deviceKey(kFrameXKey), 0);
    const std::int64_t y = application_->configReadLong(deviceKey(kFrameYKey), 0);
    const wxPoint saved(static_cast<int>(x), static_cast<int>(y));
    if (x > 0 && y > 0 && wxDisplay::GetFromPoint(saved) != wxNOT_FOUND)
        Move(saved);
    else
        Centre(wxBOTH);
    Show();

    Bind(wxEVT_SIZE, &KVMViewer::onSize, this);
    bindings_.bind(BUS_KVM_TAKE_SCREENSHOT, &KVMViewer::saveScreenshot, this);
    bindings_.bind(BUS_KVM_UPDATE_TITLE, &KVMViewer::updateTitle, this);
    bindings_.bind(BUS_KVM_TOGGLE_ALWAYS_ON_TOP, &KVMViewer::handleToggleAlwaysOnTop, this);
    bindings_.bind(BUS_KVM_LOCK_ASPECT_RATIO, &KVMViewer::handleLockAspectRatio, this);
    bindings_.bind(BUS_KVM_UNLOCK_ASPECT_RATIO, &KVMViewer::handleUnlockAspectRatio, this);
    bindings_.bind(BUS_KVM_SETTINGS_SAVED, &KVMViewer::handleSettingsSaved, this);
    bindings_.bind(BUS_KVM_SHOW_RESOLUTION_DIALOG, &KVMViewer::showKVMSettings, this);
    bindings_.bind(BUS_KVM_SHOW_STATISTICS, &KVMViewer::showSessionStatistics, this);
}

KVMViewer::~KVMViewer()
{
    Unbind(wxEVT_MENU, &KVMViewer::onMenuCommand, this);
    Unbind(wxEVT_CLOSE_WINDOW, &KVMViewer::onClose, this);
    Unbind(wxEVT_ACTIVATE, &KVMViewer::onActivate, this);
    if (settings_ != nullptr) {
        // Deleted under the settings' modal run without Destroy: the run
        // ends, and the dialog is kept from going with this frame's
        // children while its modal loop is still on the stack.
        settings_->endRun();
        settings_->detachFromParent();
        settings_ = nullptr;
    }
    if (statisticsViewer_ != nullptr) {
        statisticsViewer_->Unbind(wxEVT_CLOSE_WINDOW, &KVMViewer::onStatisticsClose, this);
        // At once rather than deferred: it is this frame's child, and its
        // destructor lets go of the bus.
        delete statisticsViewer_;
        statisticsViewer_ = nullptr;
        notifySettingsChanged();
    }
    emulatorDevice_ = OsDeviceBoundEventPayload();
    if (atxDevice_.connectionId != 0 && atxDevice_.address != 0) {
        atxDevice_ = OsDeviceBoundEventPayload();
        notifySettingsChanged();
    }
    // The panel goes before the bus handlers (bindings_, the last member):
    // none of them can run on a viewer without its panel meanwhile, as all
    // run on this thread.
    Unbind(wxEVT_SIZE, &KVMViewer::onSize, this);
    delete panel_;
    panel_ = nullptr;
}

void KVMViewer::postTitleUpdate()
{
    Bus::post(
        BUS_KVM_UPDATE_TITLE, QualifiedAddressPayload(captureDevice_.address, captureDevice_.connectionId));
}

void KVMViewer::notifySettingsChanged()
{
    Bus::post(
        BUS_KVM_SETTINGS_SAVED, QualifiedAddressPayload(captureDevice_.address, captureDevice_.connectionId));
}

wxString KVMViewer::titleText() const
{
    wxString title = targetName_;
    if (mouseMode_ == 1 && mouseCaptured_) {
        // The keys that release the mouse on this desktop.
        wxString release = kvmip_->translate("RELATIVE_MOUSE_RELEASE_STR");
        release.Replace("%s", application_->configReadBool(kRelativeHotKeysKey, false) ? "+Super" : "");
        title += " " + release;
    }
    switch (dongleState_) {
    case kNoDongleState:
        break;
    case kEmulatorGone:
        title += " - The Quorvane Emulator has disconnected...";
        break;
    case kContactLost:
        title += " " + kvmip_->translate("EMULATOR_LOST_CONTACT_STR");
        break;
    default:
        if ((dongleState_ & kAwakeMask) != kAwake)
            title += " " + kvmip_->translate("SLEEPING_MOVE_MOUSE_STR");
        break;
    }
    return title;
}

bool KVMViewer::forCaptureDevice(const wxThreadEvent& event) const
{
    return Bus::payloadForDevice<QualifiedAddressPayload>(
        event, captureDevice_.connectionId, captureDevice_.address)
        .has_value();
}

wxString KVMViewer::deviceKey(const char* format) const
{
    return KvmConfigKey::ofDevice(format, captureDevice_.deviceSerial);
}

wxString KVMViewer::targetKey(const char* format) const
{
    return KvmConfigKey::of(format, captureDevice_.serverSerial, captureDevice_.deviceSerial);
}

// --- frame events ------------------------------------------------------------------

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
        PopupMenu(menu.get(), ScreenToClient(wxGetMousePosition()));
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
    wxString name = targetNameOf(application_, captureDevice_);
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
    wxFileDialog picker(this, kvmip_->translate("SAVE_SCREENSHOT"), userDocumentsDirectory(),
        wxDateTime::Now().Format("%y_%m_%d_%H_%M_%S") + ".png", "PNG files (*.png)|*.png",
        wxFD_SAVE | wxFD_OVERWRITE_PROMPT, wxDefaultPosition, wxDefaultSize, "filedlg");
    // Some toolkits name their file dialog themselves whatever it is given.
    picker.SetName("filedlg");
    if (picker.ShowModal() != wxID_OK)
        return;
    KVMIPTakeScreenshotEventPayload request;
    request.connectionId = captureDevice_.connectionId;
    request.address = captureDevice_.address;
    request.fileName = picker.GetPath();
    Bus::post(BUS_KVM_CAPTURE_SCREENSHOT, request);
}

void KVMViewer::onClose(wxCloseEvent& event)
{
    const wxPoint position = GetPosition();
    application_->configWriteInt(deviceKey(kFrameXKey), position.x, false);
    application_->configWriteInt(deviceKey(kFrameYKey), position.y, false);
    if (panel_ != nullptr)
        panel_->stopStream();
    event.Skip();
}

void KVMViewer::onSize(wxSizeEvent& event)
{
    const wxSize size = event.GetSize();
    application_->configWriteInt(deviceKey(kFrameWidthKey), size.GetWidth(), false);
    application_->configWriteInt(deviceKey(kFrameHeightKey), size.GetHeight(), false);
    event.Skip();
}

void KVMViewer::onActivate(wxActivateEvent& event)
{
    Bus::postObject(BUS_SET_ACTIVATION_WINDOW, this);
    event.Skip();
}

// --- bus handlers --------------------------------------------------------------------

void KVMViewer::updateTitle(wxThreadEvent& event)
{
    event.Skip();
    if (forCaptureDevice(event))
        SetTitle(titleText());
}

void KVMViewer::handleToggleAlwaysOnTop(wxThreadEvent& event)
{
    event.Skip();
    if (!forCaptureDevice(event))
        return;
    SetWindowStyleFlag(GetWindowStyleFlag() ^ wxSTAY_ON_TOP);
    notifySettingsChanged();
}

void KVMViewer::placePanel(bool shaped)
{
    sizer_->Detach(panel_);
    if (shaped) {
        for (const CaptureFormat& format : captureFormats_) {
            if (CaptureFormatList::pack(format.formatIndex, format.frameRate) == panel_->activeFormat()) {
                panel_->SetSize(static_cast<int>(format.width), static_cast<int>(format.height));
                break;
            }
        }
    }
    sizer_->Add(panel_, 1, shaped ? kShapedFlags : kFillFlags, 0);
    Layout();
    notifySettingsChanged();
}

void KVMViewer::handleLockAspectRatio(wxThreadEvent& event)
{
    event.Skip();
    if (!forCaptureDevice(event))
        return;
    lockAspectRatio_ = true;
    application_->configWriteBool(targetKey(kLockAspectRatioKey), true);
    placePanel(true);
}

void KVMViewer::handleUnlockAspectRatio(wxThreadEvent& event)
{
    event.Skip();
    if (!forCaptureDevice(event))
        return;
    lockAspectRatio_ = false;
    application_->configWriteBool(targetKey(kLockAspectRatioKey), false);
    placePanel(false);
}

void KVMViewer::handleSettingsSaved(wxThreadEvent& event)
{
    event.Skip();
}

// --- capture settings --------------------------------------------------------------

void KVMViewer::showKVMSettings(wxThreadEvent& event)
{
    event.Skip();
    // One run at a time: the dialog is modal, so a second request can only
    // come from elsewhere while it is up.
    if (!forCaptureDevice(event) || settings_ != nullptr || panel_ == nullptr)
        return;
    const wxWeakRef<KVMViewer> self(this);
    {
        KVMSettings settings(this, captureDevice_, application_, kvmip_, captureFormats_, panel_->activeFormat());
        settings_ = &settings;
        settings.run();
        // A viewer deleted under the run has left the dialog to this
        // frame of the stack.
        if (self)
            settings_ = nullptr;
    }
    if (self && destroyAfterSettings_)
        wxFrame::Destroy();
}

bool KVMViewer::Destroy()
{
    if (settings_ == nullptr)
        return wxFrame::Destroy();
    // Closed under the run (the target's device left): the run ends now,
    // and the frame goes when the dialog has gone.
    destroyAfterSettings_ = true;
    settings_->endRun();
    Hide();
    return true;
}

// --- session statistics --------------------------------------------------------------

void KVMViewer::showSessionStatistics(wxThreadEvent& event)
{
    event.Skip();
    if (!forCaptureDevice(event))
        return;
    if (statisticsViewer_ != nullptr) {
        statisticsViewer_->Unbind(wxEVT_CLOSE_WINDOW, &KVMViewer::onStatisticsClose, this);
        statisticsViewer_->stopListening();
        statisticsViewer_->Destroy();
        statisticsViewer_ = nullptr;
    } else {
        statisticsViewer_ = new KVMSessionStatisticsViewer(this);
        statisticsViewer_->Bind(wxEVT_CLOSE_WINDOW, &KVMViewer::onStatisticsClose, this);
        statisticsViewer_->Show();
    }
    notifySettingsChanged();
}

void KVMViewer::onStatisticsClose(wxCloseEvent& event)
{
    if (statisticsViewer_ != nullptr) {
        statisticsViewer_->Unbind(wxEVT_CLOSE_WINDOW, &KVMViewer::onStatisticsClose, this);
        statisticsViewer_->stopListening();
        statisticsViewer_->Destroy();
        statisticsViewer_ = nullptr;
    }
    notifySettingsChanged();
    event.Skip();
}
