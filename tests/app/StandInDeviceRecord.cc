/*
 * Builds a device record as raw payload bytes and converts bytes to and from hexadecimal text.
 * deviceRecord starts from a zero-filled buffer and lets the put helpers copy each field to its
 * place, so whatever is not written stays zero. Offsets count from the message start, so every
 * write subtracts the header length.
 */
#include "StandInDeviceRecord.h"

#include <algorithm>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Offset 35 lands at payload index 2, since the header takes 33. The payload must already reach
// past the last byte, because copying does not grow it.
void put(Bytes& payload, std::size_t offset, const Bytes& bytes)
{
    std::copy(
        bytes.begin(), bytes.end(), payload.begin() + static_cast<std::ptrdiff_t>(offset - Record::kHeader));
}

// No terminator is written; the zeros already there end a text shorter than its field. Vendor, for
// instance, has 64 bytes, from 37 up to product at 101.
void putText(Bytes& payload, std::size_t offset, const std::string& text)
{
    put(payload, offset, Bytes(text.begin(), text.end()));
}

} // namespace

Bytes deviceRecord(const StandInDevice& device)
{
    Bytes payload(Record::kLength, 0);
    putLittleEndian(payload, Record::kIdVendor, device.idVendor, 2);
    putLittleEndian(payload, Record::kIdProduct, device.idProduct, 2);
    putText(payload, Record::kVendor, device.vendor);
    putText(payload, Record::kProduct, device.product);
    putLittleEndian(payload, Record::kAddress, device.address, 4);
    payload[Record::kState - Record::kHeader] = device.state;
    // The 16 bytes count up from the first: 0x40 gives 40 to 4f. Zero leaves them all zero.
    if (device.boundUuidFirst != 0) {
        for (std::size_t i = 0; i < 16; ++i)
            payload[Record::kBoundUuid - Record::kHeader + i]
                = static_cast<std::uint8_t>(device.boundUuidFirst + i);
    }
    put(payload, Record::kBoundIp, device.ip);
    putText(payload, Record::kNickname, device.nickname);
    payload[Record::kNumConfigurations - Record::kHeader] = 1;
    payload[Record::kNumInterfaces - Record::kHeader] = 1;
    payload[Record::kInterfaceClass - Record::kHeader] = device.interfaceClass;
    putText(payload, Record::kClientId, device.clientId);
    put(payload, Record::kBoundIp6, device.ip6);
    putText(payload, Record::kSerial, device.serial);
    putText(payload, Record::kBoundHostname, device.boundHostname);
    payload[Record::kHideClientInfo - Record::kHeader] = device.hideClientInfo ? 1 : 0;
    return payload;
}

std::string hex(const Bytes& bytes)
{
    static const char* const digits = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

Bytes bytesOfHex(const std::string& text)
{
    Bytes bytes;
    // Takes two digits per byte, so "0aff" gives 0x0a and 0xff. A pair that starts with no
    // hexadecimal digit makes std::stoi throw.
    for (std::size_t at = 0; at + 1 < text.size() && text[at] != '\n'; at += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(at, 2), nullptr, 16)));
    return bytes;
}

// With width 2, 0x0781 is stored as 81 07.
void putLittleEndian(Bytes& payload, std::size_t messageOffset, std::uint64_t value, std::size_t width)
{
    for (std::size_t i = 0; i < width; ++i)
        payload[messageOffset - Record::kHeader + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
