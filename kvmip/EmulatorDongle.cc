#include "EmulatorDongle.h"

#include <algorithm> // for std::copy, std::any_of
#include <cstring> // for std::memchr
#include <string>
#include <utility> // for std::move

#include <wx/app.h>
#include <wx/log.h>
#include <wx/thread.h> // for wxIsMainThread

#include "Application.h"
#include "Bus.h"
#include "DongleFrame.h"
#include "KVMIPEmulatorMouseModePayload.h"
#include "KvmConfigKey.h"
#include "LimitedLog.h"
#include "LoggedThread.h"
#include "MinFrameId.h"
#include "MutexLock.h"

namespace {

constexpr const char* kMouseAlwaysRelativeKey = "/KVM/MouseAlwaysRelative";
constexpr const char* kKeyboardPassthroughKey = "/KVM/KeyboardPassthrough";

constexpr std::int32_t kAbsoluteMode = 0;
constexpr std::int32_t kRelativeMode = 1;

// The HID report ids the dongle's reports start with.
constexpr std::uint8_t kKeyboardReportId = 1;
constexpr std::uint8_t kUserSettingsReportId = 2;
constexpr std::uint8_t kMouseReportId = 3;

constexpr std::uint8_t kKeyboardReportBytes = 8;
constexpr std::uint8_t kMouseReportBytes = 9;
constexpr std::uint8_t kUserSettingsBytes = 18;

// Relative movement a frame can carry.
constexpr int kMaxDelta = 127;

std::int32_t initialMouseMode(Application& settings, const wxString& key)
{
    if (settings.configReadBool(kMouseAlwaysRelativeKey, false))
        return kRelativeMode;
    return settings.configReadInt(key, kAbsoluteMode);
}

// A relative delta as a frame carries it: its low byte, sign-extended.
std::int16_t lowByteDelta(std::int16_t delta)
{
    return static_cast<std::int8_t>(static_cast<std::uint8_t>(delta));
}

bool withinDelta(int sum)
{
    return sum >= -kMaxDelta && sum <= kMaxDelta;
}

// Bit 2 of the dongle's state byte: it takes reports.
constexpr std::uint8_t kTakesReports = 0x04;

// What stays held of the wanted keys when a report is refused: the
// modifiers and keys held both before and in the report. A release always
// counts; a press the target never saw is not held there.
std::array<std::uint8_t, 7> heldOfBoth(const std::array<std::uint8_t, 7>& wanted, const std::array<std::uint8_t, 7>& asked)
{
    std::array<std::uint8_t, 7> held {};
    held[0] = static_cast<std::uint8_t>(wanted[0] & asked[0]);
    std::size_t next = 1;
    for (std::size_t n = 1; n < wanted.size(); ++n) {
        if (wanted[n] != 0 && std::find(asked.begin() + 1, asked.end(), wanted[n]) != asked.end())
            held[next++] = wanted[n];
    }
    return held;
}

} // namespace

const std::array<Dongle::RequestBinding<EmulatorDongle>, 8> EmulatorDongle::kHandlers { {
    { BUS_EMULATOR_QUERY_MOUSE_MODE, &EmulatorDongle::handleMouseModeQuery },
    { BUS_EMULATOR_SET_MOUSE_MODE, &EmulatorDongle::handleSetMouseMode },
    { BUS_EMULATOR_SEND_MIN_8, &EmulatorDongle::handleWakeTargetRequest },
    { BUS_EMULATOR_ABSOLUTE_MOUSE_REPORT, &EmulatorDongle::handleAbsoluteMouseReport },
    { BUS_EMULATOR_RELATIVE_MOUSE_REPORT, &EmulatorDongle::handleRelativeMouseReport },
    { BUS_EMULATOR_SEND_MIN_4, &EmulatorDongle::handleReadyNotifyRequest },
    { BUS_EMULATOR_KEYBOARD_REPORT, &EmulatorDongle::handleKeyboardReport },
    { BUS_EMULATOR_WRITE_USER_SETTINGS, &EmulatorDongle::handleUserSettingsRequest },
} };

EmulatorDongle::EmulatorDongle(const OsDeviceBoundEventPayload& device, Application& settings)
    : EmulatorDongle(device, settings, Dongle::Options {})
{
}

