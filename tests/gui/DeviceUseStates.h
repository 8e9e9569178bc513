#pragma once

#include <cstdint>

#include "DeviceEvent.h"

// A device's state as its events carry it: attached and free, or in use by
// some client.
inline constexpr std::uint8_t kFree = DeviceEvent::kStateAttached;
inline constexpr std::uint8_t kUsed = DeviceEvent::kStateAttached | DeviceEvent::kStateBound;
