/*
 * Checks what a client driver does with a message given to handleDriverRxMsg: pass it to its
 * connection, perhaps under another type, drop it, log a missing handler or answer it locally. A
 * table of rows drives one parameterised test, and each run builds its own fake services, driver
 * and log capture, so rows share no state. The other tests cover what a row cannot express, such
 * as the bytes of a local answer or the trace lines. Sent messages are read from the fake
 * services, queued ones from the driver.
 */
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ClientDriver.h"
#include "FakeDriverServices.h"
#include "LogCapture.h"
#include "Message.h"
#include "MessageType.h"
#include "TableClientDriver.h"

namespace {

constexpr std::uint16_t kLiveConnection = 4;
// Not added to the fake services, so both their version lookup and their send return false for it.
constexpr std::uint16_t kGoneConnection = 9;
constexpr std::uint32_t kDevice = 7;

enum class Outcome {
    Forwarded, // sent to the connection, maybe renumbered
    FreedSilently, // nothing sent, nothing logged
    Warned, // nothing sent, the missing handler logged
};

struct TableCase {
    const char* name;
    std::uint8_t type;
    FakeDriverServices::Version version { 5, 0, 0 };
    std::uint16_t connectionId = kLiveConnection;
    Outcome outcome = Outcome::Forwarded;
    // Zero can stand for "unchanged" because the one row of type 0 expects a warning and so does
    // not read this field.
    std::uint8_t sentType = 0; // 0: the type itself
};

std::unique_ptr<Message> messageOf(std::uint8_t type, std::uint32_t payloadLength = 4)
{
    auto message = Message::create(static_cast<MessageType>(type), payloadLength);
    message->setDeviceAddress(kDevice);
    message->setRequestTag(0x55);
    return message;
}

class ClientDriverTableTest : public ::testing::TestWithParam<TableCase> { };

TEST_P(ClientDriverTableTest, passesEachTypeAsItsRowSays)
{
    const TableCase& row = GetParam();
    FakeDriverServices services;
    services.addConnection(kLiveConnection, row.version);
    TableClientDriver driver(&services);
    LogCapture log;

    driver.handleDriverRxMsg(messageOf(row.type), row.connectionId);

    auto sent = services.takeSent();
    const bool warned
        = log.contains(wxString::Format("ClientDriver no handler function for msg %d", row.type));
    switch (row.outcome) {
    case Outcome::Forwarded:
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].first, kLiveConnection);
        EXPECT_EQ(sent[0].second->type(), row.sentType ? row.sentType : row.type);
        EXPECT_EQ(sent[0].second->deviceAddress(), kDevice);
        EXPECT_EQ(sent[0].second->requestTag(), 0x55u);
        EXPECT_FALSE(warned);
        break;
    case Outcome::FreedSilently:
        EXPECT_TRUE(sent.empty());
        EXPECT_FALSE(warned);
        break;
    case Outcome::Warned:
        EXPECT_TRUE(sent.empty());
        EXPECT_TRUE(warned);
        break;
    }
    EXPECT_EQ(driver.queuedCount(), 0u) << "only the local answer goes back to the driver";
}

