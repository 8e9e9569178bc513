#pragma once

#include <cstdint>

// The link states and speeds a port reports, in the framework's numbering.
enum IOUSBHostCILinkState : std::uint8_t {
    IOUSBHostCILinkStateU0 = 0,
    IOUSBHostCILinkStateU3 = 3,
    IOUSBHostCILinkStateRxDetect = 5,
};

enum IOUSBHostCIDeviceSpeed : std::uint8_t {
    IOUSBHostCIDeviceSpeedNone = 0,
    IOUSBHostCIDeviceSpeedFull = 1,
    IOUSBHostCIDeviceSpeedLow = 2,
    IOUSBHostCIDeviceSpeedHigh = 3,
    IOUSBHostCIDeviceSpeedSuper = 4,
};

// The states of an endpoint's transfer queue; transfers run only while it
// is active.
enum IOUSBHostCIEndpointState : std::uint8_t {
    IOUSBHostCIEndpointStateDisabled = 0,
    IOUSBHostCIEndpointStateHalted = 1,
    IOUSBHostCIEndpointStatePaused = 2,
    IOUSBHostCIEndpointStateActive = 3,
};