EmulatorDongle::EmulatorDongle(
    const OsDeviceBoundEventPayload& device, Application& settings, Dongle::Options options)
    : Dongle(device, std::move(options))
    , settings_(settings)
    , mouseModeKey_(
          KvmConfigKey::of(KvmConfigKey::kEmulatorMouseMode, device.serverSerial, device.deviceSerial))
    , keyboardOnly_(settings.configReadBool(kKeyboardPassthroughKey, false))
    , mouseMode_(initialMouseMode(settings, mouseModeKey_))
    , stringDescriptors_(EmulatorIdentity::stringDescriptors(device.deviceSerial))
{
    wxASSERT(wxIsMainThread());
    bound_ = bindRequests(kHandlers, this);
    startLink();
}

EmulatorDongle::~EmulatorDongle()
{
    wxASSERT(wxIsMainThread());
    shutDown();
}

void EmulatorDongle::stopTakingRequests()
{
    // A waiting report goes out now, ahead of the let-go.
    if (mouseSenderThread_.joinable())
        flushSender();
    if (bound_)
        unbindRequests(kHandlers, this);
    bound_ = false;
}

void EmulatorDongle::letGo(bool unrestored)
{
    // Nobody holds anything for a dongle that goes (the program is
    // closing, the viewer closed, the device goes away). What the user let
    // go just before is queued or in MIN's hands, and the drain waits for
    // it; what a closed spell refused is sent now, as all-up.
    MutexLock lock(reportMutex_);
    const bool held = wantedButtons_ != 0
        || std::any_of(wantedKeys_.begin(), wantedKeys_.end(), [](std::uint8_t byte) { return byte != 0; });
    if (!held && !refusedSinceRestored_ && !unrestored)
        return;
    wantedKeys_ = {};
    wantedButtons_ = 0;
    queueWantedState();
}

std::optional<KVMIPEmulatorRequestPayload> EmulatorDongle::requestFor(const wxThreadEvent& event) const
{
    const OsDeviceBoundEventPayload& device = boundDevice();
    return Bus::payloadForDevice<KVMIPEmulatorRequestPayload>(event, device.connectionId, device.address);
}

// --- bus handlers -----------------------------------------------------------------

void EmulatorDongle::handleWakeTargetRequest(wxThreadEvent& event)
{
    event.Skip();
    if (requestFor(event))
        queueFrame(MIN_ID_WAKE_TARGET, nullptr, 0);
}

void EmulatorDongle::handleReadyNotifyRequest(wxThreadEvent& event)
{
    event.Skip();
    if (requestFor(event))
        queueFrame(MIN_ID_READY_NOTIFY, nullptr, 0);
}

void EmulatorDongle::handleMouseModeQuery(wxThreadEvent& event)
{
    event.Skip();
    if (keyboardOnly_ || !requestFor(event))
        return;
    KVMIPEmulatorMouseModePayload answer;
    answer.connectionId = boundDevice().connectionId;
    answer.address = boundDevice().address;
    answer.mouseMode = mouseMode_;
    Bus::post(BUS_EMULATOR_MOUSE_MODE, answer);
}

void EmulatorDongle::handleSetMouseMode(wxThreadEvent& event)
{
    event.Skip();
    if (keyboardOnly_)
        return;
    const std::optional<KVMIPEmulatorRequestPayload> request = requestFor(event);
    if (!request || settings_.configReadBool(kMouseAlwaysRelativeKey, false))
        return;

    // A waiting report goes out under the old mode's frame id.
    if (mouseSenderThread_.joinable())
        flushSender();
    {
        // No sender runs now and none can start until this handler ends;
        // the lock only keeps the guarded data's rule.
        MutexLock lock(reportMutex_);
        pendingMouseReport_ = {};
        // Where the pointer is in the new mode's terms is not known.
        pointer_.reset();
    }
    const auto mode = static_cast<std::int32_t>(request->value);
    mouseMode_ = mode;
    settings_.configWriteInt(mouseModeKey_, mode, true);
    queueFrame(MIN_ID_MOUSE_MODE_CHANGED, nullptr, 0);

    KVMIPEmulatorMouseModePayload changed;
    changed.connectionId = boundDevice().connectionId;
    changed.address = boundDevice().address;
    changed.mouseMode = mode;
    Bus::post(BUS_EMULATOR_MOUSE_MODE_CHANGED, changed);
}

bool EmulatorDongle::differs(const MouseReport& report, const MouseReport& pending)
{
    return report.buttons != pending.buttons || report.wheel != pending.wheel
        || report.reserved != pending.reserved || report.doubleClick != pending.doubleClick;
}

