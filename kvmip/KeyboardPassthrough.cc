#include "KeyboardPassthrough.h"

#include <wx/log.h>
#include <wx/thread.h> // for wxIsMainThread

#include "Bus.h"
#include "BusHandlers.h"
#include "KVMIPDongleStatePayload.h"
#include "KVMIPEmulatorRequestPayload.h"
#include "LogFront.h"

namespace {

// The low three bits of a dongle's state that mean it waits to be told
// this side is ready.
constexpr std::uint8_t kReadyMask = 0x07;
constexpr std::uint8_t kWaitsForReady = 0x03;

// Left Ctrl and left Alt, and the usage Delete Forward.
constexpr std::uint8_t kCtrlAlt = 0x05;
constexpr std::uint8_t kDeleteForward = 0x4C;

} // namespace

const std::array<KeyboardPassthrough::HandlerBinding, 3> KeyboardPassthrough::kBindOrder { {
    { BUS_DONGLE_STATE, &KeyboardPassthrough::handleDongleState },
    { BUS_DONGLE_STATE_REPLY, &KeyboardPassthrough::handleDongleState },
    { BUS_KVM_CTRL_ALT_DEL_HOTKEY, &KeyboardPassthrough::handleSendCtrlAltDel },
} };

const std::array<KeyboardPassthrough::HandlerBinding, 3> KeyboardPassthrough::kUnbindOrder { {
    { BUS_KVM_CTRL_ALT_DEL_HOTKEY, &KeyboardPassthrough::handleSendCtrlAltDel },
    { BUS_DONGLE_STATE, &KeyboardPassthrough::handleDongleState },
    { BUS_DONGLE_STATE_REPLY, &KeyboardPassthrough::handleDongleState },
} };

KeyboardPassthrough::KeyboardPassthrough(const OsDeviceBoundEventPayload& device)
    : device_(device)
{
    wxASSERT(wxIsMainThread());
    BusHandlers* handlers = BusHandlers::ofApplication();
    if (!handlers) {
        QV_LOG_ERROR("Keyboard pass-through for %s: no application object to bind on", device_.comPortName);
        return;
    }
    for (const HandlerBinding& binding : kBindOrder)
        handlers->Bind(wxEVT_THREAD, binding.handler, this, binding.id);
    bound_ = true;
}

KeyboardPassthrough::~KeyboardPassthrough()
{
    wxASSERT(wxIsMainThread());
    if (!bound_)
        return;
    for (const HandlerBinding& binding : kUnbindOrder)
        BusHandlers::instance().Unbind(wxEVT_THREAD, binding.handler, this, binding.id);
}

void KeyboardPassthrough::handleDongleState(wxThreadEvent& event)
{
    // The viewer and the other handlers see every state too.
    event.Skip();
    const auto state
        = Bus::payloadForDevice<KVMIPDongleStatePayload>(event, device_.connectionId, device_.address);
    if (!state || state->state == lastDongleState_)
        return;
    lastDongleState_ = state->state;
    if ((lastDongleState_ & kReadyMask) != kWaitsForReady)
        return;
    KVMIPEmulatorRequestPayload ready;
    ready.connectionId = device_.connectionId;
    ready.address = device_.address;
    Bus::post(BUS_EMULATOR_SEND_MIN_4, ready);
}

void KeyboardPassthrough::handleSendCtrlAltDel(wxThreadEvent& /*event*/)
{
    // Taken here, not passed on. Press and release follow each other at
    // once: the target sees them as fast as the dongle forwards them.
    postKeyboardReport(kCtrlAlt, kDeleteForward);
    postKeyboardReport(0, 0);
}

void KeyboardPassthrough::postKeyboardReport(std::uint8_t modifiers, std::uint8_t key) const
{
    KVMIPEmulatorRequestPayload report;
    report.connectionId = device_.connectionId;
    report.address = device_.address;
    report.modifiers = modifiers;
    report.keys[0] = key;
    Bus::post(BUS_EMULATOR_KEYBOARD_REPORT, report);
}
