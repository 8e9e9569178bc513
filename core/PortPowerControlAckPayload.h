#pragma once

#include <cstdint>

#include <wx/object.h>

// The server's result of a port power request.
class PortPowerControlAckPayload : public wxObject {
public:
    PortPowerControlAckPayload() = default;
    PortPowerControlAckPayload(std::uint32_t address, std::uint16_t connectionId, std::int32_t result);

    std::uint32_t address = 0;
    std::uint16_t connectionId = 0;
    std::int32_t result = 0;
};
