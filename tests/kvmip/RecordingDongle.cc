/*
 * Records each frame the dongle hands over as text, the decimal id, a colon and the bytes in hex,
 * and can stall the handler on one frame. A test arms the hold, polls until it has begun, then
 * releases it. One mutex guards the record and both flags, and the wait gives it up meanwhile.
 */
#include "RecordingDongle.h"

#include <chrono>
#include <utility> // for std::move

#include "MutexLock.h"

namespace {

// The vendor and product of the emulator dongle, as the client driver
// reports a used one.
constexpr std::uint16_t kDongleVendor = 0x366B;
constexpr std::uint16_t kDongleProduct = 0x0001;
constexpr auto kHoldLimit = std::chrono::seconds { 10 };

} // namespace

std::string dongleHex(std::span<const std::uint8_t> bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const std::uint8_t byte : bytes) {
        // High nibble first: 0x3A becomes "3a".
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
    }
    return hex;
}

RecordingDongle::RecordingDongle(const OsDeviceBoundEventPayload& device, Options options)
    : Dongle(device, std::move(options))
{
    startLink();
}

RecordingDongle::~RecordingDongle()
{
    // Done here because the members that handleDongleFrame uses are gone by the time the base
    // destructor runs.
    shutDown();
}

std::vector<std::string> RecordingDongle::frames() const
{
    MutexLock lock(mutex_);
    return frames_;
}

OsDeviceBoundEventPayload RecordingDongle::device(
    std::uint16_t connectionId, std::uint32_t address, const std::string& port, const wxString& serial)
{
    OsDeviceBoundEventPayload device;
    device.connectionId = connectionId;
    device.address = address;
    device.idVendor = kDongleVendor;
    device.idProduct = kDongleProduct;
    device.deviceSerial = serial;
    device.comPortName = wxString::FromUTF8(port);
    device.serverSerial = "QS-TEST";
    return device;
}

void RecordingDongle::holdNextFrame()
{
    MutexLock lock(mutex_);
    holdNext_ = true;
}

bool RecordingDongle::holding() const
{
    MutexLock lock(mutex_);
    return holding_;
}

void RecordingDongle::release()
{
    {
        MutexLock lock(mutex_);
        // Also disarms a hold that no frame has reached yet.
        holdNext_ = false;
        holding_ = false;
    }
    released_.notify_all();
}

void RecordingDongle::handleDongleFrame(const DongleFrame& frame)
{
    std::string entry = std::to_string(frame.id) + ":" + dongleHex(frame.bytes());
    MutexLock lock(mutex_);
    frames_.push_back(std::move(entry));
    if (!holdNext_)
        return;
    // One request holds one frame. Its entry is already in frames_, so a test can read it during
    // the hold.
    holdNext_ = false;
    holding_ = true;
    // Bounded, so that a test which never releases fails instead of hanging.
    (void)lock.waitFor(released_, kHoldLimit, [this] {
        mutex_.assertHeld();
        return !holding_;
    });
    // After a timeout nobody else has cleared this.
    holding_ = false;
}
