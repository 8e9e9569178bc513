#pragma once

#include <cstdint>

// A doorbell: the system tells the controller that transfers are ready on
// one endpoint. The device address in bits 0-7, the endpoint address (bit 7
// set for IN) in bits 8-15, the stream id in bits 16-31.
using IOUSBHostCIDoorbell = std::uint32_t;

[[nodiscard]] constexpr IOUSBHostCIDoorbell makeDoorbell(
    std::uint8_t deviceAddress, std::uint8_t endpointAddress, std::uint16_t streamId = 0)
{
    return static_cast<IOUSBHostCIDoorbell>(deviceAddress)
        | (static_cast<IOUSBHostCIDoorbell>(endpointAddress) << 8)
        | (static_cast<IOUSBHostCIDoorbell>(streamId) << 16);
}
[[nodiscard]] constexpr std::uint8_t doorbellDeviceAddress(IOUSBHostCIDoorbell doorbell)
{
    return static_cast<std::uint8_t>(doorbell & 0xFF);
}
[[nodiscard]] constexpr std::uint8_t doorbellEndpointAddress(IOUSBHostCIDoorbell doorbell)
{
    return static_cast<std::uint8_t>((doorbell >> 8) & 0xFF);
}
[[nodiscard]] constexpr std::uint16_t doorbellStreamId(IOUSBHostCIDoorbell doorbell)
{
    return static_cast<std::uint16_t>(doorbell >> 16);
}
