#pragma once

#include <cstdint>

#include <wx/object.h>

// The end of this client's use of a device.
class UnbindAckEvent : public wxObject {
public:
    UnbindAckEvent() = default;
    UnbindAckEvent(std::uint32_t address, std::uint16_t connectionId, std::int32_t status);

    std::uint32_t address = 0;
    std::uint16_t connectionId = 0;
    std::int32_t status = 0; // the server's status, 0 or more
};
