// The viewer's input relay: the panel's keyboard and mouse turned into
// the emulator dongle's reports as its state allows, the mouse mode, the
// dongle state and the keep-awake repeat.

#include "KVMViewer.h"

#include <algorithm>
#include <cmath> // for std::ceil, std::trunc

#include <wx/thread.h> // for wxIsMainThread

#include "Application.h"
#include "Bus.h"
#include "KVMIPDongleStatePayload.h"
#include "KVMIPEmulatorMouseModePayload.h"
#include "KVMIPEmulatorRequestPayload.h"
#include "KVMPanel.h"
#include "KVMViewerShared.h"
#include "KvmConfigKey.h"
#include "MutexLock.h"
#include "QualifiedAddressPayload.h"

using kvmviewer::isPresent;
using kvmviewer::kAwake;
using kvmviewer::kAwakeMask;
using kvmviewer::kKeepAwakeKey;
using kvmviewer::viewerSeams;

namespace {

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

std::int32_t limited(double value, std::int32_t low, std::int32_t high)
{
    if (!(value > low)) // NaN too
        return low;
    return value >= high ? high : static_cast<std::int32_t>(value);
}

} // namespace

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
    if (closed_)
        return false;
    return Bus::payloadForDevice<QualifiedAddressPayload>(
        event, emulatorDevice_.connectionId, emulatorDevice_.address)
        .has_value();
}

void KVMViewer::postEmulatorRequest(BusEventId id, KVMIPEmulatorRequestPayload& request) const
{
    // Closed: the input was let go at the close; nothing follows it.
    if (closed_)
        return;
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
    // A panel without size has no position to scale.
    if (width <= 0 || height <= 0)
        return;
    {
        MutexLock lock(inputMutex_);
        mouseInputSeen_ = true;
    }
    // Held back (dropped, or a wake request in its place), the report
    // still goes to the dongle, which owns what the user holds: it sends
    // what the report lets go at once and holds back the rest.
    const bool releasesOnly = !mayRelayInput();
    postMouseReport(buttons, x, y, wheel, doubleClick, width, height, send, releasesOnly);
}

void KVMViewer::postMouseReport(std::uint8_t buttons, std::int32_t x, std::int32_t y, std::int32_t wheel,
    std::uint8_t doubleClick, std::int32_t width, std::int32_t height, bool send, bool releasesOnly)
{
    KVMIPEmulatorRequestPayload report;
    if (releasesOnly) {
        // Neither a move nor input the keep-awake repeat counts: only
        // the buttons matter to the dongle.
        report.buttons = buttons;
        report.releasesOnly = true;
        if (send) {
            postEmulatorRequest(mouseMode_.load() == kRelative ? BUS_EMULATOR_RELATIVE_MOUSE_REPORT
                                                               : BUS_EMULATOR_ABSOLUTE_MOUSE_REPORT,
                report);
        }
        return;
    }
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
        // Without a reference point the first position only becomes one,
        // and the report moves by nothing: a button change or the
        // give-back in it still goes.
        if (previousMouseX_ == 0 && previousMouseY_ == 0) {
            previousMouseX_ = x;
            previousMouseY_ = y;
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
    // Held back, the report still goes to the dongle (see sendMouseReport).
    const bool releasesOnly = !mayRelayInput();
    postKeys(modifiers, keys, releasesOnly);
}

void KVMViewer::postKeys(std::uint8_t modifiers, const std::array<std::uint8_t, 6>& keys, bool releasesOnly)
{
    KVMIPEmulatorRequestPayload report;
    report.modifiers = modifiers;
    report.keys = keys;
    report.releasesOnly = releasesOnly;
    postEmulatorRequest(BUS_EMULATOR_KEYBOARD_REPORT, report);
}

void KVMViewer::letGoAtTarget(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height)
{
    // Not through the state's gate: a sleeping target or a dongle out of
    // contact would otherwise keep the keys pressed before, and the
    // releases, unlike the presses, must not be replaced by a wake
    // request. The dongle passes them on once it can.
    if (!isPresent(emulatorDevice_))
        return;
    postKeys(0, {}, false);
    if (width <= 0 || height <= 0)
        return;
    {
        MutexLock lock(inputMutex_);
        mouseInputSeen_ = true;
    }
    postMouseReport(0, x, y, 0, 0, width, height, true, false);
}

void KVMViewer::requestMouseMode(std::int32_t mode)
{
    KVMIPEmulatorRequestPayload request;
    request.value = static_cast<std::uint32_t>(mode);
    postEmulatorRequest(BUS_EMULATOR_SET_MOUSE_MODE, request);
}

void KVMViewer::keepAwakeRound()
{
    wxASSERT(wxIsMainThread());
    if (IsBeingDeleted())
        return;
    {
        MutexLock lock(inputMutex_);
        // Before the panel has handed any mouse input there is no idle time
        // to measure: the rounds start after the first.
        if (!mouseInputSeen_)
            return;
        const auto seconds = [](std::chrono::steady_clock::time_point time) {
            return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch());
        };
        if (seconds(now()) - seconds(lastInputTime_) < kIdleBeforeRepeat)
            return;
    }
    // Through the user's gate: a sleeping target gets a wake request in
    // its place. Held back, the round has nothing of its own to let go, so
    // nothing else follows.
    if (!mayRelayInput())
        return;
    const std::int32_t mode = mouseMode_.load();
    if (mode != kAbsolute && mode != kRelative)
        return;
    // The dongle owns what the user holds, and repeats it where the
    // pointer is. Buttons and a position of the viewer's own would let go
    // of a button held that long without moving, or of one the user holds
    // in another viewer of the same dongle, and in relative mode could
    // move the pointer.
    KVMIPEmulatorRequestPayload round;
    round.keepAwake = true;
    postEmulatorRequest(
        mode == kRelative ? BUS_EMULATOR_RELATIVE_MOUSE_REPORT : BUS_EMULATOR_ABSOLUTE_MOUSE_REPORT, round);
    MutexLock lock(inputMutex_);
    lastInputTime_ = now();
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
    if (closed_)
        return;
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
    if (closed_)
        return;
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
    // As on deactivation: nothing stays held on the target.
    if (panel_ != nullptr)
        panel_->letGoOfHeldInput();
    mouseCaptured_ = false;
    postTitleUpdate();
}
