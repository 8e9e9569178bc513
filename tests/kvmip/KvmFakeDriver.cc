/*
 * Posts the bound events for a device's serial, video and audio sides, and keeps a separate map of
 * virtual ports. Binding assigns no port; that takes a call to setPort.
 */
#include "KvmFakeDriver.h"

#include "Bus.h"

void KvmFakeDriver::bindSerial(const OsDeviceBoundEventPayload& device) const
{
    Bus::post(BUS_SERIAL_DEVICE_BOUND, device);
}

void KvmFakeDriver::bindVideo(const OsDeviceBoundEventPayload& device) const
{
    Bus::post(BUS_VIDEO_DEVICE_BOUND, device);
}

void KvmFakeDriver::bindAudio(const OsDeviceBoundEventPayload& device) const
{
    Bus::post(BUS_AUDIO_DEVICE_BOUND, device);
}

std::uint64_t KvmFakeDriver::keyOf(std::uint16_t connectionId, std::uint32_t address)
{
    // Widened before the shift, which would overflow a 32-bit int. Connection 1 with address
    // 0x0102 gives 0x100000102, so equal addresses on two connections stay apart.
    return (std::uint64_t { connectionId } << 32) | address;
}

void KvmFakeDriver::setPort(std::uint16_t connectionId, std::uint32_t address, std::uint16_t port)
{
    ports_[keyOf(connectionId, address)] = port;
}

std::uint16_t KvmFakeDriver::devicePort(std::uint16_t connectionId, std::uint32_t address) const
{
    const auto found = ports_.find(keyOf(connectionId, address));
    // A port set to 0 looks the same as none.
    return found == ports_.end() ? 0 : found->second;
}

OsDeviceBoundEventPayload kvmBoundDevice(std::uint16_t connectionId, std::uint32_t address,
    std::uint16_t product, const char* serial, std::uint16_t vendor)
{
    OsDeviceBoundEventPayload device;
    device.connectionId = connectionId;
    device.address = address;
    device.idVendor = vendor;
    device.idProduct = product;
    device.deviceSerial = serial;
    device.serverSerial = "QS-KVM";
    device.comPortName
        = wxString::Format("/dev/kvm-test-%u-%u", unsigned { connectionId }, unsigned { address });
    // The address splits into hub and port: 0x00010203 gives hub 0x00010200, port 3.
    device.parentHubAddress = address & ~0xFFu;
    device.parentHubPort = static_cast<std::uint8_t>(address & 0xFF);
    return device;
}
