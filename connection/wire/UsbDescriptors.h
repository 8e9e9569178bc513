#pragma once

#include <cstddef> // for std::size_t
#include <cstdint>

// The standard USB descriptors as this client reads and rewrites them:
// what a server sends of a device (its bind reply, its configuration in a
// control transfer's reply) and what the simulated host asks of a device.
// Every descriptor begins with bLength and bDescriptorType; the offsets
// below count from its first byte.
namespace UsbDescriptor {

// bDescriptorType, also the high byte of a GET_DESCRIPTOR's wValue.
constexpr std::uint8_t kDevice = 1;
constexpr std::uint8_t kConfiguration = 2;
constexpr std::uint8_t kString = 3;
constexpr std::uint8_t kInterface = 4;
constexpr std::uint8_t kEndpoint = 5;

// bLength, bDescriptorType.
constexpr std::size_t kHeaderLength = 2;
constexpr std::size_t kDeviceLength = 18;
constexpr std::size_t kConfigurationLength = 9;
constexpr std::size_t kInterfaceLength = 9;
constexpr std::size_t kEndpointLength = 7;
// bLength is one byte.
constexpr std::size_t kMaxStringLength = 255;

namespace Device {
constexpr std::size_t kClass = 4;
constexpr std::size_t kSubClass = 5;
constexpr std::size_t kProtocol = 6;
constexpr std::size_t kManufacturerIndex = 14;
constexpr std::size_t kProductIndex = 15;
constexpr std::size_t kNumConfigurations = 17;
} // namespace Device

namespace Configuration {
// wTotalLength: the configuration with all that follows it.
constexpr std::size_t kTotalLength = 2;
// Up to and with wTotalLength, the least that bounds a walk.
constexpr std::size_t kTotalLengthEnd = 4;
constexpr std::size_t kNumInterfaces = 4;
constexpr std::size_t kConfigurationValue = 5;
} // namespace Configuration

namespace Interface {
constexpr std::size_t kAlternateSetting = 3;
constexpr std::size_t kClass = 5;
constexpr std::size_t kSubClass = 6;
constexpr std::size_t kProtocol = 7;
} // namespace Interface

namespace Endpoint {
constexpr std::size_t kAddress = 2;
constexpr std::size_t kAttributes = 3;
// The transfer type in the low two bits of bmAttributes.
constexpr std::uint8_t kTransferTypeMask = 0x03;
constexpr std::uint8_t kTransferTypeIsochronous = 1;
constexpr std::uint8_t kTransferTypeBulk = 2;
constexpr std::uint8_t kTransferTypeInterrupt = 3;
} // namespace Endpoint

// Class codes, of a device or an interface.
constexpr std::uint8_t kCommunicationsClass = 0x02;
constexpr std::uint8_t kMassStorageClass = 0x08;
constexpr std::uint8_t kHubClass = 0x09;
constexpr std::uint8_t kCommunicationsDataClass = 0x0A;
constexpr std::uint8_t kVideoClass = 0x0E;

// A modem's control interface.
constexpr std::uint8_t kAbstractControlSubclass = 0x02;
// Mass-storage protocols: Bulk-Only, and the USB Attached SCSI protocol
// that some servers cannot carry.
constexpr std::uint8_t kBulkOnlyProtocol = 0x50;
constexpr std::uint8_t kUasProtocol = 0x62;

// Standard requests that fetch or apply descriptors.
constexpr std::uint8_t kDirectionIn = 0x80;
constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::uint8_t kSetConfiguration = 9;

} // namespace UsbDescriptor
