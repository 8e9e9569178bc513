/*
 * Feeds hand-built isochronous completions to IsoTransferRelayout::apply, which takes packet data
 * lying back to back and moves each packet to the start of a slot as long as its buffer.
 * completion() builds the input and can also make it contradict itself. Good input must come back
 * with the V1 type and its data in the slots, and an error status must leave the payload as it
 * was. Sizes that don't add up, or too many descriptors, must give a null result and one logged
 * error.
 */
#include "IsoTransferRelayout.h"

#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "FramePrefix.h"
#include "LogCapture.h"
#include "Message.h"
#include "MessageType.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// bufferLength is the size of the packet's slot after the re-laying, actualLength the number of
// data bytes the incoming message holds for it. Nothing here keeps the second below the first,
// which one of the dropped rows relies on.
struct Packet {
    std::uint32_t bufferLength;
    std::uint32_t actualLength;
};

// A completion as the server sends it: block header, descriptors, then
// the packets' data back to back. Packet k's bytes are all k + 1, so a
// slot shows whose data it holds.
std::unique_ptr<Message> completion(const std::vector<Packet>& packets, std::int32_t dataLength,
    std::uint32_t extraPayload = 0)
{
    std::uint32_t packed = 0;
    for (const Packet& packet : packets)
        packed += packet.actualLength;
    // The block header and each descriptor take 12 bytes. Packets {8,3}, {8,8} and {10,2} give 12
    // + 36 + 13 = 61.
    const auto payloadLength = static_cast<std::uint32_t>(12 + 12 * packets.size() + packed + extraPayload);
    auto message = Message::create(MSG_ISO_TRANSFER_ACK, payloadLength);
    message->setDeviceAddress(7);
    // Written as given, even when it disagrees with the packets or is a negative status.
    EXPECT_TRUE(message->write<std::int32_t>(33, dataLength));
    EXPECT_TRUE(message->write<std::uint64_t>(37, 0x1122334455667788ULL));
    // The payload starts at 33 and its block header is 12 bytes long, so the descriptors start at
    // 45.
    std::size_t at = 45;
    for (const Packet& packet : packets) {
        EXPECT_TRUE(message->write<std::uint32_t>(at, packet.bufferLength));
        EXPECT_TRUE(message->write<std::uint32_t>(at + 4, packet.actualLength));
        EXPECT_TRUE(message->write<std::uint32_t>(at + 8, 0xCAFE));
        at += 12;
    }
    auto bytes = message->bytes();
    // After the descriptors, "at" stands on the first data byte and simply runs on. Bytes asked
    // for with extraPayload come after the data and are not written here.
    for (std::size_t k = 0; k < packets.size(); ++k)
        for (std::uint32_t i = 0; i < packets[k].actualLength; ++i)
            bytes[at++] = static_cast<std::uint8_t>(k + 1);
    return message;
}

// The buffer of a single packet whose slot makes the re-laid completion
// exactly as long as the framing lets a message be.
constexpr std::uint32_t kLargestSlot = FramePrefix::kMaxMessageSize - 33 - 12 - 12;

// The data length that agrees with the packets, for rows that must be accepted.
std::int32_t sumOfActual(const std::vector<Packet>& packets)
{
    std::int32_t sum = 0;
    for (const Packet& packet : packets)
        sum += static_cast<std::int32_t>(packet.actualLength);
    return sum;
}

TEST(IsoTransferRelayoutTest, packetsMoveToTheStartOfTheirSlots)
{
    const struct {
        const char* name;
        std::vector<Packet> packets;
    } rows[] = {
        { .name = "one packet stays in place", .packets = { { 16, 5 } } },
        { .name = "three packets", .packets = { { 8, 3 }, { 8, 8 }, { 10, 2 } } },
        { .name = "an empty packet between two", .packets = { { 4, 4 }, { 6, 0 }, { 5, 1 } } },
        { .name = "full buffers need no growth", .packets = { { 3, 3 }, { 2, 2 } } },
        { .name = "no packets", .packets = {} },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto relaid = IsoTransferRelayout::apply(completion(row.packets, sumOfActual(row.packets)), 1);
        ASSERT_TRUE(relaid);
        EXPECT_EQ(relaid->type(), MSG_ISO_TRANSFER_ACK_V1);
        EXPECT_EQ(relaid->deviceAddress(), 7U);
        EXPECT_EQ(relaid->read<std::uint64_t>(37), 0x1122334455667788ULL) << "carried unchanged";
        std::uint32_t buffers = 0;
        for (const Packet& packet : row.packets)
            buffers += packet.bufferLength;
        // The message grows from packed data to whole buffers: for the three packets from 61 bytes
        // of payload to 12 + 36 + 26 = 74.
        ASSERT_EQ(relaid->payloadLength(), 12 + 12 * row.packets.size() + buffers);
        const auto bytes = relaid->bytes();
        // For the three packets the data came in at 81, 84 and 92 and must now lie at 81, 89 and
        // 97. Only the first actualLength bytes of a slot are compared, not the rest of it.
        std::size_t slot = 45 + 12 * row.packets.size();
        for (std::size_t k = 0; k < row.packets.size(); ++k) {
            EXPECT_EQ(relaid->read<std::uint32_t>(45 + 12 * k + 8), 0xCAFEU);
            for (std::uint32_t i = 0; i < row.packets[k].actualLength; ++i)
                EXPECT_EQ(bytes[slot + i], k + 1) << "packet " << k << " byte " << i;
            slot += row.packets[k].bufferLength;
        }
    }
}