std::vector<TableCase> tableCases()
{
    std::vector<TableCase> rows;
    for (const auto& [name, type] : std::vector<std::pair<const char*, std::uint8_t>> { { "bulkInt", 18 },
             { "request20", 20 }, { "portReset", 22 }, { "endpointReset", 26 }, { "request28", 28 },
             { "request30", 30 }, { "request33", 33 }, { "stopUsing", 35 }, { "asyncCtrl", 59 },
             { "request70", 70 }, { "request72", 72 }, { "bulkStream", 74 }, { "ctrlTransfer", 13 } })
        rows.push_back({ .name = name, .type = type });
    // The version rows sit on both sides of each limit. Type 50 stays 50 from 1.8.2 and becomes 26
    // below it; 2.0.0 shows that a higher major wins although its minor and revision are lower.
    // Type 51 becomes 22 below 1.8.8. Type 36 works the other way: it stays 36 up to 3.7.9 and
    // becomes 77 from 3.8.0.
    const std::vector<TableCase> rest {
        { .name = "endpointResetV2For181", .type = 50, .version = { 1, 8, 1 }, .sentType = 26 },
        { .name = "endpointResetV2For182", .type = 50, .version = { 1, 8, 2 } },
        { .name = "endpointResetV2For200", .type = 50, .version = { 2, 0, 0 } },
        { .name = "endpointResetV2For151", .type = 50, .version = { 1, 5, 1 }, .sentType = 26 },
        { .name = "portResetV2For187", .type = 51, .version = { 1, 8, 7 }, .sentType = 22 },
        { .name = "portResetV2For188", .type = 51, .version = { 1, 8, 8 } },
        { .name = "isoFor379", .type = 36, .version = { 3, 7, 9 } },
        { .name = "isoFor380", .type = 36, .version = { 3, 8, 0 }, .sentType = 77 },
        { .name = "isoFor400", .type = 36, .version = { 4, 0, 0 }, .sentType = 77 },
        { .name = "rewriteForGoneConnection",
            .type = 50,
            .connectionId = kGoneConnection,
            .outcome = Outcome::FreedSilently },
        { .name = "forwardForGoneConnection",
            .type = 18,
            .connectionId = kGoneConnection,
            .outcome = Outcome::FreedSilently },
        { .name = "discard", .type = 6, .outcome = Outcome::FreedSilently },
        { .name = "hello", .type = 0, .outcome = Outcome::Warned },
        { .name = "type5", .type = 5, .outcome = Outcome::Warned },
        { .name = "unbindAck", .type = 7, .outcome = Outcome::Warned },
        { .name = "ctrlTransferAck", .type = 14, .outcome = Outcome::Warned },
        { .name = "bulkIntAck", .type = 19, .outcome = Outcome::Warned },
        { .name = "type254", .type = 254, .outcome = Outcome::Warned },
        { .name = "type255OutsideTheTable", .type = 255, .outcome = Outcome::Warned },
    };
    rows.insert(rows.end(), rest.begin(), rest.end());
    return rows;
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Types, ClientDriverTableTest, ::testing::ValuesIn(tableCases()),
    [](const ::testing::TestParamInfo<TableCase>& info) { return std::string(info.param.name); });

// A control request as the controllers build it: 16 payload bytes, the
// setup packet at 41.
std::unique_ptr<Message> controlRequest(const std::vector<std::uint8_t>& setup)
{
    // The payload starts at byte 33, so 16 bytes run to byte 48 and the eight setup bytes at 41
    // fill its second half; a longer setup would run past the end.
    auto message = Message::create(MSG_CTRL_TRANSFER, 16);
    auto bytes = message->bytes();
    // Bytes 5 to 16 get the distinct values 0xA5 to 0xB0, so that the answer can be checked byte
    // by byte for a copied header.
    for (std::size_t i = 5; i < 17; ++i)
        bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
    std::copy(setup.begin(), setup.end(), bytes.begin() + 41);
    message->setRequestTag(0x1122334455667788);
    message->setDeviceAddress(kDevice);
    return message;
}

