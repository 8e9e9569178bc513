#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <wx/frame.h>
#include <wx/timer.h>

#include "BusBindings.h"
#include "BusEventId.h"
#include "CaptureFormat.h"
#include "KeepAwake.h"
#include "ModalRunsOverWindow.h"
#include "Mutex.h"
#include "OsDeviceBoundEventPayload.h"
#include "ViewerAudio.h"

class Application;
class KVMIP;
class KVMIPEmulatorRequestPayload;
class KVMPanel;
class KVMSessionStatisticsViewer;
class KVMSettings;
class wxBoxSizer;
class wxDialog;
class wxMenu;
class wxWindowDestroyEvent;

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
    // How long an emulator dongle is given to bring its serial link up
    // before the viewer asks for its state and mouse mode.
    static constexpr int kAttachWaitMilliseconds = 2000;

    // What the viewer takes from the system: the main display's size and
    // the monotonic clock, the keep-awake thread's tick and the wait for
    // an emulator's link. Tests set
    // their own before they open a viewer; an empty function is the
    // system's.
    struct Seams {
        // Empty unless given, so that a test names only the seams it sets
        // (GCC warns of a member left out with no initialiser of its own).
        std::function<wxSize()> displaySize {};
        std::function<std::chrono::steady_clock::time_point()> clock {};
        std::chrono::milliseconds keepAwakeTick { 500 };
        // Tests that do not time the emulator's attachment shorten it.
        std::chrono::milliseconds attachWait { kAttachWaitMilliseconds };
    };
    static void setSeams(Seams seams);

    // Wake requests are spaced at least this much, so that fast motion
    // over a sleeping target cannot fill the dongle's queue.
    static constexpr std::chrono::milliseconds kWakeSpacing { 200 };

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
    [[nodiscard]] std::int32_t mouseMode() const { return mouseMode_.load(); }
    [[nodiscard]] bool keepAwake() const { return keepAwake_; }
    [[nodiscard]] bool mouseCaptured() const { return mouseCaptured_; }
    [[nodiscard]] std::uint8_t dongleState() const { return dongleState_.load(); }

    // Set by the input relay and the device following; none rebuilds the
    // title by itself (postTitleUpdate does).
    void setMouseMode(std::int32_t mode) { mouseMode_ = mode; }
    void setMouseCaptured(bool captured) { mouseCaptured_ = captured; }
    void setDongleState(std::uint8_t state) { dongleState_ = state; }
    void setTargetName(const wxString& name) { targetName_ = name; }

    // The panel's input, relayed to the emulator dongle: x, y are the
    // pointer in the panel, width, height the panel's size. Every report
    // reaches the dongle, which owns what the user holds; while the
    // dongle's state holds presses and motion back (or asks for a wake
    // request in their place) the report is marked so, and the dongle
    // takes only what it lets go. With send false nothing is posted, but
    // the viewer takes the input as sent. Main thread, as is the
    // keep-awake repeat.
    void sendMouseReport(std::uint8_t buttons, std::int32_t x, std::int32_t y, std::int32_t wheel,
        std::uint8_t doubleClick, std::int32_t width, std::int32_t height, bool send);
    void postKeyboardReport(std::uint8_t modifiers, const std::array<std::uint8_t, 6>& keys);
    // Asks the dongle for a mouse mode; its answer sets mouseMode.
    void requestMouseMode(std::int32_t mode);
    // The reference point of relative motion, which the panel moves when it
    // re-centres the pointer.
    void setPreviousMouse(std::int32_t x, std::int32_t y);
    [[nodiscard]] bool keepAwakeRunning() const { return keepAwakeThread_.running(); }

    // Attaches emulatorDevice once its dongle had time to come up: reads its
    // keep-awake setting and asks for its state and mouse mode. A new
    // attachment restarts the wait; a viewer destroyed meanwhile does
    // nothing.
    void attachDongle();

    // The title as the viewer's state makes it now.
    [[nodiscard]] wxString titleText() const;

    // The options menu as it would open now (the toolbar button shows it
    // at the pointer).
    [[nodiscard]] std::unique_ptr<wxMenu> buildOptionsMenu() const;
    // Set by the device following and the input relay.
    void setAtxDevice(const OsDeviceBoundEventPayload& device) { atxDevice_ = device; }
    // The controller's, for a dongle bound again; attachDongle follows.
    void setEmulatorDevice(const OsDeviceBoundEventPayload& device) { emulatorDevice_ = device; }
    void setKeepAwake(bool on) { keepAwake_ = on; }

    // Under a modal run of one of its dialogs (the capture settings, the
    // screenshot picker, a prompt another part runs over it) the frame ends
    // the run and waits for it: the dialog, its child on the run's stack,
    // goes first. Under another run over it (a message box or a question
    // it is the parent of, its options menu) it hides and goes once that
    // run has returned. Either way its input, keep-awake, sound and bus
    // handlers stop at once. Runs over other windows (the main window's
    // settings, a server's administration) do not hold it.
    bool Destroy() override;

    [[nodiscard]] Application* application() const { return application_; }
    // The open session statistics window, or null.
    [[nodiscard]] KVMSessionStatisticsViewer* statisticsViewer() const { return statisticsViewer_; }

