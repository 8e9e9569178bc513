/*
 * Carries one state byte together with the connection and address it belongs to.
 */
#pragma once

#include <cstdint>

#include <wx/object.h>

// A dongle's state byte.
class KVMIPDongleStatePayload : public wxObject {
public:
    KVMIPDongleStatePayload() = default;

    std::uint16_t connectionId = 0;
    std::uint32_t address = 0;
    std::uint8_t state = 0;
};