TEST(ClientDriverLocalAnswerTest, answersTheFunctionSuspendRequestItself)
{
    FakeDriverServices services;
    services.addConnection(kLiveConnection, { 5, 0, 0 });
    TableClientDriver driver(&services);

    // Request 3 is SET_FEATURE, addressed to an interface by the leading 1. The feature number in
    // bytes 2 and 3 is 0, which is function suspend.
    driver.handleDriverRxMsg(
        controlRequest({ 0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00 }), kLiveConnection);

    EXPECT_TRUE(services.takeSent().empty());
    auto queued = driver.takeQueued();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].connectionId, kLiveConnection);
    const Message& answer = *queued[0].message;
    EXPECT_EQ(answer.type(), MSG_CTRL_TRANSFER_ACK);
    EXPECT_EQ(answer.payloadLength(), 16u);
    EXPECT_EQ(answer.requestTag(), 0x1122334455667788u);
    EXPECT_EQ(answer.deviceAddress(), kDevice);
    const auto bytes = answer.bytes();
    for (std::size_t i = 5; i < 17; ++i)
        EXPECT_EQ(bytes[i], 0xA0 + i) << "header byte " << i;
    // The answer repeats the setup packet at the start of its payload, at 33 and not at 41 where
    // the request has it; status and actual length take the last eight bytes.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 33, bytes.begin() + 41),
        (std::vector<std::uint8_t> { 0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00 }));
    EXPECT_EQ(answer.read<std::int32_t>(41), 0) << "status";
    EXPECT_EQ(answer.read<std::uint32_t>(45), 0u) << "actual length";
}

// Differs from the request above only in the feature number, 1 in place of 0, so the local answer
// has to depend on that field and not on the request code alone.
TEST(ClientDriverLocalAnswerTest, forwardsASetFeatureWithAnotherFeature)
{
    FakeDriverServices services;
    services.addConnection(kLiveConnection, { 5, 0, 0 });
    TableClientDriver driver(&services);

    driver.handleDriverRxMsg(
        controlRequest({ 0x01, 0x03, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00 }), kLiveConnection);

    EXPECT_EQ(services.takeSent().size(), 1u);
    EXPECT_EQ(driver.queuedCount(), 0u);
}

TEST(ClientDriverTableOtherTest, recordsTheDriverVersionOfAHubLogin)
{
    // Null services: neither the hub login nor, in the next test, the address message may need
    // them to be handled.
    TableClientDriver driver(nullptr);
    LogCapture log;
    auto login = Message::create(MSG_HUB_LOGIN_ACK, 2);
    // 0x85 is 133 as an unsigned byte and 133 - 256 = -123 as a signed one; the getter returns the
    // first, the log text shows the second.
    login->bytes()[34] = 0x85;
    driver.handleDriverRxMsg(std::move(login), kLiveConnection);
    EXPECT_EQ(driver.driverVersion(), 0x85);
    EXPECT_TRUE(log.contains("Connected to the Quorvane Client Driver (Version -123)"));
}

TEST(ClientDriverTableOtherTest, handsTheDeviceAddressToThePlatformDriver)
{
    TableClientDriver driver(nullptr);
    driver.handleDriverRxMsg(messageOf(MSG_SET_DEVICE_ADDRESS), kLiveConnection);
    ASSERT_EQ(driver.stored.size(), 1u);
    EXPECT_EQ(driver.stored[0]->type(), MSG_SET_DEVICE_ADDRESS);
}

TEST(ClientDriverTraceTest, tracesMessagesBothWaysOnlyWhenAsked)
{
    FakeDriverServices services;
    services.addConnection(kLiveConnection, { 5, 0, 0 });
    TableClientDriver driver(&services);
    LogCapture log;

    driver.handleDriverRxMsg(messageOf(MSG_BULK_INT_TRANSFER), kLiveConnection);
    driver.queueDriverMsg(messageOf(MSG_BULK_INT_TRANSFER_ACK), kLiveConnection);
    static_cast<void>(driver.takeQueued());
    EXPECT_FALSE(log.contains("d->u:"));
    EXPECT_FALSE(log.contains("u->d:"));

    // Switched on with the same driver, so the flag has to be read while messages pass and not
    // once at construction. The log still holds the first half, which is why the absence checks
    // come before this.
    services.trace = true;
    driver.handleDriverRxMsg(messageOf(MSG_BULK_INT_TRANSFER), kLiveConnection);
    driver.queueDriverMsg(messageOf(MSG_BULK_INT_TRANSFER_ACK), kLiveConnection);
    static_cast<void>(driver.takeQueued());
    EXPECT_TRUE(log.contains("d->u:18 07"));
    EXPECT_TRUE(log.contains("u->d:19 07"));
}

} // namespace
