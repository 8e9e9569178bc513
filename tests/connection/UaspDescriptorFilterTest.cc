/*
 * Builds control transfer replies in memory and checks which of them the filter picks out, which
 * interface descriptors it rewrites and when it drops a reply. reply() lays out the setup packet,
 * status, actual length and descriptors at fixed offsets, and descriptorsOf() reads the
 * descriptors back after the filter has worked on the message in place. Small descriptor constants
 * are joined into the input and the expected result.
 */
#include "UaspDescriptorFilter.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "Message.h"
#include "MessageType.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kDevice = 42;
// Bytes 2 and 3 form the little-endian value 0x0200: descriptor type 2 (configuration) in the high
// byte, index 0 in the low one.
const Bytes kConfigurationSetup = { 0x80, 6, 0, 2, 0, 0, 0xFF, 0 };

const Bytes kConfiguration = { 9, 2, 32, 0, 1, 1, 0, 0x80, 50 };
// Byte 5 of an interface descriptor is its class and byte 7 its protocol. The filter must find
// class 8 together with protocol 0x62, and turn only the 0x62 into 0x50.
const Bytes kUasInterface = { 9, 4, 0, 1, 4, 8, 6, 0x62, 0 };
const Bytes kUasInterfaceAsBulkOnly = { 9, 4, 0, 1, 4, 8, 6, 0x50, 0 };
const Bytes kBulkOnlyInterface = { 9, 4, 0, 0, 2, 8, 6, 0x50, 0 };
const Bytes kOtherClassUas = { 9, 4, 0, 0, 2, 3, 0, 0x62, 0 };
const Bytes kEndpoint = { 7, 5, 0x81, 2, 0, 2, 0 };

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A control transfer reply as the server sends it. The actual length is
// the descriptors' size unless the row says otherwise.
std::unique_ptr<Message> reply(const Bytes& setup, std::int32_t status, const Bytes& data,
    std::optional<std::int32_t> actual = std::nullopt)
{
    // The 16 bytes are the setup packet (8, from offset 33), the status (4, at 41) and the actual
    // length (4, at 45); the descriptors follow at 49.
    auto message = Message::create(MSG_CTRL_TRANSFER_ACK, static_cast<std::uint32_t>(16 + data.size()));
    message->setDeviceAddress(kDevice);
    auto bytes = message->bytes();
    std::copy(setup.begin(), setup.end(), bytes.begin() + 33);
    EXPECT_TRUE(message->write<std::int32_t>(41, status));
    EXPECT_TRUE(message->write<std::int32_t>(45, actual.value_or(static_cast<std::int32_t>(data.size()))));
    std::copy(data.begin(), data.end(), bytes.begin() + 49);
    return message;
}

Bytes descriptorsOf(const Message& message)
{
    // Reads to the end of the message, not just to the actual length, so that a write past that
    // length shows up too.
    const auto bytes = message.bytes();
    return { bytes.begin() + 49, bytes.end() };
}

TEST(UaspDescriptorFilterTest, onlySuccessfulConfigurationDescriptorRepliesAreFiltered)
{
    // Each row after the first breaks one condition: the status, the descriptor type in setup byte
    // 3, the request type in byte 0 or the request number in byte 1.
    const struct {
        const char* name;
        Bytes setup;
        std::int32_t status;
        bool filtered;
    } rows[] = {
        { .name = "configuration descriptor", .setup = kConfigurationSetup, .status = 0, .filtered = true },
        { .name = "failed request", .setup = kConfigurationSetup, .status = -1, .filtered = false },
        { .name = "device descriptor", .setup = { 0x80, 6, 0, 1, 0, 0, 18, 0 }, .status = 0, .filtered = false },
        { .name = "class request", .setup = { 0xA1, 6, 0, 2, 0, 0, 9, 0 }, .status = 0, .filtered = false },
        { .name = "other request", .setup = { 0x80, 0, 0, 2, 0, 0, 2, 0 }, .status = 0, .filtered = false },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(UaspDescriptorFilter::isConfigurationDescriptorReply(*reply(row.setup, row.status, kConfiguration)),
            row.filtered);
    }
}