private:
    void onMenuCommand(wxCommandEvent& event);
    void onClose(wxCloseEvent& event);
    void onSize(wxSizeEvent& event);
    void onActivate(wxActivateEvent& event);
    void onKillFocus(wxFocusEvent& event);

    // The command's request, for the device the command names.
    void postCommand(BusEventId id, const OsDeviceBoundEventPayload& device) const;
    // Asks the main window for a new nickname of the target.
    void requestNickname();
    void saveScreenshot(wxThreadEvent& event);
    // The picker and the saving request, just after the dispatch.
    void askAndSaveScreenshot();

    // Following the target's devices.
    void handleConnectionEvent(wxThreadEvent& event);
    void handleDeviceEvent(wxThreadEvent& event);
    void handleATXDongleAnnounced(wxThreadEvent& event);
    void finishAttachment(wxTimerEvent& event);
    // The target's ATX dongle, used when it can be told apart.
    void chooseAtxDongle() const;
    // Passes the target's name on to one of its dongles.
    void postNickname(const OsDeviceBoundEventPayload& dongle) const;
    void closeViewer();

    // The input relay, the keep-awake repeat and the sound.
    void handleMouseModeRelative(wxThreadEvent& event);
    void handleMouseModeAbsolute(wxThreadEvent& event);
    void handleMouseModeChanged(wxThreadEvent& event);
    void handleDongleState(wxThreadEvent& event);
    void handleSendCtrlAltDel(wxThreadEvent& event);
    void handleToggleJiggle(wxThreadEvent& event);
    void handleMouseCaptured(wxThreadEvent& event);
    void handleMouseReleased(wxThreadEvent& event);
    void handleAudioOff(wxThreadEvent& event);
    void handleAudioWhenActive(wxThreadEvent& event);
    void handleAudioAlways(wxThreadEvent& event);
    void handleAudioDeviceBound(wxThreadEvent& event);
    // The keep-awake thread's round, run on the main thread: once the
    // mouse has been idle long enough, it asks the dongle to repeat what it
    // holds for the user where the pointer is.
    void keepAwakeRound();
    // The mouse report itself; releasesOnly when the state holds its
    // presses and motion back, and then only its buttons count.
    void postMouseReport(std::uint8_t buttons, std::int32_t x, std::int32_t y, std::int32_t wheel,
        std::uint8_t doubleClick, std::int32_t width, std::int32_t height, bool send, bool releasesOnly);
    // The panel giving the input back: every key and button up at the
    // target, in whatever state the dongle reports it.
    void letGoAtTarget(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);
    // Whether the state lets input through; posts the wake request (at
    // most one each kWakeSpacing) when the target sleeps.
    bool mayRelayInput();
    // The keyboard report; releasesOnly as for the mouse.
    void postKeys(std::uint8_t modifiers, const std::array<std::uint8_t, 6>& keys, bool releasesOnly);
    void postEmulatorRequest(BusEventId id, KVMIPEmulatorRequestPayload& request) const;
    [[nodiscard]] bool forEmulator(const wxThreadEvent& event) const;
    [[nodiscard]] std::int32_t audioMode() const;
    void setAudioMode(std::int32_t mode);
    [[nodiscard]] static std::chrono::steady_clock::time_point now();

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
    // The relay's state; the keep-awake repeat reads it on the main
    // thread as well.
    std::atomic<std::int32_t> mouseMode_ { 0 };
    std::atomic<std::uint8_t> dongleState_ { kNoDongleState };
    bool keepAwake_ = false;
    bool mouseCaptured_ = false;
    bool lockAspectRatio_ = false;

    // What the keep-awake rounds time the mouse's idleness by, and the
    // reference point of relative motion.
    Mutex inputMutex_;
    // The panel has handed mouse input with a size.
    bool mouseInputSeen_ QV_GUARDED_BY(inputMutex_) = false;
    std::int32_t previousMouseX_ QV_GUARDED_BY(inputMutex_) = 0;
    std::int32_t previousMouseY_ QV_GUARDED_BY(inputMutex_) = 0;
    std::chrono::steady_clock::time_point lastInputTime_ QV_GUARDED_BY(inputMutex_) {};
    std::chrono::steady_clock::time_point lastWakeTime_ QV_GUARDED_BY(inputMutex_) {};
    bool wokenBefore_ QV_GUARDED_BY(inputMutex_) = false;

    KVMSessionStatisticsViewer* statisticsViewer_ = nullptr;
    bool audioHandlerBound_ = false;
    ViewerAudio audio_;
    wxString attachedEmulatorSerial_;
    wxTimer attachTimer_;

    // The capture settings dialog.
    void showKVMSettings(wxThreadEvent& event);
    // The capture settings' modal run, just after the dispatch.
    void runKVMSettings();

    // Runs the dialog, a child of this frame, modally through show, so that
    // the frame is not deleted under the run. True when the viewer is
    // still open after it; false when it closed or went meanwhile, and then
    // nothing of it may be touched.
    [[nodiscard]] bool runModal(wxDialog& dialog, const std::function<void()>& show);
    // The dialogs of this frame in a modal run: its own, and those run by
    // others with this frame as parent.
    [[nodiscard]] std::vector<wxDialog*> modalDialogs() const;
    void onModalDialogDestroyed(wxWindowDestroyEvent& event);
    // The deferred destruction, once the awaited dialogs have gone and no
    // run is open; else it waits again.
    void goAfterRuns();
    // The dialogs of the frame's own modal runs, on the stacks of the runs.
    std::vector<wxDialog*> ownModalRuns_;
    // Destroy was asked for under modal runs; the frame goes when these
    // dialogs have gone.
    bool destroyAfterModal_ = false;
    std::vector<wxDialog*> awaitedDialogs_;
    // Message boxes and questions the toolkit ran over this frame.
    ModalRunsOverWindow runsOver_;
    // The options menu's loop runs, and returns into this frame.
    bool menuLoopOpen_ = false;
    // Closed while runs over the frame last: what it did for the target
    // has stopped (see stopForClose); it posts nothing to the emulator, and
    // its bus handlers only pass the events on.
    bool closed_ = false;
    // Stops at once, on a close that must wait for runs over the frame,
    // what the frame does for its target: the input (every key and button
    // let go), keep-awake, sound and the bus handlers. The handlers stay
    // bound until the frame goes: unbound from a nested loop, while an
    // outer dispatch walks the bus handlers' table, they would corrupt
    // that walk.
    void stopForClose();

    // The session statistics window: opened and closed by the request,
    // forgotten when the user closes it.
    void showSessionStatistics(wxThreadEvent& event);
    void onStatisticsClose(wxCloseEvent& event);

    BusBindings bindings_;
    BusBindings audioBinding_;
    // Last: it calls back into the members above until it stops.
    KeepAwake keepAwakeThread_;
};
