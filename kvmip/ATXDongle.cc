#include "ATXDongle.h"

#include <utility> // for std::move

#include <wx/app.h>
#include <wx/log.h>
#include <wx/thread.h> // for wxIsMainThread

#include "Bus.h"
#include "DongleFrame.h"
#include "KVMIPATXGPIORequestPayload.h"
#include "KVMIPATXGPIOResponsePayload.h"
#include "KVMIPDongleStatePayload.h"
#include "LimitedLog.h"
#include "MinFrameId.h"
#include "MutexLock.h"
#include "QualifiedAddressPayload.h"

namespace {

// The commands of a GPIO request.
constexpr std::uint16_t kPreparePin = 0;
constexpr std::uint16_t kSetLevel = 1;
constexpr std::uint16_t kReadInput = 2;
constexpr std::uint16_t kSetDirection = 3;
constexpr std::uint16_t kEnableChangeReports = 5;

constexpr std::uint32_t kDirectionOutput = 1;
// The dongle's event mask for the power LED's change reports.
constexpr std::uint32_t kChangeEventMask = 12;
constexpr std::uint8_t kFlagOn = 1;

// Bit 1 of the dongle's state byte: its pins can be set up.
constexpr std::uint8_t kStateGpioReady = 0x02;

// A report's first byte: the pin in its low bits, a read's level above.
constexpr std::uint8_t kPinMask = 0x1F;
constexpr int kLevelShift = 5;
constexpr std::uint8_t kLevelMask = 0x01;
// The power LED's change value, in the last byte of its report.
constexpr int kChangeShift = 5;
constexpr std::uint8_t kChangeMask = 0x03;

constexpr std::uint8_t kGpioRequestBytes = 11;

struct GpioRequest {
    std::uint16_t command;
    std::uint32_t pin;
    std::uint32_t value;
    std::uint8_t flag;
};

// The buttons become outputs, the LEDs inputs, and the power LED reports
// its changes: the dongle starts with every pin floating.
constexpr std::array<GpioRequest, 7> kPinSetUp { {
    { kPreparePin, ATXDongle::kPowerButtonPin, 0, 0 },
    { kSetDirection, ATXDongle::kPowerButtonPin, kDirectionOutput, 0 },
    { kPreparePin, ATXDongle::kResetButtonPin, 0, 0 },
    { kSetDirection, ATXDongle::kResetButtonPin, kDirectionOutput, 0 },
    { kPreparePin, ATXDongle::kPowerLedPin, 0, 0 },
    { kEnableChangeReports, ATXDongle::kPowerLedPin, kChangeEventMask, kFlagOn },
    { kPreparePin, ATXDongle::kHddLedPin, 0, 0 },
} };

void putLittleEndian(std::uint8_t* at, std::uint32_t value, int bytes)
{
    for (int n = 0; n < bytes; ++n)
        at[n] = static_cast<std::uint8_t>(value >> (8 * n));
}

} // namespace

const std::array<Dongle::RequestBinding<ATXDongle>, 7> ATXDongle::kHandlers { {
    { BUS_DONGLE_STATE, &ATXDongle::handleDongleState },
    { BUS_ATX_QUERY_POWER_LED, &ATXDongle::handleReadPowerLED },
    { BUS_ATX_QUERY_HDD_LED, &ATXDongle::handleReadHDDLED },
    { BUS_ATX_PRESS_RESET, &ATXDongle::handlePressReset },
    { BUS_ATX_PRESS_POWER_SHORT, &ATXDongle::handlePressPowerShort },
    { BUS_ATX_PRESS_POWER_LONG, &ATXDongle::handlePressPowerLong },
    { BUS_ATX_ANNOUNCE, &ATXDongle::handleAnnounceRequest },
} };

ATXDongle::ATXDongle(const OsDeviceBoundEventPayload& device)
    : ATXDongle(device, Options {})
{
}

ATXDongle::ATXDongle(const OsDeviceBoundEventPayload& device, Options options)
    : Dongle(device, options.link)
    , options_(std::move(options))
    , resetPresser_([this](std::uint32_t level) { return queueGpioRequest(kSetLevel, kResetButtonPin, level, 0); })
    , powerPresser_([this](std::uint32_t level) { return queueGpioRequest(kSetLevel, kPowerButtonPin, level, 0); })
{
    wxASSERT(wxIsMainThread());
    bound_ = bindRequests(kHandlers, this);
    startLink();
}

ATXDongle::~ATXDongle()
{
    wxASSERT(wxIsMainThread());
    shutDown();
}