TEST(UaspDescriptorFilterTest, uasInterfacesOfMassStorageAnnounceBulkOnly)
{
    const struct {
        const char* name;
        Bytes data;
        // When left out, reply() uses the data's size. With 9 + 7 = 16, the protocol byte at index
        // 16 is the first one outside the length, so it must stay although the message contains
        // it.
        std::optional<std::int32_t> actual = std::nullopt;
        Bytes expected;
        unsigned changed;
    } rows[] = {
        { .name = "one UAS interface",
            .data = join({ kConfiguration, kUasInterface, kEndpoint }),
            .expected = join({ kConfiguration, kUasInterfaceAsBulkOnly, kEndpoint }),
            .changed = 1 },
        { .name = "two alternate settings with UAS",
            .data = join({ kConfiguration, kUasInterface, kEndpoint, kUasInterface }),
            .expected = join({ kConfiguration, kUasInterfaceAsBulkOnly, kEndpoint, kUasInterfaceAsBulkOnly }),
            .changed = 2 },
        { .name = "Bulk-Only already",
            .data = join({ kConfiguration, kBulkOnlyInterface }),
            .expected = join({ kConfiguration, kBulkOnlyInterface }),
            .changed = 0 },
        { .name = "UAS protocol in another class",
            .data = join({ kConfiguration, kOtherClassUas }),
            .expected = join({ kConfiguration, kOtherClassUas }),
            .changed = 0 },
        { .name = "interface whose protocol byte lies at the actual length",
            .data = join({ kConfiguration, kUasInterface }),
            .actual = 9 + 7,
            .expected = join({ kConfiguration, kUasInterface }),
            .changed = 0 },
        { .name = "zero descriptor length ends the walk",
            .data = join({ { 0, 2, 0, 0, 0, 0, 0, 0, 0 }, kUasInterface }),
            .expected = join({ { 0, 2, 0, 0, 0, 0, 0, 0, 0 }, kUasInterface }),
            .changed = 0 },
        { .name = "actual length below two",
            .data = join({ kUasInterface }),
            .actual = 1,
            .expected = join({ kUasInterface }),
            .changed = 0 },
        { .name = "negative actual length",
            .data = join({ kUasInterface }),
            .actual = -4,
            .expected = join({ kUasInterface }),
            .changed = 0 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        auto message = reply(kConfigurationSetup, 0, row.data, row.actual);
        EXPECT_EQ(UaspDescriptorFilter::apply(*message, 1), std::optional<unsigned>(row.changed));
        EXPECT_EQ(descriptorsOf(*message), row.expected);
        // One line is expected per rewritten interface, so two alternate settings log twice. The
        // 42 in the text is kDevice, taken from the message.
        std::size_t lines = 0;
        for (const auto& text : log.texts())
            lines += text == "Skipping UASP for device 42 because server doesnt support it" ? 1 : 0;
        EXPECT_EQ(lines, row.changed);
    }
}

TEST(UaspDescriptorFilterTest, actualLengthBeyondTheBytesReceivedDropsTheReply)
{
    LogCapture log;
    const Bytes data = join({ kConfiguration, kUasInterface });
    // 18 bytes of descriptors with a claimed length of 19. The result must be nullopt, which is
    // distinct from 0, the count for a reply that passes unchanged.
    auto message = reply(kConfigurationSetup, 0, data, static_cast<std::int32_t>(data.size() + 1));
    EXPECT_EQ(UaspDescriptorFilter::apply(*message, 1), std::nullopt);
    EXPECT_EQ(descriptorsOf(*message), data) << "nothing is changed in a reply that is dropped";
    EXPECT_EQ(log.messages(wxLOG_Error).size(), 1U);
}

} // namespace
