#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <optional>
#include <span>
#include <utility> // for std::pair
#include <thread>

#include <wx/event.h>
#include <wx/string.h>

#include "BusEventId.h"
#include "Dongle.h"
#include "EmulatorIdentity.h"
#include "KVMIPEmulatorRequestPayload.h"
#include "Mutex.h"
#include "OsDeviceBoundEventPayload.h"

class Application;

// The HID emulator dongle: plugged into the target machine, it presents a
// USB keyboard and mouse there. It asks this side for the USB identity it
// presents, and this side turns the viewer's and the pass-through's
// keyboard and mouse requests into the dongle's report frames. It keeps
// the dongle's mouse mode (0 absolute, 1 relative) in the configuration
// and reports it on the bus. Like every KVM handler it acts only on the
// requests for its own connection id and address and passes every event on
// to the other dongles.
//
// Mouse reports are paced. A report that only moves the pointer waits up
// to kCoalesceWindow for the next one, which replaces it (absolute) or adds
// to it (relative): pointer movement costs at most one frame per window.
// A change of buttons, wheel or flags is never delayed: the waiting
// movement goes out first and the change right after it.
//
// The dongle is the one owner of what the user holds at the target: the
// keys, modifiers and buttons. The viewer and the pass-through hand it
// every press and release, whatever the dongle's state; a report marked
// releasesOnly comes while the viewer's state table holds presses and
// motion back, and of it only what it lets go is taken and sent, at once. The dongle keeps one wanted state, the keys and buttons
// the user holds now as far as the target may know them: a report the
// link takes sets it; one it refuses, or MIN drops, only lets go (a press
// that never reached the target is not held there, a release always
// counts). Whenever the link opens (the first opening of a new object
// too, with nothing held), the dongle starts its transport afresh, MIN
// had to drop a frame, or the dongle becomes able to take reports again,
// it is given the wanted state; and when the object goes (see Dongle),
// everything is let go, whatever a closed spell refused before. So nothing
// the user let go is ever sent as held again. The
// buttons go without moving the pointer: at the absolute position last
// sent, or, where the dongle has no such position (a new object, a mode
// change), as a relative report that moves by nothing.
//
// Threads: besides the link's (see Dongle), at most one sender thread,
// which sends the waiting movement when its window ends. The main thread
// joins it before it starts the next one, before a mode change and on
// destruction, where a waiting report still goes out.
class EmulatorDongle : public Dongle {
public:
    static constexpr auto kCoalesceWindow = std::chrono::milliseconds { 40 };

    // Main thread. Reads the mouse mode and the keyboard-only setting,
    // binds the emulator requests and opens the link.
    EmulatorDongle(const OsDeviceBoundEventPayload& device, Application& settings);
    EmulatorDongle(const OsDeviceBoundEventPayload& device, Application& settings, Dongle::Options options);
    // Main thread. Goes (see Dongle), then stops the link.
    ~EmulatorDongle() override;

    EmulatorDongle(const EmulatorDongle&) = delete;
    EmulatorDongle& operator=(const EmulatorDongle&) = delete;
    EmulatorDongle(EmulatorDongle&&) = delete;
    EmulatorDongle& operator=(EmulatorDongle&&) = delete;

    // Read access; any thread.
    [[nodiscard]] std::int32_t mouseMode() const { return mouseMode_; }
    [[nodiscard]] bool keyboardOnly() const { return keyboardOnly_; }
    // The configuration key of this dongle's mouse mode.
    [[nodiscard]] const wxString& mouseModeKey() const { return mouseModeKey_; }

protected:
    // Descriptor requests, user-settings acknowledgements and report
    // issues; on the receive dispatcher thread.
    void handleDongleFrame(const DongleFrame& frame) override;
    // Nothing held on the target but what is held here.
    void restoreDongleState() override;
    // The dongle takes reports again (also its first state after an
    // opening): what it dropped meanwhile may have been a release.
    void stateChanged(std::uint8_t previous, std::uint8_t state) override;
    // The going: a waiting report goes out and no more requests are taken;
    // then everything held is let go.
    void stopTakingRequests() override;
    void letGo(bool unrestored) override;

private:
    // One mouse report as the dongle takes it, without its report id.
    struct MouseReport {
        std::uint8_t buttons = 0;
        std::int16_t x = 0;
        std::int16_t y = 0;
        std::int8_t wheel = 0;
        std::uint8_t reserved = 0;
        std::uint8_t doubleClick = 0;
    };