void ATXDongle::stopTakingRequests()
{
    if (bound_)
        unbindRequests(kHandlers, this);
    bound_ = false;
    // A stopped presser releases a pin it holds; the drain waits for the
    // dongle to acknowledge that release, even behind a full window.
    resetPresser_.stop();
    powerPresser_.stop();
}

void ATXDongle::letGo(bool unrestored)
{
    // A release refused while the link was closed goes now, and both when
    // the link opened without the restoring. One the link took is in
    // MIN's hands or acknowledged: the drain sees to it.
    if (unrestored) {
        powerPresser_.resendLevel();
        resetPresser_.resendLevel();
        return;
    }
    powerPresser_.resendRefusedLevel();
    resetPresser_.resendRefusedLevel();
}

template <class Record> bool ATXDongle::addressesMe(const wxThreadEvent& event) const
{
    const OsDeviceBoundEventPayload& device = boundDevice();
    return Bus::payloadForDevice<Record>(event, device.connectionId, device.address).has_value();
}

// --- bus handlers -----------------------------------------------------------------

void ATXDongle::handleDongleState(wxThreadEvent& event)
{
    event.Skip();
    const OsDeviceBoundEventPayload& device = boundDevice();
    const auto state
        = Bus::payloadForDevice<KVMIPDongleStatePayload>(event, device.connectionId, device.address);
    if (!state || (state->state & kStateGpioReady) == 0)
        return;

    // Once in the object's life: the dongle keeps its pins across a
    // restart of the link. A set-up the closed link refused is wanted
    // still, and goes out when the link opens; one on its way is not sent
    // twice.
    MutexLock lock(pinSetUpMutex_);
    if (gpioConfigured_)
        return;
    pinSetUpWanted_ = true;
    sendPinSetUp();
}

void ATXDongle::restoreDongleState()
{
    {
        // What MIN held went with the link or the dongle's reset, the
        // set-up's mark with it; a set-up MIN had no room for goes now that
        // it has. One still on its way, its mark standing, is not sent
        // twice: however many resets come, at most one is in MIN's hands.
        MutexLock lock(pinSetUpMutex_);
        if (pinSetUpWanted_ && !gpioConfigured_)
            sendPinSetUp();
    }
    // After the set-up: a level sent to a pin not yet an output is lost.
    powerPresser_.resendLevel();
    resetPresser_.resendLevel();
}

bool ATXDongle::pinsSetUp() const
{
    MutexLock lock(pinSetUpMutex_);
    return gpioConfigured_;
}

void ATXDongle::framesAcknowledged()
{
    // The only frames this dongle marks are its set-up's.
    MutexLock lock(pinSetUpMutex_);
    gpioConfigured_ = true;
}

void ATXDongle::sendPinSetUp()
{
    std::array<DongleFrame, kPinSetUp.size()> frames {};
    for (std::size_t n = 0; n < kPinSetUp.size(); ++n) {
        const GpioRequest& request = kPinSetUp[n];
        frames[n] = gpioRequestFrame(request.command, request.pin, request.value, request.flag);
    }
    // All or nothing, and marked as it is queued: the set-up counts as
    // done only once the dongle has acknowledged these very frames.
    if (queueMarkedFrames(frames) != MarkedFrames::taken)
        return;
    // Through the bus, so the viewer learns the LED as any query would; by
    // way of the mailbox, as every event a link thread raises, so that a
    // flood of resets cannot pile queries up on the main loop.
    postNews(BUS_ATX_QUERY_POWER_LED, 0);
}

void ATXDongle::handleReadPowerLED(wxThreadEvent& event)
{
    event.Skip();
    if (addressesMe<KVMIPATXGPIORequestPayload>(event))
        queueGpioRequest(kReadInput, kPowerLedPin, 0, 0);
}

void ATXDongle::handleReadHDDLED(wxThreadEvent& event)
{
    event.Skip();
    if (addressesMe<KVMIPATXGPIORequestPayload>(event))
        queueGpioRequest(kReadInput, kHddLedPin, 0, 0);
}

void ATXDongle::handlePressReset(wxThreadEvent& event)
{
    event.Skip();
    if (addressesMe<QualifiedAddressPayload>(event))
        pressButton(resetPresser_, kResetButtonPin, options_.resetHold);
}

void ATXDongle::handlePressPowerShort(wxThreadEvent& event)
{
    event.Skip();
    if (addressesMe<QualifiedAddressPayload>(event))
        pressButton(powerPresser_, kPowerButtonPin, options_.powerShortHold);
}

void ATXDongle::handlePressPowerLong(wxThreadEvent& event)
{
    event.Skip();
    if (addressesMe<QualifiedAddressPayload>(event))
        pressButton(powerPresser_, kPowerButtonPin, options_.powerLongHold);
}

