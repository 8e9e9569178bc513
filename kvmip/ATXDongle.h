#pragma once

#include <array>
#include <chrono>
#include <cstdint>

#include <wx/event.h>

#include "BusEventId.h"
#include "Dongle.h"
#include "OsDeviceBoundEventPayload.h"
#include "PinPresser.h"

// The ATX power dongle: wired to a target machine's power and reset buttons,
// its power LED and its disk LED. Once the dongle is ready it sets up its
// pins, then turns the bus's button presses and LED queries into pin
// requests, and the dongle's pin reports into LED events on the bus. Like
// every KVM handler it acts only on the requests for its own connection id
// and address and passes every event on to the other dongles.
//
// Threads: besides the link's (see Dongle), one press thread per button,
// owned and joined. Presses of one button queue behind each other; the
// two buttons are independent. Destroying the dongle releases a button it
// holds at once and waits for both threads.
class ATXDongle : public Dongle {
public:
    // How long each press holds its button. A power press held for more
    // than about four seconds makes the target's power supply switch off
    // whatever the operating system thinks; a shorter one only asks it to.
    static constexpr auto kResetHold = std::chrono::milliseconds { 1000 };
    static constexpr auto kPowerShortHold = std::chrono::milliseconds { 1000 };
    static constexpr auto kPowerLongHold = std::chrono::milliseconds { 4500 };

    // The pins of the dongle.
    static constexpr std::uint32_t kPowerButtonPin = 26;
    static constexpr std::uint32_t kResetButtonPin = 22;
    static constexpr std::uint32_t kPowerLedPin = 27;
    static constexpr std::uint32_t kHddLedPin = 28;

    // What the dongle does not control; the defaults are the product's.
    // Tests shorten the holds.
    struct Options {
        Dongle::Options link;
        std::chrono::milliseconds resetHold = kResetHold;
        std::chrono::milliseconds powerShortHold = kPowerShortHold;
        std::chrono::milliseconds powerLongHold = kPowerLongHold;
    };

    // Main thread. Binds the ATX requests and opens the link.
    explicit ATXDongle(const OsDeviceBoundEventPayload& device);
    ATXDongle(const OsDeviceBoundEventPayload& device, Options options);
    // Main thread. Unbinds the requests, releases the buttons, then stops
    // the link.
    ~ATXDongle() override;

    ATXDongle(const ATXDongle&) = delete;
    ATXDongle& operator=(const ATXDongle&) = delete;
    ATXDongle(ATXDongle&&) = delete;
    ATXDongle& operator=(ATXDongle&&) = delete;

protected:
    // Read replies and change reports of the two LEDs; on the receive
    // dispatcher thread.
    void handleDongleFrame(const DongleFrame& frame) override;

private:
    // Bound in this order and unbound in the same order.
    static const std::array<RequestBinding<ATXDongle>, 7> kHandlers;

    // Bus handlers, main thread.
    void handleDongleState(wxThreadEvent& event);
    void handleReadPowerLED(wxThreadEvent& event);
    void handleReadHDDLED(wxThreadEvent& event);
    void handlePressReset(wxThreadEvent& event);
    void handlePressPowerShort(wxThreadEvent& event);
    void handlePressPowerLong(wxThreadEvent& event);
    void handleAnnounceRequest(wxThreadEvent& event);

    // Whether a request's payload names this dongle.
    template <class Record> [[nodiscard]] bool addressesMe(const wxThreadEvent& event) const;

    // Any thread.
    void queueGpioRequest(std::uint16_t command, std::uint32_t pin, std::uint32_t value, std::uint8_t flag);
    void postLed(BusEventId id, std::int32_t value) const;

    const Options options_;
    bool gpioConfigured_ = false; // main thread only; never cleared
    bool bound_ = false; // main thread only

    PinPresser resetPresser_;
    PinPresser powerPresser_;
};
