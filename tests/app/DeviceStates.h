#pragma once

#include <cstdint>

#include "DeviceEvent.h"

// The states of a device event that the use-flow tests report: attached
// and free, or in use by some client.
inline constexpr std::uint8_t kAttached = DeviceEvent::kStateAttached;
inline constexpr std::uint8_t kInUse = DeviceEvent::kStateAttached | DeviceEvent::kStateBound;
