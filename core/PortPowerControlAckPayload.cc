/*
 * Holds one port power result with its device address and connection, stored without checks.
 */
#include "PortPowerControlAckPayload.h"

PortPowerControlAckPayload::PortPowerControlAckPayload(
    std::uint32_t address, std::uint16_t connectionId, std::int32_t result)
    : address(address)
    , connectionId(connectionId)
    , result(result)
{
}