void EmulatorDongle::handleAbsoluteMouseReport(wxThreadEvent& event)
{
    event.Skip();
    if (keyboardOnly_)
        return;
    const std::optional<KVMIPEmulatorRequestPayload> request = requestFor(event);
    if (!request)
        return;
    if (request->keepAwake) {
        repeatButtonsInPlace();
        return;
    }
    if (request->releasesOnly) {
        sendButtonsInPlace(request->buttons);
        return;
    }
    const MouseReport report { request->buttons, request->x, request->y, request->wheel, request->reserved,
        request->doubleClick };

    MutexLock lock(reportMutex_);
    if (!differs(report, pendingMouseReport_)) {
        if (report.x == pendingMouseReport_.x && report.y == pendingMouseReport_.y)
            return; // a duplicate costs the comparison and nothing more
        if (!senderActive_)
            startSender();
        // Within one window only the last position goes out.
        pendingMouseReport_ = report;
        return;
    }

    const bool senderWaiting = senderActive_;
    lock.unlock();
    sendAtOnce(MIN_ID_ABSOLUTE_MOUSE_REPORT, report, senderWaiting);
}

void EmulatorDongle::handleRelativeMouseReport(wxThreadEvent& event)
{
    event.Skip();
    if (keyboardOnly_)
        return;
    const std::optional<KVMIPEmulatorRequestPayload> request = requestFor(event);
    if (!request)
        return;
    if (request->keepAwake) {
        repeatButtonsInPlace();
        return;
    }
    if (request->releasesOnly) {
        sendButtonsInPlace(request->buttons);
        return;
    }
    const MouseReport report { request->buttons, lowByteDelta(request->x), lowByteDelta(request->y),
        request->wheel, request->reserved, request->doubleClick };

    MutexLock lock(reportMutex_);
    // The sums use the pending deltas even when they have gone out already:
    // the frame's range then decides whether to wait at all.
    const int sumX = int { pendingMouseReport_.x } + int { request->x };
    const int sumY = int { pendingMouseReport_.y } + int { request->y };
    if (!differs(report, pendingMouseReport_) && withinDelta(sumX) && withinDelta(sumY)) {
        if (request->x == 0 && request->y == 0)
            return;
        if (senderActive_) {
            pendingMouseReport_.x = static_cast<std::int16_t>(sumX);
            pendingMouseReport_.y = static_cast<std::int16_t>(sumY);
        } else {
            // What was pending has gone out: the window starts afresh.
            startSender();
            pendingMouseReport_ = report;
        }
        return;
    }

    const bool senderWaiting = senderActive_;
    lock.unlock();
    sendAtOnce(MIN_ID_RELATIVE_MOUSE_REPORT, report, senderWaiting);
}

void EmulatorDongle::handleKeyboardReport(wxThreadEvent& event)
{
    event.Skip();
    const std::optional<KVMIPEmulatorRequestPayload> request = requestFor(event);
    if (!request)
        return;
    // Never held back or merged: every key change reaches the target.
    std::array<std::uint8_t, 7> asked {};
    asked[0] = request->modifiers;
    std::copy(request->keys.begin(), request->keys.end(), asked.begin() + 1);
    std::array<std::uint8_t, kKeyboardReportBytes> payload {};
    payload[0] = kKeyboardReportId;
    std::copy(asked.begin(), asked.end(), payload.begin() + 1);
    // Queued under the lock, so that the restoring never sends an older
    // wanted state behind a newer report.
    MutexLock lock(reportMutex_);
    if (request->releasesOnly) {
        // Only what it lets go, and that at once: a release is never held
        // back behind a press.
        const std::array<std::uint8_t, 7> held = heldOfBoth(wantedKeys_, asked);
        if (held == wantedKeys_)
            return;
        wantedKeys_ = held;
        std::copy(held.begin(), held.end(), payload.begin() + 1);
        if (!queueFrame(MIN_ID_KEYBOARD_REPORT, payload.data(), kKeyboardReportBytes))
            refusedSinceRestored_ = true;
        return;
    }
    if (queueFrame(MIN_ID_KEYBOARD_REPORT, payload.data(), kKeyboardReportBytes)) {
        wantedKeys_ = asked;
    } else {
        wantedKeys_ = heldOfBoth(wantedKeys_, asked);
        refusedSinceRestored_ = true;
    }
}

void EmulatorDongle::restoreDongleState()
{
    MutexLock lock(reportMutex_);
    queueWantedState();
}

void EmulatorDongle::stateChanged(std::uint8_t previous, std::uint8_t state)
{
    // Also the first state after an opening: the opening gave the wanted
    // state to a dongle that may not have taken reports yet.
    if ((previous & kTakesReports) == 0 && (state & kTakesReports) != 0)
        restoreDongleState();
}

