/*
 * Pins down the memory and wire layout of Message: a 33-byte header followed directly by the
 * payload, with little-endian fields. The tests create messages, set fields through the accessors
 * and compare raw bytes at fixed offsets, and also cover refused accesses, refused sizes and the
 * table of type names. Offsets given to read() and write() count from the start of the message,
 * not of the payload.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Message.h"
#include "MessageLayout.h"
#include "MessageType.h"

namespace {

TEST(MessageTest, aNewMessageIsItsHeaderAndPayloadZeroFilledInOneBlock)
{
    const auto message = Message::create(MSG_CUSTOM_COMMAND, 100);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->size(), 133u);
    EXPECT_EQ(message->bytes().size(), 133u);
    EXPECT_EQ(message->payload().size(), 100u);
    EXPECT_EQ(message->payload().data(), message->bytes().data() + 33) << "the payload follows the header directly";
    EXPECT_EQ(message->type(), MSG_CUSTOM_COMMAND);
    EXPECT_EQ(message->payloadLength(), 100u);
    EXPECT_EQ(message->requestTag(), 0u);
    EXPECT_EQ(message->deviceAddress(), 0u);
    // Byte 0 holds the type and bytes 29 to 32 the length 100, so these are left out; the rest
    // must be zero.
    for (std::size_t i = 1; i < message->size(); ++i) {
        if (i >= 29 && i < 33)
            continue; // payloadLength
        ASSERT_EQ(message->bytes()[i], 0) << "byte " << i;
    }
}

TEST(MessageTest, aBareHeaderIsThirtyThreeBytes)
{
    const auto message = Message::create(MSG_PING, 0);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->size(), 33u);
    EXPECT_TRUE(message->payload().empty());
}

TEST(MessageTest, headerFieldsAreLittleEndianAtTheirOffsets)
{
    const auto message = Message::create(MSG_BIND_ACK, 0x0102);
    ASSERT_TRUE(message);
    // Each byte has a different value, so a swapped or shifted byte cannot go unnoticed.
    message->setRequestTag(0x0102030405060708u);
    message->setDeviceAddress(0xA1B2C3D4u);

    const std::vector<std::uint8_t> header(message->bytes().begin(), message->bytes().begin() + 33);
    // The first byte is the number of MSG_BIND_ACK. The header adds up as 1 + 16 + 8 + 4 + 4 = 33
    // bytes.
    const std::vector<std::uint8_t> expected { 39, //
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // reserved
        0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, // requestTag
        0xD4, 0xC3, 0xB2, 0xA1, // deviceAddress
        0x02, 0x01, 0x00, 0x00 }; // payloadLength
    EXPECT_EQ(header, expected);
    EXPECT_EQ(message->requestTag(), 0x0102030405060708u);
    EXPECT_EQ(message->deviceAddress(), 0xA1B2C3D4u);
}

TEST(MessageTest, fieldAccessNeverReachesPastTheMessage)
{
    struct Row {
        std::string name;
        std::uint32_t payloadLength = 0;
        std::size_t offset = 0;
        bool fits = false;
    };
    // A 16-byte payload makes a message of 33 + 16 = 49 bytes. Four bytes at offset 45 end exactly
    // at 49 and fit; at 46 they would end at 50. For SIZE_MAX - 1, adding 4 wraps round to 2, so a
    // check that simply compares offset plus size with the message size would let it through.
    const std::vector<Row> rows {
        { .name = "a status in a 4-byte payload", .payloadLength = 4, .offset = 33, .fits = true },
        { .name = "a status in a 3-byte payload", .payloadLength = 3, .offset = 33, .fits = false },
        { .name = "a status of a bare header", .payloadLength = 0, .offset = 33, .fits = false },
        { .name = "the last four bytes", .payloadLength = 16, .offset = 45, .fits = true },
        { .name = "one byte further", .payloadLength = 16, .offset = 46, .fits = false },
        { .name = "an offset past the end", .payloadLength = 16, .offset = 1000, .fits = false },
        { .name = "an offset that would wrap", .payloadLength = 16, .offset = SIZE_MAX - 1, .fits = false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto message = Message::create(MSG_UNBIND_ACK, row.payloadLength);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->write<std::int32_t>(row.offset, -5), row.fits);
        const auto value = message->read<std::int32_t>(row.offset);
        EXPECT_EQ(value.has_value(), row.fits);
        if (row.fits) {
            EXPECT_EQ(*value, -5);
            continue;
        }
        // Starts behind the header, whose type and length are not zero. For a bare header there is
        // nothing to check and the loop does not run.
        for (std::size_t i = 33; i < message->size(); ++i)
            ASSERT_EQ(message->bytes()[i], 0) << "a refused write changed byte " << i;
    }
}

TEST(MessageTest, payloadFieldsUseTheLayoutOffsets)
{
    const auto message = Message::create(MSG_CTRL_TRANSFER_ACK, 16 + 4);
    ASSERT_TRUE(message);
    ASSERT_TRUE(message->write<std::int32_t>(MessageLayout::CtrlTransferAck::kStatus, -32));
    ASSERT_TRUE(message->write<std::uint32_t>(MessageLayout::CtrlTransferAck::kActualLength, 4));
    // -32 is 0xFFFFFFE0, so its lowest byte E0 comes first at offset 41 and its highest, FF, at
    // 44. The actual length follows at 45.
    EXPECT_EQ(message->bytes()[41], 0xE0);
    EXPECT_EQ(message->bytes()[44], 0xFF);
    EXPECT_EQ(message->bytes()[45], 4);
    EXPECT_EQ(message->read<std::int32_t>(41), -32);
}

TEST(MessageTest, aPayloadTooLongForThirtyTwoBitFramesIsRefused)
{
    // One byte above the limit, then the largest value the parameter can hold: creation must give
    // an empty result, not a message of a wrapped size.
    EXPECT_FALSE(Message::create(MSG_REMOTE_EXEC, Message::kMaxPayloadLength + 1));
    EXPECT_FALSE(Message::create(MSG_REMOTE_EXEC, UINT32_MAX));
}

TEST(MessageTest, everyNumberOfTheCatalogueHasItsName)
{
    struct Row {
        int type;
        // nullptr where messageTypeName() must know no name.
        const char* name;
    };
    // Besides the first and last number, the rows try gaps inside the range and values on both
    // sides of it, which must give nullptr and not reach outside a table.
    const std::vector<Row> rows {
        { 0, "MSG_HELLO" },
        { 1, "MSG_HELLO_ACK" },
        { 25, "MSG_USE_DEVICE" },
        { 39, "MSG_BIND_ACK" },
        { 59, "MSG_ASYNC_CTRL_TRANSFER" },
        { 76, "MSG_ISO_TRANSFER_ACK" },
        { 77, "MSG_ISO_TRANSFER_V2" },
        { 91, "MSG_SEND_TO_GADGET" },
        // numbers the client does not use
        { 2, nullptr },
        { 52, nullptr },
        { 68, nullptr },
        { 92, nullptr },
        { 255, nullptr },
        { -1, nullptr },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        const char* name = messageTypeName(row.type);
        // A missing name is compared as a pointer, a present one by its characters.
        if (!row.name)
            EXPECT_EQ(name, nullptr);
        else
            EXPECT_STREQ(name, row.name);
    }
}

} // namespace
