#pragma once

#include <cstdint>

#include <wx/object.h>

// The outcome of a "use" request.
class BindAckEvent : public wxObject {
public:
    BindAckEvent() = default;
    BindAckEvent(std::uint32_t address, std::uint16_t connectionId, std::int32_t code);

    std::uint32_t address = 0;
    std::uint16_t connectionId = 0;
    std::int32_t code
        = 0; // 0 bound, 1 failed, 4 not authorised, 6 needs a password, 7 wrong password, 8 already in use
};