void EmulatorDongle::queueWantedState()
{
    std::array<std::uint8_t, kKeyboardReportBytes> keys {};
    keys[0] = kKeyboardReportId;
    std::copy(wantedKeys_.begin(), wantedKeys_.end(), keys.begin() + 1);
    const bool keysTaken = queueFrame(MIN_ID_KEYBOARD_REPORT, keys.data(), kKeyboardReportBytes);
    // Whole this time, unless one of the two is refused below.
    refusedSinceRestored_ = false;
    if (!keyboardOnly_) {
        const auto [frameId, buttons] = buttonsInPlace(wantedButtons_);
        queueMouseReport(frameId, buttons);
    }
    if (!keysTaken)
        refusedSinceRestored_ = true;
}

std::pair<std::uint8_t, EmulatorDongle::MouseReport> EmulatorDongle::buttonsInPlace(std::uint8_t buttons) const
{
    // Where the pointer is, without moving it: the absolute position last
    // sent stays; without one (a new object, the dongle's buttons held by
    // the object before it; a mode change) a relative report moves by
    // nothing, where an absolute one would move the pointer to a corner.
    MouseReport report;
    report.buttons = buttons;
    if (mouseMode_ == kAbsoluteMode && pointer_) {
        report.x = pointer_->first;
        report.y = pointer_->second;
        return { MIN_ID_ABSOLUTE_MOUSE_REPORT, report };
    }
    return { MIN_ID_RELATIVE_MOUSE_REPORT, report };
}

void EmulatorDongle::sendButtonsInPlace(std::uint8_t buttons)
{
    MutexLock lock(reportMutex_);
    const auto held = static_cast<std::uint8_t>(wantedButtons_ & buttons);
    if (held == wantedButtons_)
        return;
    if (senderActive_) {
        // The movement waiting was let through before; it goes first.
        lock.unlock();
        flushSender();
        lock.lock();
    }
    const auto [frameId, report] = buttonsInPlace(static_cast<std::uint8_t>(wantedButtons_ & buttons));
    // What the next report is compared with: these buttons, no movement.
    pendingMouseReport_ = report;
    queueMouseReport(frameId, report);
}

void EmulatorDongle::repeatButtonsInPlace()
{
    // A keep-awake round: whatever the viewer last saw, the buttons the
    // dongle holds for the user stay held, and the pointer stays put.
    // Sent even when nothing changed: that is the round's point.
    MutexLock lock(reportMutex_);
    if (senderActive_) {
        lock.unlock();
        flushSender();
        lock.lock();
    }
    const auto [frameId, report] = buttonsInPlace(wantedButtons_);
    pendingMouseReport_ = report;
    queueMouseReport(frameId, report);
}

void EmulatorDongle::handleUserSettingsRequest(wxThreadEvent& event)
{
    event.Skip();
    const std::optional<KVMIPEmulatorRequestPayload> request = requestFor(event);
    if (!request)
        return;
    std::array<std::uint8_t, kUserSettingsBytes> payload {};
    payload[0] = kUserSettingsReportId;
    payload[2] = request->keys[0];
    payload[3] = request->keys[1];
    queueFrame(MIN_ID_USER_SETTINGS_REQUEST, payload.data(), kUserSettingsBytes);
}

// --- the sender -------------------------------------------------------------------

void EmulatorDongle::sendAtOnce(std::uint8_t frameId, const MouseReport& report, bool senderWaiting)
{
    // The waiting movement goes out first, unmerged, so the target sees
    // the pointer where it was when the buttons or the wheel changed.
    if (senderWaiting)
        flushSender();
    MutexLock lock(reportMutex_);
    pendingMouseReport_ = report;
    queueMouseReport(frameId, report);
}

void EmulatorDongle::startSender()
{
    senderActive_ = true;
    flushRequested_ = false;
    // The previous sender has cleared senderActive_ and let go of the
    // mutex: all it has left is to return.
    if (mouseSenderThread_.joinable())
        mouseSenderThread_.join();
    mouseSenderThread_ = startLoggedThread(&EmulatorDongle::mouseSenderThreadRoutine, this);
}

void EmulatorDongle::flushSender()
{
    {
        MutexLock lock(reportMutex_);
        flushRequested_ = true;
    }
    reportChanged_.notify_all();
    if (mouseSenderThread_.joinable())
        mouseSenderThread_.join();
}

