// The keyboard and mouse half of KVMPanel: taking and giving back the
// input, the held keys and modifier byte, the keyboard report, and the
// mouse states handed to the viewer.

#include "KVMPanel.h"

#include <algorithm>
#include <cmath> // for std::lround, std::trunc

#include <wx/log.h>
#include <wx/utils.h> // for wxGetMousePosition

#include "Bus.h"
#include "HIDHelper.h"
#include "KVMInputTarget.h"
#include "LogFront.h"
#include "ModifierKey.h"
#include "QualifiedAddressPayload.h"

namespace {

// The HID modifier byte: left Ctrl, Shift, Alt and GUI (Super).
constexpr std::uint8_t kCtrlBit = 0x01;
constexpr std::uint8_t kShiftBit = 0x02;
constexpr std::uint8_t kAltBit = 0x04;
constexpr std::uint8_t kGuiBit = 0x08;
// The bits a key event's modifier state gives; the GUI bit only follows
// the Super keys' own presses, as the state here does not tell it.
constexpr std::uint8_t kStateBits = kCtrlBit | kShiftBit | kAltBit;

constexpr std::uint8_t kLeftButton = 0x01;
constexpr std::uint8_t kRightButton = 0x02;

// One notch of a wheel, for an event that does not say.
constexpr std::int32_t kNotchRotation = 120;

std::uint8_t modifierBitOf(ModifierKey::Kind kind)
{
    switch (kind) {
    case ModifierKey::Kind::Control:
        return kCtrlBit;
    case ModifierKey::Kind::Shift:
        return kShiftBit;
    case ModifierKey::Kind::Alt:
        return kAltBit;
    case ModifierKey::Kind::Super:
        return kGuiBit;
    case ModifierKey::Kind::None:
        break;
    }
    return 0;
}

} // namespace

void KVMPanel::bindInputEvents()
{
    if (!input_.complete())
        return;
    Bind(wxEVT_ENTER_WINDOW, &KVMPanel::onMouseEnter, this);
    Bind(wxEVT_LEAVE_WINDOW, &KVMPanel::onMouseLeave, this);
    Bind(wxEVT_MOTION, &KVMPanel::onMouseMotion, this);
    Bind(wxEVT_LEFT_DOWN, &KVMPanel::onLeftDown, this);
    Bind(wxEVT_LEFT_UP, &KVMPanel::onLeftUp, this);
    Bind(wxEVT_LEFT_DCLICK, &KVMPanel::onLeftDoubleClick, this);
    Bind(wxEVT_RIGHT_DOWN, &KVMPanel::onRightDown, this);
    Bind(wxEVT_RIGHT_UP, &KVMPanel::onRightUp, this);
    Bind(wxEVT_RIGHT_DCLICK, &KVMPanel::onRightDoubleClick, this);
    Bind(wxEVT_MOUSEWHEEL, &KVMPanel::onMouseWheel, this);
    Bind(wxEVT_KEY_DOWN, &KVMPanel::onKeyDown, this);
    Bind(wxEVT_KEY_UP, &KVMPanel::onKeyUp, this);
    inputBound_ = true;
}

bool KVMPanel::relativeMode() const
{
    return inputBound_ && input_.currentMouseMode() == KVMInputTarget::kRelativeMouse;
}

wxPoint KVMPanel::physical(const wxPoint& point) const
{
    const double scale = GetContentScaleFactor();
    return { static_cast<int>(std::trunc(point.x * scale)), static_cast<int>(std::trunc(point.y * scale)) };
}

void KVMPanel::postForEmulator(BusEventId id) const
{
    const OsDeviceBoundEventPayload& emulator = input_.currentEmulator();
    Bus::post(id, QualifiedAddressPayload(emulator.address, emulator.connectionId));
}

// --- taking and giving back ------------------------------------------------------------

void KVMPanel::captureInput()
{
    // Entering the panel of a viewer that has just captured at its opening
    // must not bind the hot keys a second time, nor take the blank cursor
    // for the panel's own.
    if (!inputBound_ || inputCaptured_)
        return;
    inputCaptured_ = true;
    captureBindings_.bind(BUS_KVM_CTRL_ALT_DEL_HOTKEY, &KVMPanel::handleSendCtrlAltDelHotKey, this);
    captureBindings_.bind(BUS_KVM_NOOP_A, &KVMPanel::handleNoopA, this);
    captureBindings_.bind(BUS_KVM_NOOP_B, &KVMPanel::handleNoopB, this);
    buttons_ = 0;
    if (relativeMode()) {
        SetFocus();
        motionCount_ = 0;
        pointer_.hide();
        centreCursor();
    }
    postForEmulator(BUS_KVM_MOUSE_CAPTURED);
}

