#pragma once

#include <cstdint>

#include <wx/object.h>

// Asks an ATX dongle for one of its inputs.
class KVMIPATXGPIORequestPayload : public wxObject {
public:
    KVMIPATXGPIORequestPayload() = default;

    std::uint16_t connectionId = 0;
    std::uint32_t address = 0;
};
