#pragma once

#include <cstdint>

// The message types of the host-controller framework: the low six bits of a
// message's control word.
enum IOUSBHostCIMessageType : std::uint8_t {
    IOUSBHostCIMessageTypeControllerCapabilities = 0x00,
    IOUSBHostCIMessageTypePortCapabilities = 0x01,

    IOUSBHostCIMessageTypeControllerPowerOn = 0x10,
    IOUSBHostCIMessageTypeControllerPowerOff = 0x11,
    IOUSBHostCIMessageTypeControllerStart = 0x12,
    IOUSBHostCIMessageTypeControllerPause = 0x13,
    IOUSBHostCIMessageTypeControllerFrameNumber = 0x14,

    IOUSBHostCIMessageTypePortPowerOn = 0x18,
    IOUSBHostCIMessageTypePortPowerOff = 0x19,
    IOUSBHostCIMessageTypePortResume = 0x1A,
    IOUSBHostCIMessageTypePortSuspend = 0x1B,
    IOUSBHostCIMessageTypePortReset = 0x1C,
    IOUSBHostCIMessageTypePortDisable = 0x1D,
    IOUSBHostCIMessageTypePortStatus = 0x1E,

    IOUSBHostCIMessageTypeDeviceCreate = 0x20,
    IOUSBHostCIMessageTypeDeviceDestroy = 0x21,
    IOUSBHostCIMessageTypeDeviceStart = 0x22,
    IOUSBHostCIMessageTypeDevicePause = 0x23,
    IOUSBHostCIMessageTypeDeviceUpdate = 0x24,

    IOUSBHostCIMessageTypeEndpointCreate = 0x28,
    IOUSBHostCIMessageTypeEndpointDestroy = 0x29,
    IOUSBHostCIMessageTypeEndpointStart = 0x2A,
    IOUSBHostCIMessageTypeEndpointPause = 0x2B,
    IOUSBHostCIMessageTypeEndpointUpdate = 0x2C,
    IOUSBHostCIMessageTypeEndpointReset = 0x2D,
    IOUSBHostCIMessageTypeEndpointSetNextTransfer = 0x2E,

    // Transfer descriptions on an endpoint's queue.
    IOUSBHostCIMessageTypeSetupTransfer = 0x38,
    IOUSBHostCIMessageTypeNormalTransfer = 0x39,
    IOUSBHostCIMessageTypeStatusTransfer = 0x3A,
    IOUSBHostCIMessageTypeIsochronousTransfer = 0x3B,
    IOUSBHostCIMessageTypeLink = 0x3C,

    // The answer to a command, the status in bits 16-19 of its control word.
    IOUSBHostCIMessageTypeCommandResponse = 0x3F,
};

// The name of a message type for log lines ("PortReset"); types without a
// name give "Unknown". Only the low six bits count.
[[nodiscard]] const char* IOUSBHostCIMessageTypeToString(std::uint32_t type);
