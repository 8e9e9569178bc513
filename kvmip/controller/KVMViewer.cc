#include "KVMViewer.h"

#include <algorithm>
#include <string>

#include <wx/bmpbndl.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/toolbar.h>
#include <wx/weakref.h>

#include "Application.h"
#include "Bus.h"
#include "CaptureFormatList.h"
#include "EmbeddedIcon.h"
#include "EmbeddedResources.h"
#include "KVMIP.h"
#include "KVMInputTarget.h"
#include "KVMPanel.h"
#include "KVMSessionStatisticsViewer.h"
#include "KVMSettings.h"
#include "KVMViewerShared.h"
#include "KvmConfigKey.h"
#include "Language.h"
#include "QualifiedAddressPayload.h"

using kvmviewer::isPresent;
using kvmviewer::kAwake;
using kvmviewer::kAwakeMask;
using kvmviewer::viewerSeams;

namespace {

constexpr const char* kFrameWidthKey = "/KVM/FrameWidth.%s";
constexpr const char* kFrameHeightKey = "/KVM/FrameHeight.%s";
constexpr const char* kFrameXKey = "/KVM/FrameX.%s";
constexpr const char* kFrameYKey = "/KVM/FrameY.%s";
constexpr const char* kLockAspectRatioKey = "/KVM/LockAspectRatio.%s.%s";
constexpr const char* kRelativeHotKeysKey = "/KVM/RelativeHotKeysWithWindows";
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
    // A run over the frame that ends while it waits to go: the frame goes
    // from the loop the run returns to, once its caller has returned.
    , runsOver_(*this,
          [this] {
              if (destroyAfterModal_)
                  CallAfter([this] { goAfterRuns(); });
          })
    // The thread only times the rounds: each runs on the main thread, which
    // owns the records and the toolkit the round reads. A round still
    // queued when the frame goes is dropped with the frame's pending events.
    , keepAwakeThread_([this] { CallAfter(&KVMViewer::keepAwakeRound); }, { .tick = viewerSeams().keepAwakeTick })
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
        .letGo = [this](std::int32_t x, std::int32_t y, std::int32_t width,
                     std::int32_t height) { letGoAtTarget(x, y, width, height); },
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
    // The keys held for the target come through the panel, which has the
    // focus; the frame hears none of its focus events.
    panel_->Bind(wxEVT_KILL_FOCUS, &KVMViewer::onKillFocus, this);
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
    // Deleted under modal runs without Destroy (the controller going): the
    // runs end, and their dialogs are kept from going with this frame's
    // children while their modal loops are still on the stack.
    std::vector<wxDialog*> running = modalDialogs();
    for (wxDialog* awaited : awaitedDialogs_) {
        if (std::find(running.begin(), running.end(), awaited) == running.end())
            running.push_back(awaited);
    }
    for (wxDialog* dialog : running) {
        dialog->Unbind(wxEVT_DESTROY, &KVMViewer::onModalDialogDestroyed, this);
        if (dialog->IsModal())
            dialog->EndModal(wxID_CANCEL);
        RemoveChild(dialog);
    }
    awaitedDialogs_.clear();
    ownModalRuns_.clear();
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
    panel_->Unbind(wxEVT_KILL_FOCUS, &KVMViewer::onKillFocus, this);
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
    if (closed_)
        return false;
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

void KVMViewer::onClose(wxCloseEvent& event)
{
    const wxPoint position = GetPosition();
    application_->configWriteInt(deviceKey(kFrameXKey), position.x, false);
    application_->configWriteInt(deviceKey(kFrameYKey), position.y, false);
    if (panel_ != nullptr)
        panel_->stopForClose();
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
    if (!closed_ && isPresent(audioDevice_) && audioMode() == kAudioWhenActive) {
        if (event.GetActive())
            audio_.start();
        else
            audio_.stop();
    }
    // Another window takes the keyboard (Alt+Tab, a window manager's
    // shortcut): the keys held for it, Alt among them, would otherwise
    // stay down on the target, as their releases go elsewhere.
    if (!event.GetActive() && panel_ != nullptr)
        panel_->letGoOfHeldInput();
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
    if (closed_)
        return;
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
    if (!forCaptureDevice(event))
        return;
    // The dialog's modal run starts just after this dispatch: inside it,
    // its loop would dispatch further bus events under this one. A call
    // still queued when the frame goes is dropped with it.
    CallAfter([this] { runKVMSettings(); });
}

void KVMViewer::runKVMSettings()
{
    // One run at a time: the dialogs are modal, so a second request can
    // only come from elsewhere while one is up.
    if (IsBeingDeleted() || destroyAfterModal_ || !ownModalRuns_.empty() || panel_ == nullptr)
        return;
    KVMSettings settings(this, captureDevice_, application_, kvmip_, captureFormats_, panel_->activeFormat());
    // A pick has taken effect when it was made: nothing follows the run.
    [[maybe_unused]] const bool open = runModal(settings.dialog(), [&settings] { settings.run(); });
}

// --- modal runs ------------------------------------------------------------------------

bool KVMViewer::runModal(wxDialog& dialog, const std::function<void()>& show)
{
    const wxWeakRef<KVMViewer> self(this);
    ownModalRuns_.push_back(&dialog);
    show();
    // Deleted under the run: the destructor has left the dialog to the
    // caller's stack.
    if (!self)
        return false;
    std::erase(ownModalRuns_, &dialog);
    return !destroyAfterModal_;
}

std::vector<wxDialog*> KVMViewer::modalDialogs() const
{
    std::vector<wxDialog*> dialogs = ownModalRuns_;
    for (wxWindow* child : GetChildren()) {
        auto* dialog = dynamic_cast<wxDialog*>(child);
        if (dialog != nullptr && dialog->IsModal()
            && std::find(dialogs.begin(), dialogs.end(), dialog) == dialogs.end())
            dialogs.push_back(dialog);
    }
    return dialogs;
}

bool KVMViewer::Destroy()
{
    if (!destroyAfterModal_) {
        if (modalDialogs().empty() && awaitedDialogs_.empty() && !runsOver_.any() && !menuLoopOpen_)
            return wxFrame::Destroy();
        // Closed under modal runs over it (the target's device left, its
        // connection closed, the user closed it): their callers return
        // into this frame, so it goes once they have returned. What it does
        // for the target stops now: a closed viewer sends no report and
        // plays no sound, and a new viewer of the same target is the only
        // one to handle its requests.
        destroyAfterModal_ = true;
        stopForClose();
        Hide();
    }
    for (wxDialog* dialog : modalDialogs()) {
        if (std::find(awaitedDialogs_.begin(), awaitedDialogs_.end(), dialog) == awaitedDialogs_.end()) {
            awaitedDialogs_.push_back(dialog);
            dialog->Bind(wxEVT_DESTROY, &KVMViewer::onModalDialogDestroyed, this);
        }
        if (dialog->IsModal())
            dialog->EndModal(wxID_CANCEL);
    }
    goAfterRuns();
    return true;
}

void KVMViewer::stopForClose()
{
    // While the emulator is still known: every key and button the panel
    // holds is let go on the target; nothing is posted to it after that.
    if (panel_ != nullptr)
        panel_->releaseInput();
    closed_ = true;
    attachTimer_.Stop();
    keepAwakeThread_.stop();
    if (isPresent(audioDevice_))
        audio_.stopAndWait();
}

void KVMViewer::goAfterRuns()
{
    // The last awaited dialog's destruction, the end of the last run over
    // the frame or of its menu's loop calls again. The frame is deleted
    // when the loop is idle, after the caller of this has returned.
    if (!awaitedDialogs_.empty() || runsOver_.any() || menuLoopOpen_)
        return;
    wxFrame::Destroy();
}

void KVMViewer::onModalDialogDestroyed(wxWindowDestroyEvent& event)
{
    event.Skip();
    const auto found = std::find(awaitedDialogs_.begin(), awaitedDialogs_.end(), event.GetEventObject());
    if (found == awaitedDialogs_.end())
        return;
    awaitedDialogs_.erase(found);
    goAfterRuns();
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
