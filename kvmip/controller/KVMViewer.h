#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <wx/frame.h>

#include "BusBindings.h"
#include "BusEventId.h"
#include "CaptureFormat.h"
#include "OsDeviceBoundEventPayload.h"

class Application;
class KVMIP;
class KVMPanel;
class KVMSessionStatisticsViewer;
class KVMSettings;
class wxBoxSizer;
class wxMenu;

// The window that shows one KVM target: the video of its capture device in
// a KVMPanel, a toolbar with the options button, and a title that tells the
// target's name and the state of its keyboard and mouse emulator. The KVM
// controller makes one per capture device it pairs and destroys it when the
// window closes.
//
// It knows up to four devices of its target, each as the driver announced
// it; the bus requests it serves name one of them, and it acts only on
// those that name its own, passing every event on so that every viewer
// sees it.
class KVMViewer : public wxFrame {
public:
    // The menu and tool ids.
    static constexpr int kResolutionCommand = 10100;
    static constexpr int kScreenshotCommand = 10102;
    static constexpr int kMouseModeMenu = 10104;
    static constexpr int kAbsoluteCommand = 10105;
    static constexpr int kRelativeCommand = 10106;
    static constexpr int kAudioOffCommand = 10108;
    static constexpr int kAudioWhenActiveCommand = 10109;
    static constexpr int kAudioAlwaysCommand = 10110;
    static constexpr int kRenameCommand = 10111;
    static constexpr int kCtrlAltDelCommand = 10112;
    static constexpr int kKeepAwakeCommand = 10113;
    static constexpr int kOptionsTool = 10114;
    static constexpr int kAtxMenu = 10115;
    static constexpr int kResetCommand = 10116;
    static constexpr int kPowerShortCommand = 10117;
    static constexpr int kPowerLongCommand = 10118;
    static constexpr int kStatisticsCommand = 10119;
    static constexpr int kAspectRatioCommand = 10120;
    static constexpr int kAlwaysOnTopCommand = 10121;

    // The dongle state of a viewer that has heard none (or has no
    // emulator).
    static constexpr std::uint8_t kNoDongleState = 0x20;

    // Builds and shows the window. The audio and emulator records may be
    // empty; videoPort only goes to the panel.
    KVMViewer(Application* application, KVMIP* kvmip, std::int32_t videoPort,
        const OsDeviceBoundEventPayload& captureDevice, const OsDeviceBoundEventPayload& audioDevice,
        const OsDeviceBoundEventPayload& emulatorDevice);
    ~KVMViewer() override;

    KVMViewer(const KVMViewer&) = delete;
    KVMViewer& operator=(const KVMViewer&) = delete;
    KVMViewer(KVMViewer&&) = delete;
    KVMViewer& operator=(KVMViewer&&) = delete;

    // Asks every viewer (and the statistics window) to rebuild its title.
    void postTitleUpdate();
    // Tells the controller's listeners that a setting or device of the
    // viewer changed.
    void notifySettingsChanged();

    // What the controller, the panel and the other parts of the viewer read.
    [[nodiscard]] KVMPanel* panel() const { return panel_; }
    [[nodiscard]] const std::vector<CaptureFormat>& captureFormats() const { return captureFormats_; }
    [[nodiscard]] const OsDeviceBoundEventPayload& captureDevice() const { return captureDevice_; }
    [[nodiscard]] const OsDeviceBoundEventPayload& audioDevice() const { return audioDevice_; }
    [[nodiscard]] const OsDeviceBoundEventPayload& emulatorDevice() const { return emulatorDevice_; }
    [[nodiscard]] const OsDeviceBoundEventPayload& atxDevice() const { return atxDevice_; }
    [[nodiscard]] const wxString& targetName() const { return targetName_; }
    [[nodiscard]] const wxString& attachedEmulatorSerial() const { return attachedEmulatorSerial_; }
    [[nodiscard]] bool lockAspectRatio() const { return lockAspectRatio_; }
    [[nodiscard]] std::int32_t mouseMode() const { return mouseMode_; }
    [[nodiscard]] bool keepAwake() const { return keepAwake_; }
    [[nodiscard]] bool mouseCaptured() const { return mouseCaptured_; }
    [[nodiscard]] std::uint8_t dongleState() const { return dongleState_; }

