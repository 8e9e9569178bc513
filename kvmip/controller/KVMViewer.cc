#include "KVMViewer.h"

#include <string>

#include <wx/bmpbndl.h>
#include <wx/display.h>
#include <wx/sizer.h>
#include <wx/toolbar.h>

#include "Application.h"
#include "Bus.h"
#include "CaptureFormatList.h"
#include "EmbeddedIcon.h"
#include "EmbeddedResources.h"
#include "KVMIP.h"
#include "KVMPanel.h"
#include "KvmConfigKey.h"
#include "LocalApplication.h"
#include "QualifiedAddressPayload.h"

namespace {

constexpr const char* kFrameWidthKey = "/KVM/FrameWidth.%s";
constexpr const char* kFrameHeightKey = "/KVM/FrameHeight.%s";
constexpr const char* kFrameXKey = "/KVM/FrameX.%s";
constexpr const char* kFrameYKey = "/KVM/FrameY.%s";
constexpr const char* kLockAspectRatioKey = "/KVM/LockAspectRatio.%s.%s";
constexpr const char* kRelativeHotKeysKey = "/KVM/RelativeHotKeysWithWindows";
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
    bindings_.bind(BUS_KVM_UPDATE_TITLE, &KVMViewer::updateTitle, this);
    bindings_.bind(BUS_KVM_TOGGLE_ALWAYS_ON_TOP, &KVMViewer::handleToggleAlwaysOnTop, this);
    bindings_.bind(BUS_KVM_LOCK_ASPECT_RATIO, &KVMViewer::handleLockAspectRatio, this);
    bindings_.bind(BUS_KVM_UNLOCK_ASPECT_RATIO, &KVMViewer::handleUnlockAspectRatio, this);
    bindings_.bind(BUS_KVM_SETTINGS_SAVED, &KVMViewer::handleSettingsSaved, this);
}

KVMViewer::~KVMViewer()
{
    Unbind(wxEVT_MENU, &KVMViewer::onMenuCommand, this);
    Unbind(wxEVT_CLOSE_WINDOW, &KVMViewer::onClose, this);
    Unbind(wxEVT_ACTIVATE, &KVMViewer::onActivate, this);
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
    // The options menu and its commands come with the viewer's menu.
    event.Skip();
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
