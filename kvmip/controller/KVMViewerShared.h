#pragma once

#include <cstdint>

#include "KVMViewer.h"
#include "OsDeviceBoundEventPayload.h"

// What the rooms of KVMViewer (window, options menu, input relay, device
// following) share: the few settings and state bits more than one of them
// reads, and the seams that tests set.
namespace kvmviewer {

inline constexpr const char* kKeepAwakeKey = "/KVM/Emulator_Jiggle.%s.%s";

// Bits 3-4 of the dongle's state byte: the target is awake.
inline constexpr std::uint8_t kAwakeMask = 0x18;
inline constexpr std::uint8_t kAwake = 0x08;

inline KVMViewer::Seams& viewerSeams()
{
    static KVMViewer::Seams seams;
    return seams;
}

inline bool isPresent(const OsDeviceBoundEventPayload& device)
{
    return device.connectionId != 0 || device.address != 0;
}

} // namespace kvmviewer
