// The administration script's server requests, called by scripts through
// the engine: what leaves on the bus, deciphered by the encipherer written
// apart from the client's (Python), and the password they go under.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AdminCipher.h"
#include "Bus.h"
#include "BusSpy.h"
#include "CipherPeer.h"
#include "ConnectionEvent.h"
#include "EncryptedRequest.h"
#include "GuiLoopTest.h"
#include "ScriptEngine.h"
#include "ScriptServerRequests.h"
#include "SecretText.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kConnection = 5;

std::string lengthsOf(std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    std::string out;
    for (const std::uint32_t value : { a, b, c })
        for (int n = 0; n < 4; ++n)
            out += static_cast<char>(value >> (8 * n));
    return out;
}

std::string textOf(const std::vector<std::uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

class ScriptServerRequestsTest : public GuiLoopTest {
protected:
    void SetUp() override
    {
        GuiLoopTest::SetUp();
        requests = std::make_unique<ScriptServerRequests>(password, connection);
        requests->registerRemoteExec(engine);
        requests->registerPasswordEntries(engine);
        spy = std::make_unique<BusSpy>(
            std::initializer_list<BusEventId> { BUS_REMOTE_EXEC, BUS_SET_ADMIN_PASSWORD });
    }

    void TearDown() override
    {
        spy.reset();
        requests.reset();
        GuiLoopTest::TearDown();
    }

    // The requests the script posted, in order, once the bus has them.
    std::vector<EncryptedRequest> posted(std::size_t count)
    {
        EXPECT_TRUE(pumpUntil([&] { return spy->seen().size() >= count; }));
        pumpFor(20ms);
        std::vector<EncryptedRequest> requests;
        for (const BusSpy::Seen& seen : spy->seen())
            requests.push_back(seen.payload.As<EncryptedRequest>());
        return requests;
    }

    std::string error(const std::string& script)
    {
        try {
            engine.evaluate(script);
        } catch (const ScriptError& caught) {
            return caught.description();
        }
        return "no error";
    }

    SecretText password { "admin-pw" };
    std::uint32_t connection = kConnection;
    ScriptEngine engine;
    std::unique_ptr<ScriptServerRequests> requests;
    std::unique_ptr<BusSpy> spy;
};

TEST_F(ScriptServerRequestsTest, remoteExecPostsTheRecordOfItsTextsEnciphered)
{
    struct Row {
        const char* name;
        const char* script;
        std::string clear;
    };
    const Row rows[] = {
        { "a two-byte command alone", "RemoteExec(\"ls\")", lengthsOf(2, 0, 0) + "ls" },
        { "a command and its callback", "RemoteExec(\"uname -a\", \"onReply\")",
            lengthsOf(8, 7, 0) + "uname -a" + "onReply" },
        { "three texts", "RemoteExec(\"df -k\", \"onSpace\", \"/tmp\")",
            lengthsOf(5, 7, 4) + "df -k" + "onSpace" + "/tmp" },
        { "bytes as they stand", "RemoteExec(\"\xC3\xA9\\t\", \"\", \"\xFF\")",
            lengthsOf(3, 0, 1) + "\xC3\xA9\t" + "\xFF" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        spy->clear();
        engine.evaluate(row.script);
        const std::vector<EncryptedRequest> sent = posted(1);
        ASSERT_EQ(sent.size(), 1U);
        EXPECT_EQ(spy->seen()[0].id, BUS_REMOTE_EXEC);
        EXPECT_EQ(sent[0].connectionId, static_cast<std::int32_t>(kConnection));
        EXPECT_EQ(sent[0].length(), static_cast<std::int32_t>(row.clear.size()));
        EXPECT_EQ(textOf(peerDecipher("admin-pw", sent[0].data)), row.clear);
    }
}

TEST_F(ScriptServerRequestsTest, theSameCallTwiceSendsTheSameBytes)
{
    engine.evaluate("RemoteExec(\"reboot\", \"done\", \"now\")\nRemoteExec(\"reboot\", \"done\", \"now\")");
    const std::vector<EncryptedRequest> sent = posted(2);
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(sent[0].data, sent[1].data);
    EXPECT_EQ(textOf(peerDecipher("admin-pw", sent[1].data)), lengthsOf(6, 4, 3) + "rebootdonenow");
}

TEST_F(ScriptServerRequestsTest, aNewPasswordIsSentUnderTheOldOneAndKeysWhatFollows)
{
    EXPECT_EQ(engine.evaluate("GetAdminPassword()").toString(), "admin-pw");
    engine.evaluate("SetAdminPassword(\"s3cret\")\nRemoteExec(GetAdminPassword())");
    const std::vector<EncryptedRequest> sent = posted(2);
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(spy->seen()[0].id, BUS_SET_ADMIN_PASSWORD);
    EXPECT_EQ(sent[0].connectionId, static_cast<std::int32_t>(kConnection));
    // One byte longer than the password, under the old one.
    EXPECT_EQ(sent[0].length(), 7);
    EXPECT_EQ(textOf(peerDecipher("admin-pw", sent[0].data)), std::string("s3cret\0", 7));
    EXPECT_EQ(textOf(peerDecipher("s3cret", sent[1].data)), lengthsOf(6, 0, 0) + "s3cret");
    EXPECT_EQ(password.view(), "s3cret");
}

TEST_F(ScriptServerRequestsTest, anEmptyPasswordIsOneZeroByteAndAKeyOfEightZeroBytes)
{
    engine.evaluate("SetAdminPassword(\"\")\nRemoteExec(\"id\")");
    const std::vector<EncryptedRequest> sent = posted(2);
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(textOf(peerDecipher("admin-pw", sent[0].data)), std::string(1, '\0'));
    EXPECT_EQ(
        textOf(peerCipher(false, std::vector<std::uint8_t>(8, 0), sent[1].data)), lengthsOf(2, 0, 0) + "id");
    EXPECT_EQ(engine.evaluate("GetAdminPassword()").toString(), "");
}

TEST_F(ScriptServerRequestsTest, aZeroByteEndsTheNewPasswordForTheServerAndForUs)
{
    // A zero byte can reach the script only from outside it.
    engine.function("SetAdminPassword")(std::string("ab\0cd", 5));
    engine.evaluate("RemoteExec(\"x\")");
    const std::vector<EncryptedRequest> sent = posted(2);
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(textOf(peerDecipher("admin-pw", sent[0].data)), std::string("ab\0\0\0\0", 6));
    EXPECT_EQ(textOf(peerDecipher("ab", sent[1].data)), lengthsOf(1, 0, 0) + "x");
}

TEST_F(ScriptServerRequestsTest, aPasswordThatGivesNoKeyIsRefusedAndNothingSent)
{
    struct Row {
        const char* name;
        std::string script;
        std::string error;
    };
    const Row rows[] = {
        { "not UTF-8", "SetAdminPassword(\"\xFF\xFE\")",
            "SetAdminPassword: the new password is not UTF-8 text" },
        { "57 characters", "SetAdminPassword(\"" + std::string(57, 'p') + "\")",
            "SetAdminPassword: a password of more than 56 characters gives no key" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(error(row.script), row.error);
    }
    // 56 characters are a key.
    EXPECT_EQ(error("SetAdminPassword(\"" + std::string(56, 'q') + "\")"), "no error");
    pumpFor(20ms);
    EXPECT_EQ(spy->count(BUS_SET_ADMIN_PASSWORD), 1U);
}

TEST_F(ScriptServerRequestsTest, afterTheConnectionClosedNothingIsSentAndThePasswordStays)
{
    // Another connection's end changes nothing.
    ConnectionEvent other;
    other.connectionId = kConnection + 1;
    other.state = ConnectionEvent::kStateClosed;
    Bus::post(BUS_CONNECTION_EVENT, other);
    pumpFor(20ms);
    engine.evaluate("RemoteExec(\"still\")");
    ASSERT_EQ(posted(1).size(), 1U);
    spy->clear();

    ConnectionEvent closed = other;
    closed.connectionId = kConnection;
    Bus::post(BUS_CONNECTION_EVENT, closed);
    pumpFor(20ms);
    EXPECT_EQ(error("SetAdminPassword(\"new\")"),
        "SetAdminPassword: the server's connection has closed; the password stays");
    EXPECT_EQ(error("RemoteExec(\"gone\", \"onReply\")"), "no error");
    pumpFor(50ms);
    EXPECT_TRUE(spy->seen().empty());
    EXPECT_EQ(password.view(), "admin-pw");
}

TEST_F(ScriptServerRequestsTest, aRequestLongerThanAMessageIsRefused)
{
    // One byte more than a message carries, through the engine's handle: a
    // script would need many steps to build it.
    const std::string command(ScriptServerRequests::maxRequestBytes() - 11, 'c');
    EXPECT_THROW(engine.function("RemoteExec")(command), ScriptError);
    pumpFor(20ms);
    EXPECT_TRUE(spy->seen().empty());
}

} // namespace
