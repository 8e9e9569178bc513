#pragma once

#include <cstddef> // for std::size_t
#include <cstdint>
#include <string>
#include <vector>

// A device as a stand-in server reports it (MSG_DEVICE_EVENT), written in
// the server's layout apart from the client's reader, so that a layout
// mistake in the client is not mirrored here.

// Offsets counted from the start of the message, whose first 33 bytes are
// the header.
namespace Record {
constexpr std::size_t kHeader = 33;
constexpr std::size_t kIdVendor = 33;
constexpr std::size_t kIdProduct = 35;
constexpr std::size_t kVendor = 37;
constexpr std::size_t kProduct = 101;
constexpr std::size_t kAddress = 165;
constexpr std::size_t kState = 169;
constexpr std::size_t kBoundUuid = 170;
constexpr std::size_t kBoundIp = 186;
constexpr std::size_t kNickname = 190;
constexpr std::size_t kNumConfigurations = 254;
constexpr std::size_t kNumInterfaces = 255;
constexpr std::size_t kInterfaceClass = 256;
constexpr std::size_t kClientId = 259;
constexpr std::size_t kBoundIp6 = 323;
constexpr std::size_t kSerial = 339;
constexpr std::size_t kBoundHostname = 467;
constexpr std::size_t kHideClientInfo = 531;
constexpr std::size_t kLength = 539; // the whole record of a current server
} // namespace Record

struct StandInDevice {
    std::uint32_t address = 0;
    std::uint8_t state = 1; // attached
    std::string vendor = "Acme";
    std::string product = "";
    std::uint16_t idVendor = 0x0781;
    std::uint16_t idProduct = 0x5567;
    std::string nickname = "";
    std::string serial = "";
    std::uint8_t interfaceClass = 8;
    std::uint8_t boundUuidFirst = 0; // 0: bound to nobody
    std::string clientId = "";
    std::vector<std::uint8_t> ip = {};
    std::vector<std::uint8_t> ip6 = {};
    std::string boundHostname = "";
    bool hideClientInfo = false;
};

// The record's payload.
[[nodiscard]] std::vector<std::uint8_t> deviceRecord(const StandInDevice& device);
// Lowercase hexadecimal, as the stand-in server's control lines take bytes.
[[nodiscard]] std::string hex(const std::vector<std::uint8_t>& bytes);
// The bytes of hexadecimal text, as the stand-in's tools print them, up to
// the end of its first line.
[[nodiscard]] std::vector<std::uint8_t> bytesOfHex(const std::string& text);
// Writes the low width bytes of value, least significant first, into a
// payload at an offset counted from the start of its message.
void putLittleEndian(
    std::vector<std::uint8_t>& payload, std::size_t messageOffset, std::uint64_t value, std::size_t width);
