/*
 * Packs the fields of a setup packet into one 64-bit word and back, and builds the requests that
 * read descriptors and strings.
 */
#pragma once

#include <cstdint>

#include "UsbDescriptors.h"

// The 8-byte setup packet of a USB control transfer. A setup transfer
// message carries it in its data1 word, byte 0 (bmRequestType) lowest.
struct UsbSetupPacket {
    // The functions below fill the fields by position, so their order must not change.
    std::uint8_t bmRequestType = 0;
    std::uint8_t bRequest = 0;
    std::uint16_t wValue = 0;
    std::uint16_t wIndex = 0;
    std::uint16_t wLength = 0;

    static constexpr std::uint8_t kDirectionIn = UsbDescriptor::kDirectionIn;
    static constexpr std::uint8_t kGetDescriptor = UsbDescriptor::kGetDescriptor;
    static constexpr std::uint8_t kSetConfiguration = UsbDescriptor::kSetConfiguration;
    static constexpr std::uint8_t kDeviceDescriptor = UsbDescriptor::kDevice;
    static constexpr std::uint8_t kConfigurationDescriptor = UsbDescriptor::kConfiguration;
    static constexpr std::uint8_t kStringDescriptor = UsbDescriptor::kString;

    [[nodiscard]] bool isIn() const { return (bmRequestType & kDirectionIn) != 0; }

    [[nodiscard]] std::uint64_t toWord() const
    {
        // Each field is widened before its shift, because shifting a 32-bit int by 32 or 48 is
        // undefined. The fields 0x80, 6, 0x0100, 0 and 18 give 0x0012000001000680.
        return static_cast<std::uint64_t>(bmRequestType) | (static_cast<std::uint64_t>(bRequest) << 8)
            | (static_cast<std::uint64_t>(wValue) << 16) | (static_cast<std::uint64_t>(wIndex) << 32)
            | (static_cast<std::uint64_t>(wLength) << 48);
    }

    [[nodiscard]] static UsbSetupPacket fromWord(std::uint64_t word)
    {
        // Each cast drops the bits above its field, which makes this the exact inverse of toWord.
        return { static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
            static_cast<std::uint16_t>(word >> 16), static_cast<std::uint16_t>(word >> 32),
            static_cast<std::uint16_t>(word >> 48) };
    }

    [[nodiscard]] static UsbSetupPacket getDescriptor(std::uint8_t type, std::uint16_t length)
    {
        // The type goes in the high byte of wValue and index 0 in the low one: type 2 gives
        // 0x0200.
        return { kDirectionIn, kGetDescriptor, static_cast<std::uint16_t>(type << 8), 0, length };
    }

    [[nodiscard]] static UsbSetupPacket getString(std::uint8_t index, std::uint16_t language, std::uint16_t length)
    {
        // Here the low byte selects the string and wIndex carries the language: type 3 with index
        // 2 gives 0x0302.
        return { kDirectionIn, kGetDescriptor, static_cast<std::uint16_t>((kStringDescriptor << 8) | index),
            language, length };
    }

    bool operator==(const UsbSetupPacket&) const = default;
};
