#pragma once

#include <cstddef> // for std::size_t
#include <cstdint>

// Where the fields of the payloads lie, as offsets from the start of the
// message (33 is the first payload byte), for the code that builds or reads
// them. Numbers are little-endian; texts the client writes are UTF-8.
// Messages whose payload is only a text (custom commands, reverse client
// entries, list replies) carry it from kPayload; layouts that belong to the
// client driver are its own.
namespace MessageLayout {

constexpr std::size_t kPayload = 33;

// MSG_HELLO: the client's hello, always this long. Texts are
// NUL-terminated within their fields.
namespace Hello {
constexpr std::uint32_t kPayloadLength = 132;
constexpr std::size_t kClientId = 33;
constexpr std::size_t kHostName = 97;
constexpr std::size_t kTextWidth = 64;
constexpr std::size_t kVersionMajor = 161;
constexpr std::size_t kVersionMinor = 162;
constexpr std::size_t kVersionRevision = 163;
} // namespace Hello

// MSG_HELLO_ACK: the server's reply. Older servers send shorter replies;
// each block after the first is present only when payloadLength reaches
// the end of it (or of the group it belongs to). Texts are NUL-terminated
// UTF-8 within their widths.
namespace HelloAck {
constexpr std::size_t kProtocolVersion = 33;
constexpr std::size_t kServerName = 34;
constexpr std::size_t kServerNameWidth = 128;
constexpr std::size_t kServerSerial = 162;
constexpr std::size_t kServerSerialWidth = 37;
constexpr std::size_t kUuid = 201;
constexpr std::size_t kServerMajor = 217;
constexpr std::size_t kServerMinor = 218;
constexpr std::size_t kServerRevision = 219;
constexpr std::size_t kRemoteAdmin = 220;
constexpr std::size_t kHostname = 221;
constexpr std::size_t kHostnameWidth = 256;
constexpr std::size_t kInterfaceName = 477;
constexpr std::size_t kInterfaceNameWidth = 256;
constexpr std::size_t kSkylaneAvailable = 733;
constexpr std::size_t kSkylaneEnabled = 734;
constexpr std::size_t kSkylaneId = 735;
constexpr std::size_t kSkylanePin = 751;
constexpr std::size_t kSkylaneAuthorized = 755;
constexpr std::size_t kUasp = 756;

// The payloadLength from which each later block is read.
constexpr std::uint32_t kBaseLength = 187; // up to the server revision
constexpr std::uint32_t kRemoteAdminLength = 188;
constexpr std::uint32_t kHostnameLength = 444;
constexpr std::uint32_t kInterfaceNameLength = 700;
constexpr std::uint32_t kSkylaneLength = 718; // available, enabled and the id
constexpr std::uint32_t kSkylanePinLength = 723; // the PIN and the authorisation
constexpr std::uint32_t kUaspLength = 724;
} // namespace HelloAck

// Replies that carry only a signed 32-bit result at the start of the payload:
// MSG_UNBIND_ACK, MSG_BIND_ACK, MSG_PORT_POWER_CONTROL_ACK,
// MSG_ASYNC_CTRL_TRANSFER_ACK.
namespace StatusReply {
constexpr std::size_t kStatus = 33; // signed 32-bit
}

// MSG_BIND_ACK, past its status: what the client driver needs to bind.
namespace BindAck {
constexpr std::size_t kStatus = 33; // signed 32-bit; 1 bound
constexpr std::size_t kSpeed = 37; // one byte
constexpr std::size_t kDescriptors = 38; // to the end of the message
} // namespace BindAck

// MSG_CTRL_TRANSFER_ACK.
namespace CtrlTransferAck {
constexpr std::size_t kSetup = 33; // the request's 8-byte setup packet, echoed
constexpr std::size_t kSetupLength = 8;
constexpr std::size_t kStatus = 41; // signed 32-bit
constexpr std::size_t kActualLength = 45; // unsigned 32-bit
constexpr std::size_t kData = 49;
} // namespace CtrlTransferAck

// MSG_ASYNC_CTRL_TRANSFER: requestTag carries the sender's completion token.
// payloadLength is 8 plus the OUT data's length.
namespace AsyncCtrlTransfer {
constexpr std::size_t kSetup = 33;
constexpr std::size_t kSetupLength = 8;
constexpr std::size_t kData = 41;
} // namespace AsyncCtrlTransfer

// MSG_SERVER_PING_REPLY: the current time as seconds since 1970.
namespace ServerPingReply {
constexpr std::uint32_t kPayloadLength = 4;
constexpr std::size_t kTime = 33; // unsigned 32-bit
} // namespace ServerPingReply

// MSG_SET_DEBUG_LEVEL: a level byte, then 32 bytes of NUL-padded text with
// no terminating NUL when the text fills them.
namespace SetDebugLevel {
constexpr std::uint32_t kPayloadLength = 33;
constexpr std::size_t kLevel = 33;
constexpr std::size_t kText = 34;
constexpr std::size_t kTextWidth = 32;
} // namespace SetDebugLevel

// MSG_SET_DEVICE_NICKNAME: the device is named in the payload, so the
// header's deviceAddress stays 0. Texts are NUL-padded within their
// fields and always leave room for one NUL.
namespace SetDeviceNickname {
constexpr std::uint32_t kPayloadLength = 200;
constexpr std::size_t kIdVendor = 33;
constexpr std::size_t kIdProduct = 35;
constexpr std::size_t kAddress = 37; // unsigned 32-bit
constexpr std::size_t kNickname = 41;
constexpr std::size_t kNicknameWidth = 64;
constexpr std::size_t kSerial = 105; // all zero for a device without one
constexpr std::size_t kSerialWidth = 128;
} // namespace SetDeviceNickname

// MSG_IGNORE_DEVICE: the serial field is all zero unless the rule is
// qualified by it.
namespace IgnoreDevice {
constexpr std::uint32_t kPayloadLength = 133;
constexpr std::size_t kIdVendor = 33;
constexpr std::size_t kIdProduct = 35;
constexpr std::size_t kQualifyBySerial = 37; // 1 or 0
constexpr std::size_t kSerial = 38;
constexpr std::size_t kSerialWidth = 128;
} // namespace IgnoreDevice

// MSG_USE_DEVICE_WITH_PASSWORD: the password's digest as hexadecimal
// digits, then the user name to the end of the message; neither is
// NUL-terminated.
namespace UseDeviceWithPassword {
constexpr std::size_t kDigest = 33;
constexpr std::size_t kDigestLength = 32;
constexpr std::size_t kUserName = 65;
} // namespace UseDeviceWithPassword

// MSG_PORT_POWER_CONTROL.
namespace PortPowerControl {
constexpr std::uint32_t kPayloadLength = 4;
constexpr std::size_t kSwitch = 33; // unsigned 32-bit
} // namespace PortPowerControl

// MSG_TOGGLE_SKYLANE: 1 on, 0 off.
namespace ToggleSkylane {
constexpr std::uint32_t kPayloadLength = 1;
constexpr std::size_t kOn = 33;
} // namespace ToggleSkylane

// MSG_SEND_TO_GADGET as the client sends it; the server's has no payload.
namespace SendToGadget {
constexpr std::uint32_t kPayloadLength = 2;
constexpr std::size_t kTargetConnectionId = 33; // unsigned 16-bit
} // namespace SendToGadget

// MSG_DISPLAY_MESSAGE: 32 bytes the client does not read, then the text.
namespace DisplayMessage {
constexpr std::size_t kText = 65; // NUL-terminated
}

// MSG_DISPLAY_COALESCABLE_MESSAGE, MSG_LIST_REVERSE_CLIENTS_ACK and
// MSG_LIST_IGNORED_DEVICES_ACK: a NUL-terminated text.
namespace TextReply {
constexpr std::size_t kText = 33;
}

// MSG_DEVICE_IN_USE_TIME.
namespace DeviceInUseTime {
constexpr std::size_t kSeconds = 33; // signed 64-bit
}

// MSG_DEVICE_LAST_ACCESSED.
namespace DeviceLastAccessed {
constexpr std::size_t kSeconds = 33; // signed 32-bit
}

// MSG_AVAILABLE_GADGETS: a count, then that many fixed-size records.
namespace AvailableGadgets {
constexpr std::size_t kCount = 33; // signed 32-bit
constexpr std::size_t kRecords = 37;
constexpr std::size_t kRecordSize = 130;
} // namespace AvailableGadgets

// MSG_ISO_TRANSFER_ACK and MSG_ISO_TRANSFER_ACK_V1: a block header, then
// the packet descriptors and the data.
namespace IsoTransferAck {
constexpr std::size_t kBlockHeader = 33;
constexpr std::size_t kBlockHeaderSize = 12;
} // namespace IsoTransferAck

// The driver's requests to the server for the device on a virtual port, and
// what it reads of their replies.
namespace CtrlTransfer {
constexpr std::uint32_t kBasePayloadLength = 16; // reserved 8 bytes and the setup packet
constexpr std::size_t kSetup = 41; // bmRequestType, bRequest, wValue, wIndex, wLength
constexpr std::size_t kData = 49; // OUT data, wLength bytes
} // namespace CtrlTransfer

namespace BulkIntTransfer {
constexpr std::uint32_t kBasePayloadLength = 13;
constexpr std::size_t kEndpoint = 33; // unsigned 32-bit
constexpr std::size_t kKind = 38; // unsigned 32-bit: stream id, or 3 bulk / 1 interrupt
constexpr std::size_t kLength = 42; // unsigned 32-bit
constexpr std::size_t kData = 46; // OUT data
constexpr std::uint32_t kKindBulk = 3;
constexpr std::uint32_t kKindInterrupt = 1;
} // namespace BulkIntTransfer

// MSG_BULK_INT_TRANSFER_ACK, also the reply to a stream transfer.
namespace BulkIntTransferAck {
constexpr std::size_t kResult = 33; // signed 32-bit: the length when 0 or more, else the status
constexpr std::size_t kData = 37;
} // namespace BulkIntTransferAck

namespace EndpointReset {
constexpr std::uint32_t kPayloadLength = 4;
constexpr std::size_t kEndpoint = 33; // unsigned 32-bit
} // namespace EndpointReset

// MSG_SET_DEVICE_ADDRESS, the driver's own notice of the address the system
// gave a device.
namespace SetDeviceAddress {
constexpr std::uint32_t kPayloadLength = 4;
constexpr std::size_t kAddress = 33; // signed 32-bit
} // namespace SetDeviceAddress

// MSG_DEVICE_EVENT: one device's record as its server keeps it. Texts are
// NUL-terminated within their widths.
namespace DeviceEvent {
constexpr std::size_t kIdVendor = 33;
constexpr std::size_t kIdProduct = 35;
constexpr std::size_t kVendor = 37;
constexpr std::size_t kProduct = 101;
constexpr std::size_t kAddress = 165;
constexpr std::size_t kState = 169;
constexpr std::size_t kBoundConnectionUuid = 170;
constexpr std::size_t kBoundConnectionIp = 186;
constexpr std::size_t kNickname = 190;
constexpr std::size_t kNumConfigurations = 254;
constexpr std::size_t kNumInterfaces = 255;
constexpr std::size_t kInterfaceClass = 256;
constexpr std::size_t kInterfaceSubClass = 257;
constexpr std::size_t kInterfaceProtocol = 258;
constexpr std::size_t kClientId = 259;
constexpr std::size_t kBoundConnectionIp6 = 323;
constexpr std::size_t kDeviceSerial = 339;
constexpr std::size_t kBoundClientHostname = 467;
constexpr std::size_t kHideClientInfo = 531;
constexpr std::size_t kParentHubPort = 532;
constexpr std::size_t kParentHubAddress = 533;
constexpr std::size_t kParentHubContainerId = 537;
constexpr std::size_t kParentHubContainerIdPrefix = 553;
constexpr std::size_t kContainerId = 554;
constexpr std::size_t kContainerIdPrefix = 570;
constexpr std::size_t kNumPorts = 571;

constexpr std::size_t kTextWidth = 64;
constexpr std::size_t kSerialWidth = 128;

// The payloadLength from which each later field is read: servers of
// different ages send the record cut after different fields.
constexpr std::uint32_t kBaseLength = 226;
constexpr std::uint32_t kClientIdLength = 290;
constexpr std::uint32_t kIp6Length = 306;
constexpr std::uint32_t kSerialLength = 434;
constexpr std::uint32_t kHostnameLength = 498;
constexpr std::uint32_t kHideClientInfoLength = 499;
constexpr std::uint32_t kHubLength = 539;
} // namespace DeviceEvent

// MSG_SERVER_CONFIG_CHANGED: the server's name and serial, then its
// rendezvous settings when the payload reaches them.
namespace ConfigChanged {
constexpr std::size_t kServerName = 33;
constexpr std::size_t kServerNameWidth = 128;
constexpr std::size_t kServerSerial = 161;
constexpr std::size_t kServerSerialWidth = 37;
constexpr std::size_t kSkylaneAvailable = 202;
constexpr std::size_t kSkylaneEnabled = 203;
constexpr std::size_t kSkylaneId = 204;
constexpr std::size_t kSkylanePin = 220;
constexpr std::size_t kSkylaneAuthorized = 224;

constexpr std::uint32_t kBaseLength = 165; // the name and the serial
constexpr std::uint32_t kSkylaneLength = 187;
constexpr std::uint32_t kSkylanePinLength = 192;
} // namespace ConfigChanged

// The payload length at which a field ends.
[[nodiscard]] constexpr std::uint32_t endOf(std::size_t offset, std::size_t width)
{
    return static_cast<std::uint32_t>(offset + width - kPayload);
}

// Each threshold covers the fields read from it, so a record that passes
// the length test is never read past its end.
static_assert(endOf(DeviceEvent::kInterfaceProtocol, 1) == DeviceEvent::kBaseLength);
static_assert(endOf(DeviceEvent::kClientId, DeviceEvent::kTextWidth) <= DeviceEvent::kClientIdLength);
static_assert(endOf(DeviceEvent::kBoundConnectionIp6, 16) <= DeviceEvent::kIp6Length);
static_assert(endOf(DeviceEvent::kDeviceSerial, DeviceEvent::kSerialWidth) <= DeviceEvent::kSerialLength);
static_assert(
    endOf(DeviceEvent::kBoundClientHostname, DeviceEvent::kTextWidth) <= DeviceEvent::kHostnameLength);
static_assert(endOf(DeviceEvent::kHideClientInfo, 1) <= DeviceEvent::kHideClientInfoLength);
static_assert(endOf(DeviceEvent::kNumPorts, 1) <= DeviceEvent::kHubLength);
static_assert(endOf(ConfigChanged::kServerSerial, ConfigChanged::kServerSerialWidth)
    == ConfigChanged::kBaseLength);
static_assert(endOf(ConfigChanged::kSkylaneId, 16) <= ConfigChanged::kSkylaneLength);
static_assert(endOf(ConfigChanged::kSkylaneAuthorized, 1) <= ConfigChanged::kSkylanePinLength);

} // namespace MessageLayout
