// Device and hub items made by the client's real connection to a stand-in
// server that reports its devices.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DeviceTreeRoadFixture.h"
#include "FakeServerProcess.h"

namespace {

// The server's device event message.
constexpr int kDeviceEventType = 16;

// One device as the server reports it: the payload from offset 33 of the
// message on, written from the server's layout (little-endian numbers,
// NUL-terminated texts within their widths), long enough to carry the
// parent hub and port count fields.
struct ReportedDevice {
    std::uint32_t address = 0;
    // State 0 reports the device as gone, which is how the test later takes away address 11.
    std::uint8_t state = 1;
    std::string product;
    std::uint16_t idVendor = 0x0781;
    std::uint16_t idProduct = 0x5567;
    std::uint8_t interfaceClass = 8;
    std::uint8_t protocol = 0;
    std::uint8_t parentHubPort = 0;
    std::uint32_t parentHubAddress = 0;
    std::uint8_t numPorts = 0;
};

// The payload runs from offset 33 up to and including the port count at offset 571, so it takes
// 571 - 33 + 1 = 539 bytes.
constexpr std::size_t kPayloadLength = 539;

std::string payloadHex(const ReportedDevice& device)
{
    std::vector<std::uint8_t> bytes(kPayloadLength, 0);
    // Callers give offsets into the whole message, and this takes off the 33 bytes before the
    // payload: offset 165 is index 132. Offsets must lie from 33 to 571, the two ends of the
    // vector.
    auto at = [&](std::size_t offset) -> std::uint8_t& { return bytes[offset - 33]; };
    // Shifting puts the lowest byte first whatever the host's byte order: 0x0781 at offset 33
    // gives 0x81, then 0x07.
    auto number = [&](std::size_t offset, std::uint32_t value, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i)
            at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
    };
    // No NUL is written, as the vector's zero fill ends the text. The product starts at 101 and
    // the address at 165, so a product of at most 63 characters keeps its NUL.
    auto text = [&](std::size_t offset, const std::string& value) {
        for (std::size_t i = 0; i < value.size(); ++i)
            at(offset + i) = static_cast<std::uint8_t>(value[i]);
    };
    number(33, device.idVendor, 2);
    number(35, device.idProduct, 2);
    text(37, "Acme");
    text(101, device.product);
    number(165, device.address, 4);
    at(169) = device.state;
    at(254) = 1; // configurations
    at(255) = 1; // interfaces of the first
    at(256) = device.interfaceClass;
    at(258) = device.protocol;
    at(532) = device.parentHubPort;
    number(533, device.parentHubAddress, 4);
    at(571) = device.numPorts;
    static const char* const digits = "0123456789abcdef";
    std::string hex;
    // The high half of each byte comes first, so 0x81 becomes "81".
    for (const std::uint8_t byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

// The address goes out twice, inside the payload and as the address= argument, both from one field
// so that they agree.
bool report(FakeServerProcess& server, const ReportedDevice& device)
{
    return server.command("send " + std::to_string(kDeviceEventType) + " " + payloadHex(device)
        + " address=" + std::to_string(device.address));
}

class DeviceItemsRoadTest : public DeviceTreeRoadFixture { };

TEST_F(DeviceItemsRoadTest, aServersDevicesAppearGroupedUnderItsHubAndLeaveWithIt)
{
    FakeServerProcess server({ .hello = { "server_name=bench", "server_serial=ROAD-1" } });
    ASSERT_NE(server.port(), 0) << server.output();
    // The key ends in the serial from the server's hello. It is set before the client starts, so
    // hubs are already shown when the first device is reported.
    application.set("/General/ShowHubs.ROAD-1", "1");
    startClient(wxString::Format("127.0.0.1:%d", server.port()));
    ASSERT_TRUE(pumpUntil([&] { return dump().find("bench [image 2]") != std::string::npos; })) << dump();

    // The hub is reported before the devices that name address 10 as their parent. Its vendor id
    // 0x366B and port count 4 give the label "4-Port Quorvane Hub".
    ASSERT_TRUE(report(server, { .address = 10, .product = "USB Hub", .idVendor = 0x366B, .interfaceClass = 9,
                                   .numPorts = 4 }));
    ASSERT_TRUE(report(server, { .address = 11, .product = "Flash Disk", .parentHubPort = 1, .parentHubAddress = 10 }));
    ASSERT_TRUE(report(server, { .address = 12, .product = "Keyboard", .interfaceClass = 3, .protocol = 1,
                                   .parentHubPort = 2, .parentHubAddress = 10 }));
    ASSERT_TRUE(report(server, { .address = 13, .product = "CP2102 Bridge", .interfaceClass = 0xFF }));
    const std::string grouped = "USB Servers [image 14] +\n"
                                "  bench [image 2] +\n"
                                "    4-Port Quorvane Hub  [image 24] +\n"
                                "      (Port 1) Flash Disk  [image 7]\n"
                                "      (Port 2) Keyboard  [image 10]\n"
                                "    CP2102 Bridge  [image 16]\n";
    // The reports reach the tree one after another over a real connection, so the test polls until
    // the whole dump matches and passes over the states in between.
    ASSERT_TRUE(pumpUntil([&] { return dump() == grouped; })) << dump();

    ASSERT_TRUE(report(server, { .address = 11, .state = 0, .product = "Flash Disk", .parentHubPort = 1,
                                   .parentHubAddress = 10 }));
    const std::string diskGone = "USB Servers [image 14] +\n"
                                 "  bench [image 2] +\n"
                                 "    4-Port Quorvane Hub  [image 24] +\n"
                                 "      (Port 2) Keyboard  [image 10]\n"
                                 "    CP2102 Bridge  [image 16]\n";
    ASSERT_TRUE(pumpUntil([&] { return dump() == diskGone; })) << dump();

    // Losing the connection must take away the server's item with the hub and devices still below
    // it, leaving the bare root.
    ASSERT_TRUE(server.command("hang-up"));
    ASSERT_TRUE(pumpUntil([&] { return dump() == "USB Servers [image 14]\n"; })) << dump();
}

} // namespace
