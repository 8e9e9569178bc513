#pragma once

#include <cstdint>

#include <wx/object.h>

// The level of one input of an ATX dongle.
class KVMIPATXGPIOResponsePayload : public wxObject {
public:
    KVMIPATXGPIOResponsePayload() = default;

    std::uint16_t connectionId = 0;
    std::uint32_t address = 0;
    std::int32_t value = 0;
};
