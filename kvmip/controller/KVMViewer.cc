#include "KVMViewer.h"

#include <algorithm>
#include <cmath> // for std::ceil, std::trunc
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
#include "ConnectionEvent.h"
#include "DeviceEvent.h"
#include "DisplayNicknameChangeDialogPayload.h"
#include "EmbeddedIcon.h"
#include "EmbeddedResources.h"
#include "KVMIP.h"
#include "KVMIPDongleRequestPayload.h"
#include "KVMIPDongleStatePayload.h"
#include "KVMIPEmulatorMouseModePayload.h"
#include "KVMIPEmulatorRequestPayload.h"
#include "KVMIPTakeScreenshotEventPayload.h"
#include "KVMInputTarget.h"
#include "KVMPanel.h"
#include "KVMSessionStatisticsViewer.h"
#include "KVMSettings.h"
#include "KvmConfigKey.h"
#include "Language.h"
#include "MessageBoxEvent.h"
#include "MutexLock.h"
#include "ParentHub.h"
#include "QualifiedAddressPayload.h"
#include "SetDeviceNicknamePayload.h"
#include "UserDocumentsDirectory.h"

namespace {

constexpr const char* kFrameWidthKey = "/KVM/FrameWidth.%s";
constexpr const char* kFrameHeightKey = "/KVM/FrameHeight.%s";
constexpr const char* kFrameXKey = "/KVM/FrameX.%s";
constexpr const char* kFrameYKey = "/KVM/FrameY.%s";
constexpr const char* kLockAspectRatioKey = "/KVM/LockAspectRatio.%s.%s";
constexpr const char* kRelativeHotKeysKey = "/KVM/RelativeHotKeysWithWindows";
constexpr const char* kMouseAlwaysRelativeKey = "/KVM/MouseAlwaysRelative";
constexpr const char* kKeepAwakeKey = "/KVM/Emulator_Jiggle.%s.%s";
constexpr const char* kAudioModeKey = "/KVM/AudioMode.%s.%s";
constexpr std::int32_t kAudioOff = 0;
constexpr std::int32_t kAudioWhenActive = 1;
constexpr std::int32_t kAudioAlways = 2;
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
// The dongle takes reports; its low three bits when it has become ready.
constexpr std::uint8_t kTakesReports = 0x04;
constexpr std::uint8_t kReadyMask = 0x07;
constexpr std::uint8_t kReady = 0x03;

// Mouse modes.
constexpr std::int32_t kAbsolute = 0;
constexpr std::int32_t kRelative = 1;
// The absolute report's range, the relative report's and the wheel's.
constexpr double kAbsoluteScale = 32767.0;
constexpr std::int32_t kAbsoluteMin = -32768;
constexpr std::int32_t kAbsoluteMax = 32767;
constexpr std::int32_t kStepLimit = 127;

// Ctrl-Alt-Del: left Ctrl and left Alt, and the Delete key's usage.
constexpr std::uint8_t kCtrlAlt = 0x05;
constexpr std::uint8_t kDeleteUsage = 0x4C;

// A keep-awake repeat after this long without a mouse report.
constexpr std::chrono::seconds kIdleBeforeRepeat { 30 };

KVMViewer::Seams& viewerSeams()
{
    static KVMViewer::Seams seams;
    return seams;
}

std::int32_t limited(double value, std::int32_t low, std::int32_t high)
{
    if (!(value > low)) // NaN too
        return low;
    return value >= high ? high : static_cast<std::int32_t>(value);
}

// What a device report's state says: the device left (nothing, or
// attached bits 01 alone), or another client uses it.
constexpr std::uint8_t kUseMask = 0x03;
constexpr std::uint8_t kPresentAndFree = 0x01;
constexpr std::uint8_t kUsedBit = 0x02;
// The error icon and an OK button.
constexpr std::int64_t kStyleOkError = 516;

bool isGone(const DeviceEvent& report)
{
    return report.state == 0 || (report.state & kUseMask) == kPresentAndFree;
}

bool isPresent(const OsDeviceBoundEventPayload& device)
{
    return device.connectionId != 0 || device.address != 0;
}

bool names(const DeviceEvent& report, const OsDeviceBoundEventPayload& device)
{
    return isPresent(device) && report.connectionId == device.connectionId && report.address == device.address;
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
    , attachTimer_(this)
    , keepAwakeThread_([this] { keepAwakeRound(); }, { .tick = viewerSeams().keepAwakeTick })
{
    targetName_ = kvmip_->nicknameOf(captureDevice_.connectionId, captureDevice_.address);
    lockAspectRatio_ = application_->configReadBool(targetKey(kLockAspectRatioKey), false);

    Bind(wxEVT_MENU, &KVMViewer::onMenuCommand, this);
    Bind(wxEVT_CLOSE_WINDOW, &KVMViewer::onClose, this);
    Bind(wxEVT_ACTIVATE, &KVMViewer::onActivate, this);

    // The panel's keyboard and mouse come back here.
    KVMInputTarget input {
        .currentMouseMode = [this] { return mouseMode(); },
        .currentEmulator = [this]() -> const OsDeviceBoundEventPayload& { return emulatorDevice_; },
        .handMouse =
            [this](std::uint8_t buttons, std::int32_t x, std::int32_t y, std::int32_t wheel,
                std::uint8_t doubleClick, std::int32_t width, std::int32_t height) {
                sendMouseReport(buttons, x, y, wheel, doubleClick, width, height, true);
            },
        .handKeyboard = [this](std::uint8_t modifiers,
                            const std::array<std::uint8_t, 6>& keys) { postKeyboardReport(modifiers, keys); },
        .moveRelativeOrigin = [this](std::int32_t x, std::int32_t y) { setPreviousMouse(x, y); },
    };
    panel_ = new KVMPanel(application_, this, std::move(input), videoPort, captureDevice_, captureFormats_);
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

    Bind(wxEVT_TIMER, &KVMViewer::finishAttachment, this, attachTimer_.GetId());
    if (isPresent(emulatorDevice_))
        attachDongle();
    if (isPresent(audioDevice_)) {
        const std::int32_t mode = audioMode();
        if (mode == kAudioWhenActive || mode == kAudioAlways)
            audio_.start();
    } else {
        audioHandlerBound_ = true;
        audioBinding_.bind(BUS_AUDIO_DEVICE_BOUND, &KVMViewer::handleAudioDeviceBound, this);
    }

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

    // Opened under the pointer: the panel takes the keyboard and mouse at
    // once. Where a window manager has still to place the frame, the
    // panel appearing under the pointer is an entering, which does it.
    if (panel_->pointerInside())
        panel_->captureInput();

    Bind(wxEVT_SIZE, &KVMViewer::onSize, this);
    Bind(wxEVT_KILL_FOCUS, &KVMViewer::onKillFocus, this);
    bindings_.bind(BUS_CONNECTION_EVENT, &KVMViewer::handleConnectionEvent, this);
    bindings_.bind(BUS_DEVICE_EVENT, &KVMViewer::handleDeviceEvent, this);
    bindings_.bind(BUS_KVM_TAKE_SCREENSHOT, &KVMViewer::saveScreenshot, this);
    bindings_.bind(BUS_KVM_UPDATE_TITLE, &KVMViewer::updateTitle, this);
    bindings_.bind(BUS_KVM_MOUSE_MODE_RELATIVE, &KVMViewer::handleMouseModeRelative, this);
    bindings_.bind(BUS_KVM_MOUSE_MODE_ABSOLUTE, &KVMViewer::handleMouseModeAbsolute, this);
    bindings_.bind(BUS_KVM_SEND_CTRL_ALT_DEL, &KVMViewer::handleSendCtrlAltDel, this);
    bindings_.bind(BUS_KVM_TOGGLE_KEEP_AWAKE, &KVMViewer::handleToggleJiggle, this);
    bindings_.bind(BUS_KVM_AUDIO_OFF, &KVMViewer::handleAudioOff, this);
    bindings_.bind(BUS_KVM_AUDIO_WHEN_ACTIVE, &KVMViewer::handleAudioWhenActive, this);
    bindings_.bind(BUS_KVM_AUDIO_ALWAYS, &KVMViewer::handleAudioAlways, this);
    bindings_.bind(BUS_KVM_MOUSE_CAPTURED, &KVMViewer::handleMouseCaptured, this);
    bindings_.bind(BUS_KVM_MOUSE_RELEASED, &KVMViewer::handleMouseReleased, this);
    bindings_.bind(BUS_KVM_TOGGLE_ALWAYS_ON_TOP, &KVMViewer::handleToggleAlwaysOnTop, this);
    bindings_.bind(BUS_DONGLE_STATE, &KVMViewer::handleDongleState, this);
    bindings_.bind(BUS_DONGLE_STATE_REPLY, &KVMViewer::handleDongleState, this);
    bindings_.bind(BUS_EMULATOR_MOUSE_MODE, &KVMViewer::handleMouseModeChanged, this);
    bindings_.bind(BUS_EMULATOR_MOUSE_MODE_CHANGED, &KVMViewer::handleMouseModeChanged, this);
    bindings_.bind(BUS_KVM_ATTACH_DONGLE, &KVMViewer::handleATXDongleAnnounced, this);
    bindings_.bind(BUS_KVM_LOCK_ASPECT_RATIO, &KVMViewer::handleLockAspectRatio, this);
    bindings_.bind(BUS_KVM_UNLOCK_ASPECT_RATIO, &KVMViewer::handleUnlockAspectRatio, this);
    bindings_.bind(BUS_KVM_SETTINGS_SAVED, &KVMViewer::handleSettingsSaved, this);
    bindings_.bind(BUS_KVM_SHOW_RESOLUTION_DIALOG, &KVMViewer::showKVMSettings, this);
    bindings_.bind(BUS_KVM_SHOW_STATISTICS, &KVMViewer::showSessionStatistics, this);

    // Every ATX dongle answers with its record; the one of this target is
    // taken when it can be told apart.
    Bus::post(BUS_ATX_ANNOUNCE);
    chooseAtxDongle();
}

KVMViewer::~KVMViewer()
{
    // While the emulator is still known: every key and button the panel
    // holds is let go on the target.
    if (panel_ != nullptr)
        panel_->releaseInput();
    attachTimer_.Stop();
    Unbind(wxEVT_TIMER, &KVMViewer::finishAttachment, this, attachTimer_.GetId());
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
    // The keep-awake thread ends before anything it reads goes.
    keepAwakeThread_.stop();
    emulatorDevice_ = OsDeviceBoundEventPayload();
    if (atxDevice_.connectionId != 0 && atxDevice_.address != 0) {
        atxDevice_ = OsDeviceBoundEventPayload();
        notifySettingsChanged();
    }
    if (audioHandlerBound_)
        audioBinding_.unbindAll();
    if (isPresent(audioDevice_))
        audio_.stopAndWait();
    // The panel goes before the bus handlers (bindings_, the last member):
    // none of them can run on a viewer without its panel meanwhile, as all
    // run on this thread.
    Unbind(wxEVT_SIZE, &KVMViewer::onSize, this);
    Unbind(wxEVT_KILL_FOCUS, &KVMViewer::onKillFocus, this);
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
    // Sound while the window is active, when the mode says so.
    if (isPresent(audioDevice_) && audioMode() == kAudioWhenActive) {
        if (event.GetActive())
            audio_.start();
        else
            audio_.stop();
    }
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

// --- the target's devices --------------------------------------------------------------

void KVMViewer::closeViewer()
{
    // Several reports may say that the target went before the frame is
    // gone; it closes once.
    if (!IsBeingDeleted())
        Close(false);
}

void KVMViewer::handleConnectionEvent(wxThreadEvent& event)
{
    event.Skip();
    const auto connection = Bus::payload<ConnectionEvent>(event);
    if (connection && connection->connectionId == captureDevice_.connectionId
        && connection->state == ConnectionEvent::kStateClosed)
        closeViewer();
}

void KVMViewer::handleDeviceEvent(wxThreadEvent& event)
{
    event.Skip();
    const auto report = Bus::payload<DeviceEvent>(event);
    if (!report)
        return;
    if (names(*report, captureDevice_)) {
        if (isGone(*report)) {
            closeViewer();
            return;
        }
        const wxString name = report->nickname.empty() ? report->product : report->nickname;
        if (name == targetName_)
            return;
        targetName_ = name;
        postTitleUpdate();
        // The server stores the name; the dongles' next reports carry it.
        if (emulatorDevice_.address != 0)
            postNickname(emulatorDevice_);
        if (atxDevice_.address != 0)
            postNickname(atxDevice_);
    } else if (names(*report, emulatorDevice_)) {
        if (isGone(*report))
            closeViewer();
    } else if (names(*report, atxDevice_)) {
        if (isGone(*report)) {
            atxDevice_ = OsDeviceBoundEventPayload();
            notifySettingsChanged();
        } else if (!report->nickname.empty() && report->nickname != targetName_) {
            // Renamed to another target.
            atxDevice_ = OsDeviceBoundEventPayload();
            notifySettingsChanged();
        }
    }
}

void KVMViewer::postNickname(const OsDeviceBoundEventPayload& dongle) const
{
    SetDeviceNicknamePayload request;
    request.address = dongle.address;
    request.connectionId = dongle.connectionId;
    request.idVendor = dongle.idVendor;
    request.idProduct = dongle.idProduct;
    request.deviceSerial = dongle.deviceSerial;
    request.nickname = targetName_;
    Bus::post(BUS_SET_DEVICE_NICKNAME, request);
}

void KVMViewer::handleATXDongleAnnounced(wxThreadEvent& event)
{
    event.Skip();
    if (isPresent(atxDevice_))
        return;
    const auto announced = Bus::payload<OsDeviceBoundEventPayload>(event);
    if (!announced)
        return;
    const wxString name = kvmip_->nicknameOf(announced->connectionId, announced->address);
    if (!name.empty()) {
        if (name == targetName_) {
            atxDevice_ = *announced;
            notifySettingsChanged();
        }
        return;
    }
    // Unnamed: this target's only when it is the one unnamed ATX dongle
    // behind the capture device's hub.
    const ParentHub captureHub = ParentHub::of(captureDevice_);
    std::size_t unnamed = 0;
    for (const KVMIP::BoundDongle& dongle : kvmip_->dongles()) {
        if (dongle.product != KVMIP::kATXDongle || !dongle.object)
            continue;
        if (kvmip_->nicknameOf(dongle.device.connectionId, dongle.device.address).empty()
            && dongle.device.connectionId == captureDevice_.connectionId
            && ParentHub::of(dongle.device).isSameAs(captureHub))
            ++unnamed;
    }
    if (unnamed == 1) {
        atxDevice_ = *announced;
        notifySettingsChanged();
    }
}

void KVMViewer::chooseAtxDongle() const
{
    const std::vector<DeviceEvent>& reports = kvmip_->atxEvents();
    const wxString nick = kvmip_->nicknameOf(captureDevice_.connectionId, captureDevice_.address);
    if (!nick.empty()) {
        const auto named = std::find_if(reports.begin(), reports.end(), [&](const DeviceEvent& report) {
            return report.connectionId == captureDevice_.connectionId && (report.state & kUsedBit) == 0
                && report.nickname == nick;
        });
        if (named != reports.end() && named->address != 0) {
            Bus::post(BUS_USE_DEVICE, QualifiedAddressPayload(named->address, captureDevice_.connectionId));
            return;
        }
    }
    const ParentHub captureHub = ParentHub::of(captureDevice_);
    const DeviceEvent* candidate = nullptr;
    std::size_t candidates = 0;
    for (const DeviceEvent& report : reports) {
        if (report.connectionId == captureDevice_.connectionId && (report.state & kUsedBit) == 0
            && kvmip_->nicknameOf(captureDevice_.connectionId, report.address).empty()
            && ParentHub::of(report).isSameAs(captureHub)) {
            candidate = &report;
            ++candidates;
        }
    }
    if (candidates == 1) {
        Bus::post(BUS_USE_DEVICE, QualifiedAddressPayload(candidate->address, captureDevice_.connectionId));
    } else if (candidates > 1) {
        Bus::post(BUS_DISPLAY_COALESCABLE_MESSAGE_BOX,
            MessageBoxEvent(
                "Not sure what ATX Dongle to use, please right click and select Use on the adapter", kStyleOkError));
    }
}

void KVMViewer::attachDongle()
{
    attachTimer_.StartOnce(kAttachWaitMilliseconds);
}

void KVMViewer::finishAttachment(wxTimerEvent& /*event*/)
{
    if (IsBeingDeleted())
        return;
    keepAwake_ = application_->configReadBool(
        KvmConfigKey::of(kKeepAwakeKey, emulatorDevice_.serverSerial, emulatorDevice_.deviceSerial), false);
    attachedEmulatorSerial_ = emulatorDevice_.deviceSerial;

    KVMIPDongleRequestPayload state;
    state.connectionId = emulatorDevice_.connectionId;
    state.address = emulatorDevice_.address;
    Bus::post(BUS_DONGLE_STATE_QUERY, state);
    KVMIPEmulatorRequestPayload mouseMode;
    mouseMode.connectionId = emulatorDevice_.connectionId;
    mouseMode.address = emulatorDevice_.address;
    Bus::post(BUS_EMULATOR_QUERY_MOUSE_MODE, mouseMode);
    if (keepAwake_)
        keepAwakeThread_.start();
    notifySettingsChanged();
}

// --- the input relay ---------------------------------------------------------------------

void KVMViewer::setSeams(Seams seams)
{
    viewerSeams() = std::move(seams);
}

std::chrono::steady_clock::time_point KVMViewer::now()
{
    const Seams& seams = viewerSeams();
    return seams.clock ? seams.clock() : std::chrono::steady_clock::now();
}

bool KVMViewer::forEmulator(const wxThreadEvent& event) const
{
    return Bus::payloadForDevice<QualifiedAddressPayload>(
        event, emulatorDevice_.connectionId, emulatorDevice_.address)
        .has_value();
}

void KVMViewer::postEmulatorRequest(BusEventId id, KVMIPEmulatorRequestPayload& request) const
{
    request.connectionId = emulatorDevice_.connectionId;
    request.address = emulatorDevice_.address;
    Bus::post(id, request);
}

bool KVMViewer::mayRelayInput()
{
    const std::uint8_t state = dongleState_.load();
    if ((state & kTakesReports) == 0)
        return false;
    if ((state & kAwakeMask) == kAwake)
        return true;
    // Asleep: a wake request instead, spaced so that fast motion cannot
    // fill the dongle's queue.
    const auto time = now();
    {
        MutexLock lock(inputMutex_);
        if (wokenBefore_ && time - lastWakeTime_ < kWakeSpacing)
            return false;
        wokenBefore_ = true;
        lastWakeTime_ = time;
    }
    KVMIPEmulatorRequestPayload wake;
    postEmulatorRequest(BUS_EMULATOR_SEND_MIN_8, wake);
    return false;
}

void KVMViewer::setPreviousMouse(std::int32_t x, std::int32_t y)
{
    MutexLock lock(inputMutex_);
    previousMouseX_ = x;
    previousMouseY_ = y;
}

void KVMViewer::sendMouseReport(std::uint8_t buttons, std::int32_t x, std::int32_t y, std::int32_t wheel,
    std::uint8_t doubleClick, std::int32_t width, std::int32_t height, bool send)
{
    {
        MutexLock lock(inputMutex_);
        lastX_ = x;
        lastY_ = y;
        lastWidth_ = width;
        lastHeight_ = height;
    }
    relayMouse(buttons, x, y, wheel, doubleClick, width, height, send);
}

void KVMViewer::relayMouse(std::uint8_t buttons, std::int32_t x, std::int32_t y, std::int32_t wheel,
    std::uint8_t doubleClick, std::int32_t width, std::int32_t height, bool send)
{
    // A panel without size has no position to scale (the keep-awake
    // repeat before any input).
    if (width <= 0 || height <= 0 || !mayRelayInput())
        return;

    KVMIPEmulatorRequestPayload report;
    report.buttons = buttons;
    report.wheel = static_cast<std::int8_t>(std::clamp(wheel, -kStepLimit, kStepLimit));
    report.doubleClick = doubleClick;
    const std::int32_t mode = mouseMode_.load();
    if (mode == kAbsolute) {
        // As the dongle's firmware expects: the size in single precision,
        // the quotient too, then truncated.
        const auto scale = [](std::int32_t position, std::int32_t size) {
            const auto quotient = static_cast<float>(
                static_cast<double>(position) * kAbsoluteScale / static_cast<double>(static_cast<float>(size)));
            return static_cast<std::int16_t>(limited(std::trunc(quotient), kAbsoluteMin, kAbsoluteMax));
        };
        report.x = scale(x, width);
        report.y = scale(y, height);
        if (send)
            postEmulatorRequest(BUS_EMULATOR_ABSOLUTE_MOUSE_REPORT, report);
        MutexLock lock(inputMutex_);
        lastInputTime_ = now();
    } else if (mode == kRelative) {
        MutexLock lock(inputMutex_);
        if (previousMouseX_ == 0 && previousMouseY_ == 0) {
            previousMouseX_ = x;
            previousMouseY_ = y;
            return;
        }
        const Seams& seams = viewerSeams();
        const wxSize display = seams.displaySize ? seams.displaySize() : wxGetDisplaySize();
        // A panel at least half as wide as the display moves the target's
        // pointer one to one.
        const auto factor = [](int displaySize, std::int32_t size) {
            return std::ceil(0.5F * (static_cast<float>(displaySize) / static_cast<float>(size)));
        };
        const auto step = [](std::int32_t delta, float scale) {
            return static_cast<std::int16_t>(
                limited(std::trunc(static_cast<double>(delta) * scale), -kStepLimit, kStepLimit));
        };
        report.x = step(x - previousMouseX_, factor(display.GetWidth(), width));
        report.y = step(y - previousMouseY_, factor(display.GetHeight(), height));
        if (send) {
            lock.unlock();
            postEmulatorRequest(BUS_EMULATOR_RELATIVE_MOUSE_REPORT, report);
            lock.lock();
        }
        lastInputTime_ = now();
        previousMouseX_ = x;
        previousMouseY_ = y;
    }
}

void KVMViewer::postKeyboardReport(std::uint8_t modifiers, const std::array<std::uint8_t, 6>& keys)
{
    if (!mayRelayInput())
        return;
    KVMIPEmulatorRequestPayload report;
    report.modifiers = modifiers;
    report.keys = keys;
    postEmulatorRequest(BUS_EMULATOR_KEYBOARD_REPORT, report);
}

void KVMViewer::requestMouseMode(std::int32_t mode)
{
    KVMIPEmulatorRequestPayload request;
    request.value = static_cast<std::uint32_t>(mode);
    postEmulatorRequest(BUS_EMULATOR_SET_MOUSE_MODE, request);
}

void KVMViewer::keepAwakeRound()
{
    const std::uint8_t buttons = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    {
        MutexLock lock(inputMutex_);
        const auto seconds = [](std::chrono::steady_clock::time_point time) {
            return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch());
        };
        if (seconds(now()) - seconds(lastInputTime_) < kIdleBeforeRepeat)
            return;
        x = lastX_;
        y = lastY_;
        width = lastWidth_;
        height = lastHeight_;
    }
    // The last report again, as it was; not stored anew, so that input
    // arriving meanwhile is not overwritten by the older position.
    relayMouse(buttons, x, y, 0, 0, width, height, true);
}

void KVMViewer::handleMouseModeRelative(wxThreadEvent& event)
{
    event.Skip();
    if (forEmulator(event))
        requestMouseMode(kRelative);
}

void KVMViewer::handleMouseModeAbsolute(wxThreadEvent& event)
{
    event.Skip();
    if (forEmulator(event))
        requestMouseMode(kAbsolute);
}

void KVMViewer::handleMouseModeChanged(wxThreadEvent& event)
{
    event.Skip();
    const auto mode = Bus::payloadForDevice<KVMIPEmulatorMouseModePayload>(
        event, emulatorDevice_.connectionId, emulatorDevice_.address);
    if (!mode)
        return;
    mouseMode_ = mode->mouseMode;
    notifySettingsChanged();
}

void KVMViewer::handleDongleState(wxThreadEvent& event)
{
    event.Skip();
    const auto reported = Bus::payloadForDevice<KVMIPDongleStatePayload>(
        event, emulatorDevice_.connectionId, emulatorDevice_.address);
    if (!reported || reported->state == dongleState_.load())
        return;
    dongleState_ = reported->state;
    if ((reported->state & kReadyMask) == kReady) {
        KVMIPEmulatorRequestPayload ready;
        postEmulatorRequest(BUS_EMULATOR_SEND_MIN_4, ready);
    }
    postTitleUpdate();
    notifySettingsChanged();
}

void KVMViewer::handleSendCtrlAltDel(wxThreadEvent& event)
{
    event.Skip();
    if (!forEmulator(event))
        return;
    // Pressed and released at once, whatever the dongle's state.
    KVMIPEmulatorRequestPayload pressed;
    pressed.modifiers = kCtrlAlt;
    pressed.keys = { kDeleteUsage, 0, 0, 0, 0, 0 };
    postEmulatorRequest(BUS_EMULATOR_KEYBOARD_REPORT, pressed);
    KVMIPEmulatorRequestPayload released;
    postEmulatorRequest(BUS_EMULATOR_KEYBOARD_REPORT, released);
}

void KVMViewer::handleToggleJiggle(wxThreadEvent& event)
{
    event.Skip();
    if (!forEmulator(event))
        return;
    keepAwake_ = !keepAwake_;
    application_->configWriteBool(
        KvmConfigKey::of(kKeepAwakeKey, emulatorDevice_.serverSerial, emulatorDevice_.deviceSerial), keepAwake_);
    // The thread wakes at once when stopped, so the wait is short.
    if (keepAwake_)
        keepAwakeThread_.start();
    else
        keepAwakeThread_.stop();
    notifySettingsChanged();
}

void KVMViewer::handleMouseCaptured(wxThreadEvent& event)
{
    event.Skip();
    if (!forEmulator(event))
        return;
    mouseCaptured_ = true;
    postTitleUpdate();
}

void KVMViewer::handleMouseReleased(wxThreadEvent& event)
{
    event.Skip();
    if (!forEmulator(event))
        return;
    mouseCaptured_ = false;
    postTitleUpdate();
}

void KVMViewer::onKillFocus(wxFocusEvent& event)
{
    event.Skip();
    mouseCaptured_ = false;
    postTitleUpdate();
}

// --- the target's sound ------------------------------------------------------------------

std::int32_t KVMViewer::audioMode() const
{
    return application_->configReadInt(targetKey(kAudioModeKey), kAudioOff);
}

void KVMViewer::setAudioMode(std::int32_t mode)
{
    application_->configWriteInt(targetKey(kAudioModeKey), mode, true);
    notifySettingsChanged();
}

void KVMViewer::handleAudioOff(wxThreadEvent& event)
{
    event.Skip();
    if (!forCaptureDevice(event))
        return;
    audio_.stop();
    setAudioMode(kAudioOff);
}

void KVMViewer::handleAudioWhenActive(wxThreadEvent& event)
{
    event.Skip();
    if (!forCaptureDevice(event))
        return;
    audio_.start();
    setAudioMode(kAudioWhenActive);
}

void KVMViewer::handleAudioAlways(wxThreadEvent& event)
{
    event.Skip();
    if (!forCaptureDevice(event))
        return;
    audio_.start();
    setAudioMode(kAudioAlways);
}

void KVMViewer::handleAudioDeviceBound(wxThreadEvent& event)
{
    event.Skip();
    const auto audio = Bus::payloadForDevice<OsDeviceBoundEventPayload>(
        event, captureDevice_.connectionId, captureDevice_.address);
    if (!audio)
        return;
    audioDevice_ = *audio;
    const std::int32_t mode = audioMode();
    if (mode == kAudioWhenActive || mode == kAudioAlways)
        audio_.start();
    notifySettingsChanged();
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
