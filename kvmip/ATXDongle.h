#pragma once

#include <array>
#include <chrono>
#include <cstdint>

#include <wx/event.h>

#include "BusEventId.h"
#include "Dongle.h"
#include "Mutex.h"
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
// owned and joined. One press of a button at a time: a press asked while
// one of that button is under way, or while the link is closed, is
// refused with a line; the two buttons are independent. The dongle's going
// (see Dongle) releases a button it holds at once and waits for both
// threads; a release the link refused is sent again, and the drain waits
// for every release MIN holds, however its press ended.
//
// The dongle keeps its pins across a restart of the link and across this
// object, so a release must never be lost to a closed spell: whenever the
// link opens (the first opening of a new object too, both buttons
// released) or the dongle starts its transport afresh, it is given the
// pin set-up if the dongle has not yet acknowledged it, then each button's
// current level. The set-up counts as done only once the dongle has
// acknowledged the set-up's own frames: a restart or a reset of the
// dongle's transport may drop it while it is on its way, and then it goes
// again. Its frames and their mark reach MIN in one step, under the lock
// a reset is handled under, so no reset can fall between them; one set-up
// at most is on its way, and its power LED query reaches the main loop
// coalesced.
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
    // Main thread. Goes (see Dongle), then stops the link.
    ~ATXDongle() override;

    ATXDongle(const ATXDongle&) = delete;
    ATXDongle& operator=(const ATXDongle&) = delete;
    ATXDongle(ATXDongle&&) = delete;
    ATXDongle& operator=(ATXDongle&&) = delete;

    // Whether the dongle has acknowledged the pin set-up. Any thread.
    [[nodiscard]] bool pinsSetUp() const;

protected:
    // Read replies and change reports of the two LEDs; on the receive
    // dispatcher thread.
    void handleDongleFrame(const DongleFrame& frame) override;
    // The pin set-up if it is wanted and not yet acknowledged, then the
    // buttons' levels.
    void restoreDongleState() override;
    // The set-up has been acknowledged.
    void framesAcknowledged() override;
    // The LEDs' news, on the main thread.
    void deliverNews(BusEventId id, std::int32_t value) override;
    // The going: no more requests or presses, then the releases the link
    // refused.
    void stopTakingRequests() override;
    void letGo(bool unrestored) override;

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

    // Main thread: a press of that button, unless the link is closed or a
    // press of it is under way.
    void pressButton(PinPresser& presser, std::uint32_t pin, std::chrono::milliseconds hold);
    // Hands the seven set-up frames to the link under a mark, unless a
    // set-up is on its way already, and the power LED query after them.
    void sendPinSetUp() QV_REQUIRES(pinSetUpMutex_);

    // Any thread.
    [[nodiscard]] static DongleFrame gpioRequestFrame(
        std::uint16_t command, std::uint32_t pin, std::uint32_t value, std::uint8_t flag);
    bool queueGpioRequest(std::uint16_t command, std::uint32_t pin, std::uint32_t value, std::uint8_t flag);
    // Coalesced: a dongle may report its LEDs at the line's speed.
    void postLed(BusEventId id, std::int32_t value);

    const Options options_;
    // The main thread's set-up and the restoring on a link thread.
    // lock order: pinSetUpMutex_ before the link's own locks (the set-up
    // hands its frames to MIN under it).
    mutable Mutex pinSetUpMutex_;
    // The dongle has said it is ready for its pins to be set up.
    bool pinSetUpWanted_ QV_GUARDED_BY(pinSetUpMutex_) = false;
    // The dongle acknowledged the whole set-up; never cleared.
    bool gpioConfigured_ QV_GUARDED_BY(pinSetUpMutex_) = false;
    bool bound_ = false; // main thread only

    PinPresser resetPresser_;
    PinPresser powerPresser_;
};