void KVMPanel::releaseInput()
{
    if (!inputCaptured_)
        return;
    inputCaptured_ = false;
    unbindCaptureHandlers();
    giveBackInput();
    // Whatever the mode is now: it may have changed since the pointer was
    // hidden.
    pointer_.show();
    postForEmulator(BUS_KVM_MOUSE_RELEASED);
}

void KVMPanel::letGoOfHeldInput()
{
    if (inputCaptured_)
        giveBackInput();
}

void KVMPanel::unbindCaptureHandlers()
{
    captureBindings_.unbindAll();
}

void KVMPanel::giveBackInput()
{
    // A key or button still down when the input goes would stay pressed
    // on the target until the next capture.
    pressedKeys_.clear();
    modifiers_ = 0;
    buttons_ = 0;
    wheelCarry_ = {};

    // Where the target's pointer already is, so that letting go does not
    // move it; without a report yet, where the pointer is, inside the
    // panel.
    wxPoint at;
    if (lastPointer_) {
        at = *lastPointer_;
    } else {
        const wxPoint pointer = ScreenToClient(wxGetMousePosition());
        const wxSize size = GetClientSize();
        at = physical(wxPoint(std::clamp(pointer.x, 0, std::max(size.GetWidth() - 1, 0)),
            std::clamp(pointer.y, 0, std::max(size.GetHeight() - 1, 0))));
    }
    const MouseReport report { .x = at.x, .y = at.y, .width = viewWidth_, .height = viewHeight_ };
    lastMouseReport_ = report;
    lastPointer_ = at;
    input_.letGo(at.x, at.y, viewWidth_, viewHeight_);
}

void KVMPanel::centreCursor()
{
    const wxPoint centre = physical(pointer_.centre());
    lastPointer_ = centre;
    input_.moveRelativeOrigin(centre.x, centre.y);
}

void KVMPanel::handleSendCtrlAltDelHotKey(wxThreadEvent& /*event*/)
{
    postForEmulator(BUS_KVM_SEND_CTRL_ALT_DEL);
}

void KVMPanel::handleNoopA(wxThreadEvent& /*event*/) { }

void KVMPanel::handleNoopB(wxThreadEvent& /*event*/) { }

// --- the keyboard --------------------------------------------------------------------

void KVMPanel::onKeyDown(wxKeyEvent& event)
{
    changeKey(event, true);
}

void KVMPanel::onKeyUp(wxKeyEvent& event)
{
    changeKey(event, false);
}

void KVMPanel::changeKey(wxKeyEvent& event, bool down)
{
    if (!inputCaptured_) {
        event.Skip();
        return;
    }
    const std::uint8_t usage = translateKeyCodeToHIDKey(event.GetUnicodeKey(), event.GetKeyCode());
    if (usage != 0) {
        if (down)
            pressedKeys_.insert(usage);
        else
            pressedKeys_.erase(usage);
    }
    modifiers_ = modifiersAfter(event, down);
    sendKeyboardReport();
}

std::uint8_t KVMPanel::modifiersAfter(const wxKeyEvent& event, bool down) const
{
    std::uint8_t bits = modifiers_ & static_cast<std::uint8_t>(~kStateBits);
    if (event.ControlDown())
        bits |= kCtrlBit;
    if (event.ShiftDown())
        bits |= kShiftBit;
    if (event.AltDown())
        bits |= kAltBit;
    // A modifier key's own event may carry the state from before it: the
    // key itself counts as down when pressed and up when let go.
    const std::uint8_t own = modifierBitOf(ModifierKey::of(event));
    if (down)
        bits |= own;
    else
        bits &= static_cast<std::uint8_t>(~own);
    return bits;
}

void KVMPanel::sendKeyboardReport()
{
    if (!inputBound_)
        return;
    const std::uint8_t combination = kCtrlBit | kAltBit | (relativeHotKeysWithWindows_ ? kGuiBit : 0);
    if (relativeMode() && (modifiers_ & combination) == combination && pressedKeys_.empty()) {
        // The release combination: the input goes back, all keys up.
        releaseInput();
        return;
    }
    std::array<std::uint8_t, kReportKeys> keys {};
    if (pressedKeys_.size() > kReportKeys)
        QV_LOG_MESSAGE("Too many keys to send at once, max 6 simultaneous keys");
    std::copy_n(pressedKeys_.begin(), std::min(pressedKeys_.size(), kReportKeys), keys.begin());
    input_.handKeyboard(modifiers_, keys);
}