void EmulatorDongle::mouseSenderThreadRoutine()
{
    MutexLock lock(reportMutex_);
    const auto windowEnd = std::chrono::steady_clock::now() + kCoalesceWindow;
    // A flush asked before this thread began to wait counts too: the report
    // that follows it must not wait out the window.
    (void)lock.waitUntil(reportChanged_, windowEnd, [this] {
        reportMutex_.assertHeld();
        return flushRequested_;
    });
    if (senderActive_) {
        queueMouseReport(
            mouseMode_ != kAbsoluteMode ? MIN_ID_RELATIVE_MOUSE_REPORT : MIN_ID_ABSOLUTE_MOUSE_REPORT,
            pendingMouseReport_);
        senderActive_ = false;
    }
}

void EmulatorDongle::queueMouseReport(std::uint8_t frameId, const MouseReport& report)
{
    const auto x = static_cast<std::uint16_t>(report.x);
    const auto y = static_cast<std::uint16_t>(report.y);
    const std::array<std::uint8_t, kMouseReportBytes> payload { kMouseReportId, report.buttons,
        static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x >> 8), static_cast<std::uint8_t>(y),
        static_cast<std::uint8_t>(y >> 8), static_cast<std::uint8_t>(report.wheel), report.reserved,
        report.doubleClick };
    if (queueFrame(frameId, payload.data(), kMouseReportBytes)) {
        wantedButtons_ = report.buttons;
        if (frameId == MIN_ID_ABSOLUTE_MOUSE_REPORT && mouseMode_ == kAbsoluteMode)
            pointer_.emplace(report.x, report.y);
    } else {
        wantedButtons_ &= report.buttons;
        refusedSinceRestored_ = true;
    }
}

// --- frames from the dongle -------------------------------------------------------

EmulatorIdentity::Form EmulatorDongle::form() const
{
    if (keyboardOnly_)
        return EmulatorIdentity::Form::KeyboardOnly;
    return mouseMode_ == kAbsoluteMode ? EmulatorIdentity::Form::AbsoluteMouse
                                       : EmulatorIdentity::Form::RelativeMouse;
}

void EmulatorDongle::handleDongleFrame(const DongleFrame& frame)
{
    // The requests' payloads carry nothing the answers depend on.
    switch (frame.id) {
    case MIN_ID_GET_DEVICE_DESCRIPTOR:
        answerDescriptor(EmulatorIdentity::deviceDescriptor(firmwareVersion()));
        return;
    case MIN_ID_GET_CONFIG_DESCRIPTOR:
        answerDescriptor(EmulatorIdentity::configurationDescriptor(form()));
        return;
    case MIN_ID_GET_REPORT_DESCRIPTOR:
        answerDescriptor(EmulatorIdentity::reportDescriptor(form()));
        return;
    case MIN_ID_GET_STRING_DESCRIPTORS:
        answerDescriptor(stringDescriptors_);
        return;
    case MIN_ID_GET_USER_SETTINGS_ACK:
        handleGetUserSettingsAck(frame);
        return;
    case MIN_ID_SET_USER_SETTINGS_ACK:
        handleSetUserSettingsAck(frame);
        return;
    case MIN_ID_HID_REPORT_ISSUE:
        handleHidReportIssue(frame);
        return;
    default:
        return;
    }
}

void EmulatorDongle::answerDescriptor(std::span<const std::uint8_t> bytes)
{
    queueFrame(MIN_ID_DESCRIPTOR_DATA, bytes.data(), static_cast<std::uint8_t>(bytes.size()));
}

void EmulatorDongle::handleGetUserSettingsAck(const DongleFrame& frame)
{
    // The payload as text, up to its first zero byte and never past it.
    const std::span<const std::uint8_t> bytes = frame.bytes();
    const void* zero = std::memchr(bytes.data(), 0, bytes.size());
    const std::size_t length = zero
        ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - bytes.data())
        : bytes.size();
    const char* text = reinterpret_cast<const char*>(bytes.data());
    wxString shown = wxString::FromUTF8(text, length);
    if (shown.empty() && length > 0)
        shown = wxString::From8BitData(text, length);
    QV_LOG_LIMITED_MESSAGE(
        "dongle " + boundDevice().comPortName.utf8_string(), "Get User Settings Ack = %s", shown);
}

void EmulatorDongle::handleSetUserSettingsAck(const DongleFrame& frame)
{
    if (payloadHolds(frame, 1))
        QV_LOG_LIMITED_MESSAGE("dongle " + boundDevice().comPortName.utf8_string(),
            "Set user settings ack = %d", static_cast<int>(static_cast<std::int8_t>(frame.payload[0])));
}

void EmulatorDongle::handleHidReportIssue(const DongleFrame& /*frame*/)
{
    QV_LOG_LIMITED_ERROR("dongle " + boundDevice().comPortName.utf8_string(), "handleHidReportIssue");
}
