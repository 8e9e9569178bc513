#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HelloAckPayload.h"
#include "Message.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The longest reply a server sends, with every field set to a value that
// differs from the connection's initial one. Offsets from the wire
// description, written out here rather than taken from the client's layout.
Bytes fullReply()
{
    Bytes message(33 + 724, 0);
    message[0] = 1;
    auto put = [&message](std::size_t offset, const std::string& text) {
        std::memcpy(message.data() + offset, text.data(), text.size());
    };
    message[33] = 8;
    put(34, "Lab server");
    put(162, "SER-0042");
    for (std::size_t i = 0; i < 16; ++i)
        message[201 + i] = static_cast<std::uint8_t>(0xA0 + i);
    message[217] = 6;
    message[218] = 4;
    message[219] = 2;
    message[220] = 1;
    put(221, "lab-host");
    put(477, "eth1");
    message[733] = 1;
    message[734] = 2;
    for (std::size_t i = 0; i < 16; ++i)
        message[735 + i] = static_cast<std::uint8_t>(0x10 + i);
    for (std::size_t i = 0; i < 4; ++i)
        message[751 + i] = static_cast<std::uint8_t>(0xC0 + i);
    message[755] = 7;
    message[756] = 1;
    return message;
}

// The first bytes of a reply as a message of exactly that length, whose
// payloadLength says so: a server of an older version.
std::unique_ptr<Message> truncated(const Bytes& full, std::uint32_t payloadLength)
{
    auto message = Message::create(MSG_HELLO_ACK, payloadLength);
    std::copy_n(full.begin() + 33, payloadLength, message->payload().begin());
    return message;
}

// The reply's fields in the order they lie, each group read only when the
// reply reaches its end.
enum Group {
    Version,
    ServerName,
    ServerSerial,
    Uuid,
    ServerMajor,
    ServerMinor,
    ServerRevision,
    RemoteAdmin,
    Hostname,
    InterfaceName,
    Skylane, // available, enabled and the id
    SkylanePin, // the PIN and the authorisation
    Uasp,
    AllGroups
};

struct LengthRow {
    std::uint32_t payloadLength;
    int reached; // how many groups, from the first, the reply holds
};

void PrintTo(const LengthRow& row, std::ostream* out)
{
    *out << "payloadLength " << row.payloadLength;
}

class HelloAckLengthTest : public ::testing::TestWithParam<LengthRow> { };

TEST_P(HelloAckLengthTest, fieldsAreReadOnlyAsFarAsThePayloadLengthReaches)
{
    const LengthRow& row = GetParam();
    const auto reply = HelloAckPayload::read(*truncated(fullReply(), row.payloadLength));
    const auto has = [&row](Group group) { return group < row.reached; };

    EXPECT_EQ(reply.protocolVersion, has(Version) ? 8 : 0);
    ASSERT_EQ(reply.serverName.has_value(), has(ServerName));
    ASSERT_EQ(reply.serverSerial.has_value(), has(ServerSerial));
    ASSERT_EQ(reply.uuid.has_value(), has(Uuid));
    ASSERT_EQ(reply.serverMajor.has_value(), has(ServerMajor));
    ASSERT_EQ(reply.serverMinor.has_value(), has(ServerMinor));
    ASSERT_EQ(reply.serverRevision.has_value(), has(ServerRevision));
    ASSERT_EQ(reply.remoteAdmin.has_value(), has(RemoteAdmin));
    ASSERT_EQ(reply.hostname.has_value(), has(Hostname));
    ASSERT_EQ(reply.interfaceName.has_value(), has(InterfaceName));
    ASSERT_EQ(reply.skylaneAvailable.has_value(), has(Skylane));
    ASSERT_EQ(reply.skylaneEnabled.has_value(), has(Skylane));
    ASSERT_EQ(reply.skylaneId.has_value(), has(Skylane));
    ASSERT_EQ(reply.skylanePin.has_value(), has(SkylanePin));
    ASSERT_EQ(reply.skylaneAuthorized.has_value(), has(SkylanePin));
    ASSERT_EQ(reply.uasp.has_value(), has(Uasp));

    if (has(ServerName)) {
        EXPECT_EQ(*reply.serverName, "Lab server");
    }
    if (has(ServerSerial)) {
        EXPECT_EQ(*reply.serverSerial, "SER-0042");
    }
    if (has(Uuid)) {
        EXPECT_EQ((*reply.uuid)[0], 0xA0);
        EXPECT_EQ((*reply.uuid)[15], 0xAF);
    }
    if (has(ServerRevision)) {
        EXPECT_EQ(*reply.serverMajor, 6);
        EXPECT_EQ(*reply.serverMinor, 4);
        EXPECT_EQ(*reply.serverRevision, 2);
    }
    if (has(RemoteAdmin)) {
        EXPECT_TRUE(*reply.remoteAdmin);
    }
    if (has(Hostname)) {
        EXPECT_EQ(*reply.hostname, "lab-host");
    }
    if (has(InterfaceName)) {
        EXPECT_EQ(*reply.interfaceName, "eth1");
    }
    if (has(Skylane)) {
        EXPECT_TRUE(*reply.skylaneAvailable);
        EXPECT_TRUE(*reply.skylaneEnabled) << "any value but 0 is true";
        EXPECT_EQ((*reply.skylaneId)[15], 0x1F);
    }
    if (has(SkylanePin)) {
        EXPECT_EQ(*reply.skylanePin, (std::array<std::uint8_t, 4> { 0xC0, 0xC1, 0xC2, 0xC3 }));
        EXPECT_EQ(*reply.skylaneAuthorized, 7) << "stored as received";
    }
    if (has(Uasp)) {
        EXPECT_TRUE(*reply.uasp);
    }
}

