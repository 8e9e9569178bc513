#pragma once

#include <cstdint>

#include <wx/object.h>

// A device's in-use time, or how long ago it was last used, in seconds.
class QuafliedAddressTimePayload : public wxObject {
public:
    QuafliedAddressTimePayload() = default;
    QuafliedAddressTimePayload(std::uint32_t address, std::uint16_t connectionId, std::int64_t seconds);

    std::uint32_t address = 0;
    std::uint16_t connectionId = 0;
    std::int64_t seconds = 0;
};
