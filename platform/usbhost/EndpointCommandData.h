#pragma once

#include <cstdint>

// The data word of the endpoint commands: the device's address in the low
// byte, the endpoint's address in the next one.
inline std::uint32_t endpointCommandData(std::uint8_t deviceAddress, std::uint8_t endpointAddress)
{
    return static_cast<std::uint32_t>(deviceAddress) | (static_cast<std::uint32_t>(endpointAddress) << 8);
}
