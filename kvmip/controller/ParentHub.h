#pragma once

#include <array>
#include <cstdint>

class DeviceEvent;
class OsDeviceBoundEventPayload;

// The hub a device is plugged into, as its server reports it. A target's
// devices are paired by it when they carry no nickname: a dongle behind the
// capture device's hub belongs to the same target.
class ParentHub {
public:
    [[nodiscard]] static ParentHub of(const OsDeviceBoundEventPayload& device);
    [[nodiscard]] static ParentHub of(const DeviceEvent& device);

    // Whether this is the capture device's hub. A hub without a container
    // id is known by its address alone; one with a container id by the id
    // and its prefix, since addresses of different hubs may repeat.
    [[nodiscard]] bool isSameAs(const ParentHub& captureHub) const;

    std::uint32_t address = 0;
    std::array<std::uint8_t, 16> containerId {};
    std::uint8_t containerIdPrefix = 0;
};