    // Set by the input relay and the device following; none rebuilds the
    // title by itself (postTitleUpdate does).
    void setMouseMode(std::int32_t mode) { mouseMode_ = mode; }
    void setMouseCaptured(bool captured) { mouseCaptured_ = captured; }
    void setDongleState(std::uint8_t state) { dongleState_ = state; }
    void setTargetName(const wxString& name) { targetName_ = name; }

    // The title as the viewer's state makes it now.
    [[nodiscard]] wxString titleText() const;

    // The options menu as it would open now (the toolbar button shows it
    // at the pointer).
    [[nodiscard]] std::unique_ptr<wxMenu> buildOptionsMenu() const;
    // Set by the device following and the input relay.
    void setAtxDevice(const OsDeviceBoundEventPayload& device) { atxDevice_ = device; }
    void setKeepAwake(bool on) { keepAwake_ = on; }

    // Under the capture settings' modal run the frame waits for the run to
    // end: the dialog, its child, goes first.
    bool Destroy() override;

    [[nodiscard]] Application* application() const { return application_; }
    // The open session statistics window, or null.
    [[nodiscard]] KVMSessionStatisticsViewer* statisticsViewer() const { return statisticsViewer_; }

private:
    void onMenuCommand(wxCommandEvent& event);
    void onClose(wxCloseEvent& event);
    void onSize(wxSizeEvent& event);
    void onActivate(wxActivateEvent& event);

    // The command's request, for the device the command names.
    void postCommand(BusEventId id, const OsDeviceBoundEventPayload& device) const;
    // Asks the main window for a new nickname of the target.
    void requestNickname();
    void saveScreenshot(wxThreadEvent& event);

    void updateTitle(wxThreadEvent& event);
    void handleToggleAlwaysOnTop(wxThreadEvent& event);
    void handleLockAspectRatio(wxThreadEvent& event);
    void handleUnlockAspectRatio(wxThreadEvent& event);
    void handleSettingsSaved(wxThreadEvent& event);

    // Whether the event names the capture device.
    [[nodiscard]] bool forCaptureDevice(const wxThreadEvent& event) const;
    // The panel alone in the sizer again, shaped or filling the frame.
    void placePanel(bool shaped);
    [[nodiscard]] wxString deviceKey(const char* format) const;
    [[nodiscard]] wxString targetKey(const char* format) const;

    Application* const application_;
    KVMIP* const kvmip_;
    KVMPanel* panel_ = nullptr;
    wxBoxSizer* sizer_ = nullptr;
    std::vector<CaptureFormat> captureFormats_;
    const OsDeviceBoundEventPayload captureDevice_;
    OsDeviceBoundEventPayload audioDevice_;
    OsDeviceBoundEventPayload emulatorDevice_;
    OsDeviceBoundEventPayload atxDevice_;
    wxString targetName_;
    std::int32_t mouseMode_ = 0;
    bool keepAwake_ = false;
    bool mouseCaptured_ = false;
    bool lockAspectRatio_ = false;
    std::uint8_t dongleState_ = kNoDongleState;
    KVMSessionStatisticsViewer* statisticsViewer_ = nullptr;
    bool audioHandlerBound_ = false;
    wxString attachedEmulatorSerial_;

    BusBindings bindings_;

    // The capture settings dialog.
    void showKVMSettings(wxThreadEvent& event);
    // The settings of the modal run in progress, on the stack of
    // showKVMSettings; null when none runs.
    KVMSettings* settings_ = nullptr;
    // Destroy was asked for during that run.
    bool destroyAfterSettings_ = false;

    // The session statistics window: opened and closed by the request,
    // forgotten when the user closes it.
    void showSessionStatistics(wxThreadEvent& event);
    void onStatisticsClose(wxCloseEvent& event);
};
