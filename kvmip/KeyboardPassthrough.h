#pragma once

#include <array>
#include <cstdint>

#include <wx/event.h>

#include "BusEventId.h"
#include "OsDeviceBoundEventPayload.h"

// The keyboard-only use of an emulator dongle: tells the dongle when it is
// ready, and sends the target a Ctrl+Alt+Delete press and release on the
// hot key. It speaks to the dongle only through the bus requests the
// emulator dongle serves. It owns no thread; made, used and destroyed on
// the main thread.
class KeyboardPassthrough : public wxEvtHandler {
public:
    // The state a dongle has while its link is not open.
    static constexpr std::uint8_t kInitialDongleState = 0x20;

    explicit KeyboardPassthrough(const OsDeviceBoundEventPayload& device);
    ~KeyboardPassthrough() override;

    KeyboardPassthrough(const KeyboardPassthrough&) = delete;
    KeyboardPassthrough& operator=(const KeyboardPassthrough&) = delete;
    KeyboardPassthrough(KeyboardPassthrough&&) = delete;
    KeyboardPassthrough& operator=(KeyboardPassthrough&&) = delete;

    [[nodiscard]] std::uint8_t lastDongleState() const { return lastDongleState_; }

private:
    struct HandlerBinding {
        BusEventId id;
        void (KeyboardPassthrough::*handler)(wxThreadEvent&);
    };
    static const std::array<HandlerBinding, 3> kBindOrder;
    static const std::array<HandlerBinding, 3> kUnbindOrder;

    void handleDongleState(wxThreadEvent& event);
    void handleSendCtrlAltDel(wxThreadEvent& event);

    void postKeyboardReport(std::uint8_t modifiers, std::uint8_t key) const;

    const OsDeviceBoundEventPayload device_;
    std::uint8_t lastDongleState_ = kInitialDongleState;
    bool bound_ = false;
};
