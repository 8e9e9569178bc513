/*
 * Builds a password request in one step, copying the three values unchecked into public fields.
 */
#include "RequestDevicePasswordPayload.h"

RequestDevicePasswordPayload::RequestDevicePasswordPayload(
    std::uint32_t address, std::uint16_t connectionId, std::uint8_t wrongPassword)
    : address(address)
    , connectionId(connectionId)
    , wrongPassword(wrongPassword)
{
}
