#pragma once

#include <cstddef> // for std::size_t
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "FirstMatchList.h"
#include "Mutex.h"
#include "SerialService.h"
#include "SerialServiceIterator.h"
#include "ThreadAnnotations.h"

// The system's registry of serial ports, one per process, with the
// notification of ports as they first appear. This machine gives clients no
// such registry: the process fills it itself. The simulated USB host
// attaches the serial functions of the remote devices in use, each with
// the USB address of the virtual port it hangs on; tests attach ports of
// their own. Every operation is safe from any thread.
//
// Error numbers are laid out as the HID registry's are: the system in bits
// 26 to 31, the subsystem in bits 14 to 25 and the code in bits 0 to 13.
class SerialRegistry {
public:
    using MatchCallback = void (*)(void* reference, SerialServiceIterator& iterator);

    // The call-out device path does not fit the caller's buffer.
    static constexpr std::int32_t kErrorPathTooLong = static_cast<std::int32_t>(0xF8008001u);
    // The hold is empty, or the port has no call-out device.
    static constexpr std::int32_t kErrorNoCalloutDevice = static_cast<std::int32_t>(0xF8008002u);

    static SerialRegistry& instance();

    SerialRegistry(const SerialRegistry&) = delete;
    SerialRegistry& operator=(const SerialRegistry&) = delete;
    SerialRegistry(SerialRegistry&&) = delete;
    SerialRegistry& operator=(SerialRegistry&&) = delete;

    // --- driving the system side

    // A serial port appears with the path of its call-out device file
    // (empty: it has none); virtualPortAddress is the USB address of the
    // virtual port its device hangs on, 0 when the device is not on one of
    // this client's controllers, and virtualPortLocation that port's
    // location id (0 likewise). Returns its registry number (never 0).
    // Armed first-match registrations are notified.
    std::uint64_t attachSerialPort(
        std::string calloutDevice, std::uint8_t virtualPortAddress, std::uint32_t virtualPortLocation = 0);
    // The port goes; false when no such port is attached.
    bool detachSerialPort(std::uint64_t id);
    // Makes every later first-match registration fail with errorNumber; 0
    // lets them succeed again.
    void failWith(std::int32_t errorNumber);
    // The call-out device paths of the ports attached now, in attach order.
    [[nodiscard]] std::vector<std::string> calloutDevices() const;
    // How many first-match registrations are live (their port still exists).
    [[nodiscard]] std::size_t firstMatchRegistrations() const;
    // Forgets every port and the failure without notifying anyone;
    // first-match registrations stay.
    void reset();

    // --- what a client calls

    // Registers for serial ports as they first appear. On success *iterator
    // holds the ports attached now; later arrivals call back on port.
    [[nodiscard]] std::int32_t addFirstMatchNotification(const std::shared_ptr<NotificationPort>& port,
        MatchCallback callback, void* reference, SerialServiceIterator* iterator);
    // Writes the port's call-out device path with its terminating NUL into
    // buffer. Fails, leaving buffer untouched, when the port has none or it
    // does not fit.
    [[nodiscard]] std::int32_t calloutDevice(const SerialService& service, std::span<char> buffer) const;
    // The USB address of the virtual port that the port's device hangs on;
    // 0 when it is not on one of this client's controllers.
    [[nodiscard]] std::uint8_t virtualPortAddress(const SerialService& service) const;
    // The location id of that virtual port; 0 when it is not on one of
    // this client's controllers.
    [[nodiscard]] std::uint32_t virtualPortLocation(const SerialService& service) const;

private:
    SerialRegistry() = default;

    // lock order: mutex_ before the locks of matches_.
    mutable Mutex mutex_;
    std::map<std::uint64_t, SerialService> ports_ QV_GUARDED_BY(mutex_);
    FirstMatchList<SerialService, SerialServiceIterator> matches_ QV_GUARDED_BY(mutex_);
    std::int32_t failure_ QV_GUARDED_BY(mutex_) = 0;
    std::uint64_t lastPortId_ QV_GUARDED_BY(mutex_) = 0;
};
