#include "IsoTransferRelayout.h"

#include <cstddef> // for std::size_t
#include <cstring> // for std::memmove
#include <vector>

#include <wx/log.h>

#include "FramePrefix.h"
#include "LimitedLog.h"
#include "LogFront.h"
#include "Message.h"
#include "MessageLayout.h"
#include "MessageType.h"

namespace {

namespace L = MessageLayout::IsoTransferAck;

constexpr std::size_t kDescriptorSize = 12;
constexpr std::size_t kDescriptors = L::kBlockHeader + L::kBlockHeaderSize;
constexpr std::uint64_t kMaxRelaidPayloadLength = FramePrefix::kMaxMessageSize - Message::kHeaderSize;

struct Packet {
    std::uint32_t bufferLength;
    std::uint32_t actualLength;
};

std::unique_ptr<Message> dropped(const Message& completion, std::uint16_t connectionId, const char* why)
{
    // The server chooses the address: it is the kind of the line, of which
    // a connection has a bounded number, never the source.
    QV_LOG_LIMITED_ERROR_KIND("connection " + std::to_string(connectionId),
        std::to_string(completion.deviceAddress()),
        "Connection %u dropped the isochronous completion of device %u (payload %u bytes): %s",
        static_cast<unsigned>(connectionId), static_cast<unsigned>(completion.deviceAddress()),
        static_cast<unsigned>(completion.payloadLength()), why);
    return nullptr;
}

} // namespace

std::unique_ptr<Message> IsoTransferRelayout::apply(std::unique_ptr<Message> completion, std::uint16_t connectionId)
{
    const auto dataLength = completion->read<std::int32_t>(L::kBlockHeader);
    if (!dataLength || completion->payloadLength() < L::kBlockHeaderSize)
        return dropped(*completion, connectionId, "no block header");
    if (*dataLength < 0) {
        // An error status: the driver needs only the status.
        completion->setType(MSG_ISO_TRANSFER_ACK_V1);
        return completion;
    }
    const std::uint64_t payloadLength = completion->payloadLength();
    const auto packed = static_cast<std::uint64_t>(*dataLength);
    if (payloadLength < L::kBlockHeaderSize + packed)
        return dropped(*completion, connectionId, "data length beyond the payload");
    const std::uint64_t count = (payloadLength - packed - L::kBlockHeaderSize) / kDescriptorSize;
    if (count > kMaxPackets)
        return dropped(*completion, connectionId, "too many packets");

    std::vector<Packet> packets(count);
    std::uint64_t bufferSum = 0;
    std::uint64_t actualSum = 0;
    for (std::size_t k = 0; k < packets.size(); ++k) {
        const std::size_t at = kDescriptors + k * kDescriptorSize;
        packets[k].bufferLength = completion->read<std::uint32_t>(at).value_or(0);
        packets[k].actualLength = completion->read<std::uint32_t>(at + 4).value_or(0);
        // Each packet's data must fit its slot, and together they must be
        // exactly the data that arrived, or the moves below would read or
        // write outside the message.
        if (packets[k].actualLength > packets[k].bufferLength)
            return dropped(*completion, connectionId, "a packet longer than its buffer");
        bufferSum += packets[k].bufferLength;
        actualSum += packets[k].actualLength;
    }
    if (actualSum != packed)
        return dropped(*completion, connectionId, "packet lengths do not add up to the data length");
    // The buffer lengths are the server's numbers, not bytes that arrived:
    // unchecked, a few bytes of descriptors would make the client allocate
    // gigabytes. No message longer than the framing carries exists
    // anywhere in the client, so neither may the re-laid one.
    const std::uint64_t newPayloadLength = L::kBlockHeaderSize + kDescriptorSize * count + bufferSum;
    if (newPayloadLength > kMaxRelaidPayloadLength)
        return dropped(*completion, connectionId, "slots beyond the largest message");

    // Grow first when the slots need more room; the moves then stay inside.
    const auto oldPayloadLength = static_cast<std::uint32_t>(payloadLength);
    const auto slotsPayloadLength = static_cast<std::uint32_t>(newPayloadLength);
    if (slotsPayloadLength > oldPayloadLength) {
        const std::uint32_t address = completion->deviceAddress();
        completion = Message::resize(std::move(completion), slotsPayloadLength);
        if (!completion) {
            QV_LOG_ERROR("No memory to re-lay the isochronous completion of device %u",
                static_cast<unsigned>(address));
            return nullptr;
        }
    }
    const std::size_t dataStart = kDescriptors + kDescriptorSize * packets.size();
    std::vector<std::uint64_t> from(packets.size());
    std::vector<std::uint64_t> to(packets.size());
    for (std::size_t k = 1; k < packets.size(); ++k) {
        from[k] = from[k - 1] + packets[k - 1].actualLength;
        to[k] = to[k - 1] + packets[k - 1].bufferLength;
    }
    // From the last packet down: a slot starts at or after its packed
    // position, so every source is intact until it has been moved.
    auto bytes = completion->bytes();
    for (std::size_t k = packets.size(); k-- > 1;) {
        std::memmove(bytes.data() + dataStart + to[k], bytes.data() + dataStart + from[k], packets[k].actualLength);
    }
    if (slotsPayloadLength < oldPayloadLength) {
        const std::uint32_t address = completion->deviceAddress();
        completion = Message::resize(std::move(completion), slotsPayloadLength);
        if (!completion) {
            QV_LOG_ERROR("No memory to re-lay the isochronous completion of device %u",
                static_cast<unsigned>(address));
            return nullptr;
        }
    }
    completion->setType(MSG_ISO_TRANSFER_ACK_V1);
    return completion;
}