// --- the mouse -------------------------------------------------------------------------

void KVMPanel::onMouseEnter(wxMouseEvent& event)
{
    event.Skip();
    captureInput();
}

void KVMPanel::onMouseLeave(wxMouseEvent& event)
{
    event.Skip();
    releaseInput();
}

void KVMPanel::onMouseMotion(wxMouseEvent& event)
{
    event.Skip();
    if (!inputCaptured_ || pointer_.isWarpEcho(event.GetPosition()))
        return;
    onMouse(event.GetX(), event.GetY(), 0, 0);
    if (relativeMode() && ++motionCount_ >= kMotionsPerCentring) {
        centreCursor();
        motionCount_ = 0;
    }
}

void KVMPanel::changeButton(const wxMouseEvent& event, std::uint8_t bit, bool down)
{
    if (!inputCaptured_)
        return;
    if (down)
        buttons_ |= bit;
    else
        buttons_ &= static_cast<std::uint8_t>(~bit);
    onMouse(event.GetX(), event.GetY(), 0, 0);
}

void KVMPanel::doubleClickButton(const wxMouseEvent& event, std::uint8_t bit)
{
    if (!inputCaptured_)
        return;
    buttons_ |= bit;
    onMouse(event.GetX(), event.GetY(), 1, 0);
    buttons_ = 0;
}

void KVMPanel::onLeftDown(wxMouseEvent& event)
{
    event.Skip();
    changeButton(event, kLeftButton, true);
}

void KVMPanel::onLeftUp(wxMouseEvent& event)
{
    event.Skip();
    changeButton(event, kLeftButton, false);
}

void KVMPanel::onLeftDoubleClick(wxMouseEvent& event)
{
    event.Skip();
    doubleClickButton(event, kLeftButton);
}

void KVMPanel::onRightDown(wxMouseEvent& event)
{
    event.Skip();
    changeButton(event, kRightButton, true);
}

void KVMPanel::onRightUp(wxMouseEvent& event)
{
    event.Skip();
    changeButton(event, kRightButton, false);
}

void KVMPanel::onRightDoubleClick(wxMouseEvent& event)
{
    event.Skip();
    doubleClickButton(event, kRightButton);
}

void KVMPanel::onMouseWheel(wxMouseEvent& event)
{
    // Not passed on, held or not: the wheel over the panel scrolls the
    // target, never the viewer.
    const std::int32_t steps = wheelSteps(event);
    if (steps != 0)
        onMouse(event.GetX(), event.GetY(), 0, steps);
}

std::int32_t KVMPanel::wheelSteps(const wxMouseEvent& event)
{
    const std::int32_t rotation = event.GetWheelRotation();
    if (rotation == 0)
        return 0;
    const std::int32_t notch = event.GetWheelDelta() > 0 ? event.GetWheelDelta() : kNotchRotation;
    // Per direction, so that turning back does not spend what was left
    // over the other way.
    std::int32_t& carry
        = wheelCarry_[event.GetWheelAxis() == wxMOUSE_WHEEL_VERTICAL ? 0 : 1][rotation > 0 ? 0 : 1];
    const std::int32_t total = carry + rotation;
    const auto steps = static_cast<std::int32_t>(std::lround(static_cast<double>(total) / notch));
    carry = total - steps * notch;
    return steps;
}

void KVMPanel::onMouse(std::int32_t x, std::int32_t y, std::uint8_t doubleClick, std::int32_t wheel)
{
    if (!inputBound_)
        return;
    const wxPoint at = physical(wxPoint(x, y));
    const MouseReport report { .buttons = buttons_,
        .x = at.x,
        .y = at.y,
        .wheel = wheel,
        .doubleClick = doubleClick,
        .width = viewWidth_,
        .height = viewHeight_ };
    // A wheel step repeated at one place is a further notch, not a repeat.
    const bool repeated = wheel == 0 && lastMouseReport_ == report;
    lastMouseReport_ = report;
    if (repeated)
        return;
    lastPointer_ = at;
    input_.handMouse(buttons_, at.x, at.y, wheel, doubleClick, viewWidth_, viewHeight_);
}
