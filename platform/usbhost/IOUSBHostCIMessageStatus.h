#pragma once

#include <cstdint>

// The status of an answered command or of a completed transfer, as the
// framework numbers them.
enum IOUSBHostCIMessageStatus : std::uint8_t {
    IOUSBHostCIMessageStatusSuccess = 1,
    IOUSBHostCIMessageStatusOffline = 2,
    IOUSBHostCIMessageStatusTimeout = 5,
    IOUSBHostCIMessageStatusEndpointStopped = 7,
    IOUSBHostCIMessageStatusStallError = 11,
    IOUSBHostCIMessageStatusError = 13,
};
