/*
 * Holds one port power request; on is stored as given, not limited to 0 and 1.
 */
#include "PortPowerControlPayload.h"

PortPowerControlPayload::PortPowerControlPayload(
    std::uint32_t address, std::uint16_t connectionId, std::uint8_t on)
    : address(address)
    , connectionId(connectionId)
    , on(on)
{
}