TEST(IsoTransferRelayoutTest, errorStatusOnlyChangesTheType)
{
    // The payload is 24 bytes, while a slot of 8 would make it 32, so equal bytes prove that no
    // slots were laid out. The copy is taken first because apply consumes the message.
    auto original = completion({ { 8, 0 } }, -71);
    const Bytes before(original->payload().begin(), original->payload().end());
    auto relaid = IsoTransferRelayout::apply(std::move(original), 1);
    ASSERT_TRUE(relaid);
    EXPECT_EQ(relaid->type(), MSG_ISO_TRANSFER_ACK_V1);
    EXPECT_EQ(Bytes(relaid->payload().begin(), relaid->payload().end()), before);
}

TEST(IsoTransferRelayoutTest, completionWhoseSizesDoNotAddUpIsDropped)
{
    // Made by hand, since completion() writes at least the 12 bytes of the block header.
    auto shortHeader = Message::create(MSG_ISO_TRANSFER_ACK, 8);
    struct Row {
        const char* name;
        std::unique_ptr<Message> message;
    };
    // Extra payload keeps a row to its one fault: a data length of 5 over 3 actual bytes gets 2
    // more, so the payload does hold 5. The two huge buffers would wrap in 32 bits: 36 + 2 *
    // 0xFFFFFFF0 comes out as 4, which looks small enough.
    Row rows[] = {
        { .name = "shorter than its block header", .message = std::move(shortHeader) },
        { .name = "actual length above its buffer", .message = completion({ { 2, 3 } }, 3) },
        { .name = "data length above the actual lengths", .message = completion({ { 8, 3 } }, 5, 2) },
        { .name = "data length beyond the payload", .message = completion({ { 8, 3 } }, 1000) },
        { .name = "actual lengths above the data length", .message = completion({ { 8, 3 }, { 8, 4 } }, 3, 4) },
        { .name = "buffer lengths beyond the largest message",
            .message = completion({ { 0xFFFFFFF0U, 1 }, { 0xFFFFFFF0U, 1 } }, 2) },
        { .name = "slots one byte beyond the largest framed message",
            .message = completion({ { kLargestSlot + 1, 1 } }, 1) },
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh capture for each row, so the single error counted below belongs to that row.
        LogCapture log;
        EXPECT_EQ(IsoTransferRelayout::apply(std::move(row.message), 1), nullptr);
        EXPECT_EQ(log.messages(wxLOG_Error).size(), 1U);
    }
}

TEST(IsoTransferRelayoutTest, slotsFillingTheLargestFramedMessageAreReLaid)
{
    // The incoming message has only 33 + 12 + 12 + 1 = 58 bytes; it is the result that reaches the
    // maximum. One byte more in the slot is dropped in the test above.
    auto relaid = IsoTransferRelayout::apply(completion({ { kLargestSlot, 1 } }, 1), 1);
    ASSERT_TRUE(relaid);
    EXPECT_EQ(relaid->size(), FramePrefix::kMaxMessageSize);
}

TEST(IsoTransferRelayoutTest, moreDescriptorsThanOneRequestCarriesAreDropped)
{
    LogCapture log;
    // Empty packets with a data length of 0 add up, which leaves their number, one above the
    // maximum, as the reason for the drop.
    const std::vector<Packet> packets(IsoTransferRelayout::kMaxPackets + 1, Packet { 0, 0 });
    EXPECT_EQ(IsoTransferRelayout::apply(completion(packets, 0), 1), nullptr);
    EXPECT_EQ(log.messages(wxLOG_Error).size(), 1U);
}

} // namespace
