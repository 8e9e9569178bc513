#pragma once

#include <cstdint>

#include <wx/object.h>

// The emulator dongle's mouse mode.
class KVMIPEmulatorMouseModePayload : public wxObject {
public:
    KVMIPEmulatorMouseModePayload() = default;

    std::uint16_t connectionId = 0;
    std::uint32_t address = 0;
    std::int32_t mouseMode = 0; // 0 absolute, 1 relative
};
