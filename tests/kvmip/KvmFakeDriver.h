#pragma once

#include <cstdint>
#include <map>

#include "OsDeviceBoundEventPayload.h"

// The client driver as the KVM controller meets it: it announces the local
// serial port, capture device or audio side of a used device with the
// record given, and keeps the virtual port it gave each device. Main
// thread.
class KvmFakeDriver {
public:
    // 105, 113 and 132 with a copy of the record.
    void bindSerial(const OsDeviceBoundEventPayload& device) const;
    void bindVideo(const OsDeviceBoundEventPayload& device) const;
    void bindAudio(const OsDeviceBoundEventPayload& device) const;

    // The device's virtual port; 0 when it has none.
    void setPort(std::uint16_t connectionId, std::uint32_t address, std::uint16_t port);
    [[nodiscard]] std::uint16_t devicePort(std::uint16_t connectionId, std::uint32_t address) const;

private:
    [[nodiscard]] static std::uint64_t keyOf(std::uint16_t connectionId, std::uint32_t address);

    std::map<std::uint64_t, std::uint16_t> ports_;
};

// A bound record of the maker's device.
[[nodiscard]] OsDeviceBoundEventPayload kvmBoundDevice(std::uint16_t connectionId, std::uint32_t address,
    std::uint16_t product, const char* serial, std::uint16_t vendor = 0x366B);
