#pragma once

#include <cstdint>

#include <wx/object.h>

// Switches a KVM viewer's capture format.
class KVMIPSetResolutionPayload : public wxObject {
public:
    KVMIPSetResolutionPayload() = default;

    std::uint16_t connectionId = 0;
    std::uint32_t address = 0;
    std::uint64_t format = 0; // format number in the low 32 bits, frame rate in the high 32 bits
};