// From 187 on, each known length and the one just below it. Below 187,
// where older servers never ended, a field is taken when the reply holds
// the whole of it: the Skylane availability at 701 does not count, since
// its group ends at 718.
INSTANTIATE_TEST_SUITE_P(Lengths, HelloAckLengthTest,
    ::testing::Values(LengthRow { 0, 0 }, LengthRow { 1, ServerName }, LengthRow { 128, ServerName },
        LengthRow { 129, ServerSerial }, LengthRow { 166, Uuid }, LengthRow { 184, ServerMajor },
        LengthRow { 186, ServerRevision }, LengthRow { 187, RemoteAdmin }, LengthRow { 188, Hostname },
        LengthRow { 443, Hostname }, LengthRow { 444, InterfaceName }, LengthRow { 699, InterfaceName },
        LengthRow { 700, Skylane }, LengthRow { 717, Skylane }, LengthRow { 718, SkylanePin },
        LengthRow { 722, SkylanePin }, LengthRow { 723, Uasp }, LengthRow { 724, AllGroups }),
    [](const ::testing::TestParamInfo<LengthRow>& info) {
        return "PayloadLength" + std::to_string(info.param.payloadLength);
    });

TEST(HelloAckPayloadTest, aServerNameBeginningWithNulIsNotTaken)
{
    Bytes full = fullReply();
    full[34] = 0;
    EXPECT_FALSE(HelloAckPayload::read(*truncated(full, 724)).serverName);
}

TEST(HelloAckPayloadTest, aTextWithoutNulEndsAtItsFieldAndTakesNothingOfTheNext)
{
    Bytes full = fullReply();
    std::fill_n(full.begin() + 162, 37, std::uint8_t { 'S' }); // the serial fills its field
    std::fill_n(full.begin() + 34, 128, std::uint8_t { 'N' });
    const auto reply = HelloAckPayload::read(*truncated(full, 724));
    EXPECT_EQ(*reply.serverSerial, std::string(37, 'S'));
    EXPECT_EQ(*reply.serverName, std::string(128, 'N'));
}

TEST(HelloAckPayloadTest, onlyTheValueOneGrantsRemoteAdministration)
{
    for (const auto& [byte, granted] : std::vector<std::pair<std::uint8_t, bool>> { { 0, false }, { 1, true },
             { 2, false }, { 0xFF, false } }) {
        SCOPED_TRACE(static_cast<int>(byte));
        Bytes full = fullReply();
        full[220] = byte;
        EXPECT_EQ(*HelloAckPayload::read(*truncated(full, 724)).remoteAdmin, granted);
    }
}

TEST(HelloAckPayloadTest, anotherProtocolVersionIsReportedAsReceived)
{
    Bytes full = fullReply();
    full[33] = 7;
    EXPECT_EQ(HelloAckPayload::read(*truncated(full, 187)).protocolVersion, 7);
}

} // namespace