void ATXDongle::pressButton(PinPresser& presser, std::uint32_t pin, std::chrono::milliseconds hold)
{
    // A press is refused while the link is closed, not kept: the link may
    // open minutes later, and a power pulse then would come out of the blue.
    if (!isOpen()) {
        QV_LOG_LIMITED_MESSAGE("dongle " + boundDevice().comPortName.utf8_string(),
            "ATX dongle %s is not open: press of pin %u refused", boundDevice().comPortName,
            static_cast<unsigned>(pin));
        return;
    }
    if (!presser.press(hold))
        QV_LOG_LIMITED_MESSAGE("dongle " + boundDevice().comPortName.utf8_string(),
            "ATX dongle %s is still pressing pin %u: press refused", boundDevice().comPortName,
            static_cast<unsigned>(pin));
}

void ATXDongle::handleAnnounceRequest(wxThreadEvent& event)
{
    // Every ATX dongle answers: a viewer that has just opened asks who is
    // there, whatever the event carries.
    event.Skip();
    Bus::post(BUS_KVM_ATTACH_DONGLE, boundDevice());
}

// --- frames from the dongle -------------------------------------------------------

void ATXDongle::handleDongleFrame(const DongleFrame& frame)
{
    if (frame.id != MIN_ID_GPIO_READ_REPLY && frame.id != MIN_ID_GPIO_CHANGED)
        return;
    if (frame.length == 0) {
        QV_LOG_LIMITED_MESSAGE("dongle " + boundDevice().comPortName.utf8_string(),
            "ATX dongle %s sent frame %u without payload; ignored", boundDevice().comPortName,
            static_cast<unsigned>(frame.id));
        return;
    }

    const std::uint32_t pin = frame.payload[0] & kPinMask;
    if (frame.id == MIN_ID_GPIO_READ_REPLY) {
        const std::int32_t level = (frame.payload[0] >> kLevelShift) & kLevelMask;
        if (pin == kPowerLedPin)
            postLed(BUS_ATX_POWER_LED_STATE, level);
        else if (pin == kHddLedPin)
            postLed(BUS_ATX_HDD_LED_STATE, level);
        return;
    }

    if (pin == kPowerLedPin)
        postLed(BUS_ATX_POWER_LED_CHANGED, (frame.payload[frame.length - 1] >> kChangeShift) & kChangeMask);
    else if (pin == kHddLedPin)
        // The disk LED's report carries a byte per change it gathered.
        postLed(BUS_ATX_HDD_LED_CHANGED, frame.length);
}

void ATXDongle::postLed(BusEventId id, std::int32_t value)
{
    // The disk LED's changes are counted, the rest are levels.
    postNews(id, value,
        id == BUS_ATX_HDD_LED_CHANGED ? DongleEventMailbox::Merge::sum : DongleEventMailbox::Merge::latest);
}

void ATXDongle::deliverNews(BusEventId id, std::int32_t value)
{
    switch (id) {
    case BUS_ATX_POWER_LED_STATE:
    case BUS_ATX_HDD_LED_STATE:
    case BUS_ATX_POWER_LED_CHANGED:
    case BUS_ATX_HDD_LED_CHANGED: {
        KVMIPATXGPIOResponsePayload response;
        response.connectionId = boundDevice().connectionId;
        response.address = boundDevice().address;
        response.value = value;
        postCounted(id, response);
        return;
    }
    case BUS_ATX_QUERY_POWER_LED: {
        KVMIPATXGPIORequestPayload query;
        query.connectionId = boundDevice().connectionId;
        query.address = boundDevice().address;
        postCounted(id, query);
        return;
    }
    default:
        Dongle::deliverNews(id, value);
        return;
    }
}

DongleFrame ATXDongle::gpioRequestFrame(
    std::uint16_t command, std::uint32_t pin, std::uint32_t value, std::uint8_t flag)
{
    DongleFrame frame;
    frame.id = MIN_ID_GPIO_REQUEST;
    frame.length = kGpioRequestBytes;
    putLittleEndian(&frame.payload[0], command, 2);
    putLittleEndian(&frame.payload[2], pin, 4);
    putLittleEndian(&frame.payload[6], value, 4);
    frame.payload[10] = flag;
    return frame;
}

bool ATXDongle::queueGpioRequest(
    std::uint16_t command, std::uint32_t pin, std::uint32_t value, std::uint8_t flag)
{
    const DongleFrame frame = gpioRequestFrame(command, pin, value, flag);
    return queueFrame(frame.id, frame.payload.data(), frame.length);
}
