#pragma once

#include <cstdint>

// The 16-byte message in which the operating system's host-controller
// framework and a user-space controller talk: commands from the system,
// their answers, the capabilities given at creation and the transfer
// descriptions on an endpoint's queue. A plain value, copied freely.
//
// control: the message type in bits 0-5, "no response wanted" in bit 14,
// "valid" in bit 15; the rest depends on the type (the port number of a
// port capabilities message in bits 16-19, the status of an answer in bits
// 16-19). data0 and data1 depend on the type.
struct IOUSBHostCIMessage {
    std::uint32_t control = 0;
    std::uint32_t data0 = 0;
    std::uint64_t data1 = 0;

    static constexpr std::uint32_t kTypeMask = 0x3F;
    static constexpr std::uint32_t kNoResponse = 1u << 14;
    static constexpr std::uint32_t kValid = 1u << 15;
    static constexpr unsigned kStatusShift = 16;
    static constexpr std::uint32_t kStatusMask = 0xFu << kStatusShift;

    [[nodiscard]] std::uint8_t type() const { return static_cast<std::uint8_t>(control & kTypeMask); }
    [[nodiscard]] bool valid() const { return (control & kValid) != 0; }

    // Command fields. A port command names its port in bits 0-3 of data0;
    // device and endpoint commands name the device address in bits 0-7 and
    // an endpoint command its endpoint address (bit 7 set for IN) in bits
    // 8-15.
    [[nodiscard]] std::uint8_t portNumber() const { return static_cast<std::uint8_t>(data0 & 0xF); }
    [[nodiscard]] std::uint8_t deviceAddress() const { return static_cast<std::uint8_t>(data0 & 0xFF); }
    [[nodiscard]] std::uint8_t endpointAddress() const
    {
        return static_cast<std::uint8_t>((data0 >> 8) & 0xFF);
    }

    // A normal transfer's byte count, bits 0-27 of data0; its buffer is at
    // the address held in data1.
    [[nodiscard]] std::uint32_t transferLength() const { return data0 & 0x0FFFFFFF; }

    // A valid message of the type with the two data words.
    [[nodiscard]] static IOUSBHostCIMessage make(
        std::uint8_t type, std::uint32_t data0 = 0, std::uint64_t data1 = 0)
    {
        return { (type & kTypeMask) | kValid, data0, data1 };
    }

    bool operator==(const IOUSBHostCIMessage&) const = default;
};

static_assert(sizeof(IOUSBHostCIMessage) == 16, "the framework's messages are 16 bytes");