    // Bound in this order and unbound in the same order.
    static const std::array<RequestBinding<EmulatorDongle>, 8> kHandlers;

    // Bus handlers, main thread.
    void handleMouseModeQuery(wxThreadEvent& event);
    void handleSetMouseMode(wxThreadEvent& event);
    void handleWakeTargetRequest(wxThreadEvent& event);
    void handleAbsoluteMouseReport(wxThreadEvent& event);
    void handleRelativeMouseReport(wxThreadEvent& event);
    void handleReadyNotifyRequest(wxThreadEvent& event);
    void handleKeyboardReport(wxThreadEvent& event);
    void handleUserSettingsRequest(wxThreadEvent& event);

    // Received frames, on the receive dispatcher thread.
    void handleGetUserSettingsAck(const DongleFrame& frame);
    void handleSetUserSettingsAck(const DongleFrame& frame);
    void handleHidReportIssue(const DongleFrame& frame);
    void answerDescriptor(std::span<const std::uint8_t> bytes);
    [[nodiscard]] EmulatorIdentity::Form form() const;

    // The request when it names this dongle.
    [[nodiscard]] std::optional<KVMIPEmulatorRequestPayload> requestFor(const wxThreadEvent& event) const;
    [[nodiscard]] static bool differs(const MouseReport& report, const MouseReport& pending);

    // The sender. startSender() joins a finished one and starts the next;
    // flushSender() makes a waiting one send now and joins it. Main thread.
    void startSender() QV_REQUIRES(reportMutex_);
    void flushSender() QV_EXCLUDES(reportMutex_);
    // A report that cannot wait: after the waiting one, if senderWaiting,
    // it is sent at once and becomes the pending one.
    void sendAtOnce(std::uint8_t frameId, const MouseReport& report, bool senderWaiting)
        QV_EXCLUDES(reportMutex_);
    void mouseSenderThreadRoutine();

    // Any thread. The wanted buttons follow what the link takes.
    void queueMouseReport(std::uint8_t frameId, const MouseReport& report) QV_REQUIRES(reportMutex_);
    // The wanted state to the dongle: the keys, then the buttons where the
    // pointer is (not moving it).
    void queueWantedState() QV_REQUIRES(reportMutex_);
    // The wanted buttons where the pointer is, the waiting movement first:
    // those of them still held in buttons, or, for a keep-awake round, all.
    void sendButtonsInPlace(std::uint8_t buttons) QV_EXCLUDES(reportMutex_);
    void repeatButtonsInPlace() QV_EXCLUDES(reportMutex_);
    // A mouse report that holds the given buttons and moves nothing.
    [[nodiscard]] std::pair<std::uint8_t, MouseReport> buttonsInPlace(std::uint8_t buttons) const
        QV_REQUIRES(reportMutex_);

    Application& settings_;
    const wxString mouseModeKey_;
    const bool keyboardOnly_;
    // Written on the main thread only while no sender runs; read by the
    // sender and the frame handler.
    std::atomic<std::int32_t> mouseMode_;
    // Built once: the device serial does not change.
    const EmulatorIdentity::StringBlock stringDescriptors_;

    Mutex reportMutex_;
    std::condition_variable reportChanged_; // only ends the sender's wait early
    bool senderActive_ QV_GUARDED_BY(reportMutex_) = false;
    // Asked of the sender before it may even have begun to wait.
    bool flushRequested_ QV_GUARDED_BY(reportMutex_) = false;
    // The last report sent, or the one waiting to be sent.
    MouseReport pendingMouseReport_ QV_GUARDED_BY(reportMutex_);
    // The wanted state (see the class comment): the keyboard report's
    // modifiers and keys, and the mouse buttons; and whether a mouse
    // report gave the pointer's place.
    std::array<std::uint8_t, 7> wantedKeys_ QV_GUARDED_BY(reportMutex_) {};
    std::uint8_t wantedButtons_ QV_GUARDED_BY(reportMutex_) = 0;
    // The absolute position last sent in absolute mode, if any since this
    // object was made or the mode last changed.
    std::optional<std::pair<std::int16_t, std::int16_t>> pointer_ QV_GUARDED_BY(reportMutex_);
    // The link refused a key or mouse frame since the wanted state last
    // reached it whole: the dongle may still hold what the user let go.
    bool refusedSinceRestored_ QV_GUARDED_BY(reportMutex_) = false;
    std::thread mouseSenderThread_; // main thread only

    bool bound_ = false; // main thread only
};
