/*
 * Stores the outcome of a bind request unchanged, without checking the code.
 */
#include "BindAckEvent.h"

BindAckEvent::BindAckEvent(std::uint32_t address, std::uint16_t connectionId, std::int32_t code)
    : address(address)
    , connectionId(connectionId)
    , code(code)
{
}
