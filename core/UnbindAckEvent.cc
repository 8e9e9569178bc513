/*
 * Fills the three public fields from the arguments, without checking them.
 */
#include "UnbindAckEvent.h"

UnbindAckEvent::UnbindAckEvent(std::uint32_t address, std::uint16_t connectionId, std::int32_t status)
    : address(address)
    , connectionId(connectionId)
    , status(status)
{
}
