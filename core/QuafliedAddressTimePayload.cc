/*
 * Ties a number of seconds to one device on one connection, stored without checks.
 */
#include "QuafliedAddressTimePayload.h"

QuafliedAddressTimePayload::QuafliedAddressTimePayload(
    std::uint32_t address, std::uint16_t connectionId, std::int64_t seconds)
    : address(address)
    , connectionId(connectionId)
    , seconds(seconds)
{
}
