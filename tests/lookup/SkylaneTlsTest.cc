/*
 * Connects a secure SkylaneTransport over ENet to a Python TLS server in a child process, and
 * checks the returned texts, framed messages, choice of certificate and password prompts. SetUp
 * prepares a set of certificates and points the CA setting at it. A test then starts the peer,
 * builds the transport with the port the peer printed, and connects on a second thread while the
 * main thread runs the event loop. The server reports its side as text lines that the tests wait
 * for. Each transport belongs to a Connection kept by the fixture, so references to it hold until
 * the test ends.
 */
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <mbedtls/x509.h>
#include <mbedtls/x509_crt.h>

#include "Base58.h"
#include "Bus.h"
#include "ChildProcess.h"
#include "Connection.h"
#include "FakeApplication.h"
#include "LogCapture.h"
#include "Message.h"
#include "PasswordAnswerer.h"
#include "SkylaneChannel.h"
#include "SkylaneTransport.h"
#include "TempDir.h"
#include "TestPki.h"
#include "TlsResult.h"
#include "UdpEndpoint.h"
#include "WxLoopTest.h"

namespace {

using namespace std::chrono_literals;
using TlsResult::libraryText;

constexpr std::array<std::uint8_t, 16> kTlsPeerId { 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x5b, 0x5c, 0x5d, 0x5e, 0x5f, 0x60 };
// How long a connect may take, prompts included, before the test closes the transport to get its
// thread back.
constexpr auto kThreadLimit = 20s;
const char* const kClientCertKey = "/General/SSLClientCert";
const char* const kCaFileKey = "/General/SSLCAFile";

wxString text(const std::filesystem::path& path)
{
    return wxString::FromUTF8(path.string());
}

// Fills the payload with a pattern that depends on position and seed, modulo 256: with seed 2,
// byte 8 is 250 and byte 9 wraps to 25. Since 31 is odd, the pattern repeats only every 256 bytes,
// so shifted or swapped data shows up.
std::unique_ptr<Message> makeDeviceEvent(std::size_t payloadSize, std::uint32_t seed)
{
    auto message = Message::create(MSG_DEVICE_EVENT, static_cast<std::uint32_t>(payloadSize));
    message->setDeviceAddress(seed);
    for (std::size_t i = 0; i < payloadSize; ++i)
        message->payload()[i] = static_cast<std::uint8_t>(i * 31 + seed);
    return message;
}

// Prepares certificates, settings, the server process and transports for the TLS tests. The order
// in a test is startPeer, then settings, then makeTransport, then connectAway.
class SkylaneTlsTest : public WxLoopTest {
protected:
    void SetUp() override
    {
        WxLoopTest::SetUp();
        pki = std::make_unique<TestPki>(dir.path());
        // The default that lets the peer's certificate verify. Tests of a bad CA overwrite it
        // before they connect.
        application.set(kCaFileKey, text(pki->caFile));
    }

    // The OpenSSL server over ENet, listening; false when it did not start.
    bool startPeer(const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> arguments { "/usr/bin/python3", QV_SKYLANE_TLS_PEER_SCRIPT, "--listen", "--cert",
            pki->serverCert.string(), "--key", pki->serverKey.string() };
        // Extra options follow the fixed ones, each as its own argument, so no quoting is needed.
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        // A second call replaces the earlier peer: the new process is created first, then the old
        // object is destroyed.
        peer = std::make_unique<ChildProcess>(arguments);
        const std::string port = peer->waitForLine("PORT ");
        // An empty text means that no port line came. It becomes 0, which the return value turns
        // into failure.
        peerPort = port.empty() ? 0 : static_cast<std::uint16_t>(std::stoi(port));
        return peerPort != 0;
    }

    // A secure transport to the peer inside a connection that is never
    // started: the framing needs its owner, nothing more.
    SkylaneTransport& makeTransport()
    {
        UdpEndpoint socket;
        // Takes peerPort as it stands now, so startPeer must have succeeded before.
        auto owned = std::make_unique<SkylaneTransport>(
            &application, "127.0.0.1", 7575, true, socket.handOver(false, peerPort, kTlsPeerId));
        // The reference is taken before ownership moves into the Connection. Moving the unique_ptr
        // leaves the transport itself where it is.
        SkylaneTransport& transport = *owned;
        connections.push_back(std::make_unique<Connection>(9, "", std::move(owned), nullptr, application));
        return transport;
    }

    // Connects on a thread of its own while the loop runs, as the
    // connection's connect thread does, so that a password question can be
    // answered on this, the main, thread.
    wxString connectAway(SkylaneTransport& transport)
    {
        std::promise<wxString> promise;
        auto result = promise.get_future();
        std::thread connector([&] { promise.set_value(transport.connect()); });
        // Looks at the future without blocking, so the loop keeps handling events, such as a
        // password question, between the checks.
        const bool finished
            = pumpUntil([&] { return result.wait_for(0s) == std::future_status::ready; }, kThreadLimit);
        // After a time-out the transport is closed so that connect can return; otherwise the join
        // below could wait for ever.
        if (!finished)
            transport.close();
        // The thread uses the local promise and the transport by reference, so it must have ended
        // before this function returns.
        connector.join();
        return finished ? result.get() : wxString("<the connect did not finish>");
    }

    // Members are destroyed from the last to the first: connections with their transports go
    // first, then the peer, the application and the certificates, and the directory with the files
    // last.
    TempDir dir;
    std::unique_ptr<TestPki> pki;
    FakeApplication application;
    std::unique_ptr<ChildProcess> peer;
    std::uint16_t peerPort = 0;
    std::vector<std::unique_ptr<Connection>> connections;
};

TEST_F(SkylaneTlsTest, aGoodChainConnectsAndFramedMessagesCrossBothWays)
{
    ASSERT_TRUE(startPeer()) << peer->output();
    SkylaneTransport& transport = makeTransport();
    ASSERT_EQ(connectAway(transport).utf8_string(), "");
    ASSERT_TRUE(peer->waitForOutput("HANDSHAKE OK")) << peer->output();
    EXPECT_FALSE(transport.cipherSuite().empty());

    // The peer echoes: every message comes back whole, in order, also one
    // larger than a record and one larger than many.
    std::vector<std::unique_ptr<Message>> sent;
    // The sizes lie around the 16384 bytes that a TLS record can hold at most. A payload of 70000
    // bytes needs at least 5 records and one of 1 MiB at least 64, while 0 leaves a message
    // without payload.
    for (const std::size_t size : { 0u, 40u, 16384u - 33u, 16384u, 70000u, 1024u * 1024u }) {
        // The seed is the message's position counted from 1, so messages differ in device address
        // and content and a wrong order is noticed.
        sent.push_back(makeDeviceEvent(size, static_cast<std::uint32_t>(sent.size() + 1)));
        // Everything is sent before the first read, so the echoes have to wait and still come out
        // as separate messages.
        ASSERT_TRUE(transport.sendMsg(*sent.back(), false));
    }
    for (const auto& message : sent) {
        SCOPED_TRACE(message->size());
        const std::unique_ptr<Message> back = transport.readMsg();
        ASSERT_TRUE(back);
        // Must hold before the comparison, because std::equal reads as many bytes from the sent
        // message as the returned one has.
        ASSERT_EQ(back->size(), message->size());
        EXPECT_TRUE(std::equal(back->bytes().begin(), back->bytes().end(), message->bytes().begin()));
    }
    EXPECT_EQ(transport.getLastError(0), 0);

    // The server's certificate as one line.
    const std::string details = transport.getPeerCertificateDetails().utf8_string();
    EXPECT_NE(details.find("CN=server"), std::string::npos) << details;
    EXPECT_EQ(details.find_first_of("\t\r\n"), std::string::npos) << details;

    // The close says so in TLS before the channel goes.
    transport.close();
    EXPECT_TRUE(peer->waitForOutput("ENDED CLEANLY")) << peer->output();
    EXPECT_TRUE(peer->waitForOutput("DISCONNECTED")) << peer->output();
    EXPECT_EQ(transport.getPeerCertificateDetails().utf8_string(), details) << "still there until freeSSL";
    transport.freeSSL();
    EXPECT_EQ(transport.getPeerCertificateDetails(), "");
}

// What connect returns for the set-ups that fail; after each the channel
// is gone and the server has seen it go.
struct FailureRow {
    const char* name;
    // The text "<ca>" stands for the path of the CA file, which does not exist yet when the table
    // is built.
    std::vector<std::string> peerArguments {};
    // Set-up of the client's side; the texts may name the pki's files.
    std::function<void(FakeApplication&, const TestPki&)> configure = [](FakeApplication&, const TestPki&) {};
    // A function and not a text, because the messages can contain paths and codes known only once
    // the certificates exist.
    std::function<wxString(const TestPki&)> expected;
    // False for set-ups that fail on the client's own settings or files. The server must then
    // print no HANDSHAKE line at all.
    bool reachesHandshake = true;
};

void PrintTo(const FailureRow& row, std::ostream* out)
{
    *out << row.name;
}

// Adds the table row to the TLS fixture; each row gets its own directory, certificates and server.
class SkylaneTlsFailureTest : public SkylaneTlsTest, public ::testing::WithParamInterface<FailureRow> { };

// Starts the peer, applies the row's settings, and only then builds the transport and connects.
// Every row must end with the exact text, no service thread and a disconnect seen by the server.
TEST_P(SkylaneTlsFailureTest, connectReturnsTheTextAndEndsTheChannel)
{
    const FailureRow& row = GetParam();
    std::vector<std::string> extra = row.peerArguments;
    // Works on a copy, since the row itself is constant.
    for (std::string& argument : extra) {
        if (argument == "<ca>")
            argument = pki->caFile.string();
    }
    ASSERT_TRUE(startPeer(extra)) << peer->output();
    row.configure(application, *pki);
    SkylaneTransport& transport = makeTransport();

    const wxString failure = connectAway(transport);
    EXPECT_EQ(failure.utf8_string(), row.expected(*pki).utf8_string());
    EXPECT_FALSE(transport.serviceThreadRunning());
    EXPECT_TRUE(peer->waitForOutput("DISCONNECTED")) << peer->output();
    if (row.reachesHandshake)
        EXPECT_TRUE(peer->waitForOutput("HANDSHAKE FAILED")) << peer->output();
    else
        EXPECT_EQ(peer->output().find("HANDSHAKE"), std::string::npos) << peer->output();
    // Nothing can be read or written on what is left.
    char byte = 0;
    // Zero or a negative value both mean that no byte was read.
    EXPECT_LE(transport.sslRead(&byte, 1), 0);
}

// The first two rows fail during the handshake, one by the client's verdict and one by the
// server's. The last two fail before it.
INSTANTIATE_TEST_SUITE_P(Rows, SkylaneTlsFailureTest,
    ::testing::Values(
        FailureRow { .name = "serverOfAnotherCa",
            .configure = [](FakeApplication& application,
                             const TestPki& pki) { application.set(kCaFileKey, text(pki.otherCaFile)); },
            .expected =
                [](const TestPki&) {
                    // Mbed TLS error codes are negative. Negating the code and writing the minus
                    // sign in the format prints -0x2700 instead of a long two's complement number.
                    return wxString::Format("Skylane SSL Error -0x%04x during SSL handshake when connecting, %s",
                        -MBEDTLS_ERR_X509_CERT_VERIFY_FAILED, libraryText(MBEDTLS_ERR_X509_CERT_VERIFY_FAILED));
                } },
        FailureRow { .name = "peerRequiresAClientCertificateAndGetsNone",
            .peerArguments = { "--client-ca", "<ca>" },
            .expected =
                [](const TestPki&) {
                    // Here it is the server that refuses, so the client learns of it through a
                    // fatal alert and not from a check of its own.
                    return wxString::Format("Skylane SSL Error -0x%04x during SSL handshake when connecting, %s",
                        -MBEDTLS_ERR_SSL_FATAL_ALERT_MESSAGE, libraryText(MBEDTLS_ERR_SSL_FATAL_ALERT_MESSAGE));
                } },
        FailureRow { .name = "onlyEntriesForSingleServers",
            .configure =
                [](FakeApplication& application, const TestPki& pki) {
                    // Both entries carry a bar and so belong to single servers. The first names a
                    // usable file, yet it must not be taken, and the error repeats the whole
                    // setting.
                    application.set(kClientCertKey, "10.0.0.5:7574|" + text(pki.clientFile) + ",host:1|x");
                },
            .expected =
                [](const TestPki& pki) {
                    return "Invalid SSLClientCert path 10.0.0.5:7574|" + text(pki.clientFile) + ",host:1|x";
                },
            .reachesHandshake = false },
        FailureRow { .name = "unreadableCaFile",
            .configure = [](FakeApplication& application,
                             const TestPki& pki) { application.set(kCaFileKey, text(pki.serverKey)); },
            .expected =
                [](const TestPki& pki) {
                    mbedtls_x509_crt chain;
                    mbedtls_x509_crt_init(&chain);
                    // The expected code is obtained by parsing the same file with the same
                    // library, so the test holds no number of its own. The chain has to be
                    // initialised before the call and freed even though parsing fails.
                    const int code = mbedtls_x509_crt_parse_file(&chain, pki.serverKey.c_str());
                    mbedtls_x509_crt_free(&chain);
                    return wxString::Format("Error -0x%04x loading CA certificate when connecting via Skylane, %s. "
                                            "Double-check the setting USB Servers->Advanced Settings->Certificate "
                                            "Authority File",
                        -code, libraryText(code));
                },
            .reachesHandshake = false }),
    [](const ::testing::TestParamInfo<FailureRow>& info) { return std::string(info.param.name); });

TEST_F(SkylaneTlsTest, aPeerThatRequiresAClientCertificateTakesTheFirstBareEntry)
{
    ASSERT_TRUE(startPeer({ "--client-ca", pki->caFile.string() })) << peer->output();
    LogCapture log;
    // The entry for a single server is skipped and the bare path after it is taken; /later.pem
    // comes too late to count.
    application.set(kClientCertKey, "10.0.0.5:7574|/nowhere.pem," + text(pki->clientFile) + ",/later.pem");
    SkylaneTransport& transport = makeTransport();
    ASSERT_EQ(connectAway(transport).utf8_string(), "");
    // The server names the certificate it received, which proves that the file was sent and not
    // just selected.
    EXPECT_TRUE(peer->waitForOutput("CLIENT client")) << peer->output();
    EXPECT_TRUE(log.contains("Using ClientSSLCert at " + pki->clientFile.string()));
}

// An encrypted key: the answers given to the prompts, how many prompts,
// and what the connect returns.
TEST_F(SkylaneTlsTest, anEncryptedKeyIsAskedForThreeTimesAtMostAndRememberedOnceItOpens)
{
    ASSERT_TRUE(startPeer({ "--client-ca", pki->caFile.string() })) << peer->output();
    const std::string password = TestPki::kPassword;
    // A marker in the table, replaced below, because a wrong password is made for the particular
    // file of its row.
    const std::string wrong = "<wrong>";
    struct Row {
        const char* name;
        // Given to the prompts in order. An empty text counts as a cancelled prompt, and so does a
        // prompt for which no answer is left.
        std::vector<std::string> answers;
        std::size_t asked;
        const char* expected; // %s is the file; empty: connected
    };
    int file = 0;
    // The rows that fail come first. Each of them starts a new peer for its successor, and the
    // peer started above serves the first row.
    for (const Row& row : {
             Row { .name = "wrong three times",
                 .answers = { wrong, wrong, wrong },
                 .asked = 3,
                 .expected = "Error: Password incorrect for client certificate %s" },
             Row { .name = "cancelled three times",
                 .answers = {},
                 .asked = 3,
                 .expected = "Error, password required for certificate %s, but none provided" },
             Row { .name = "cancelled, then right", .answers = { "", password }, .asked = 2, .expected = "" },
         }) {
        SCOPED_TRACE(row.name);
        // A file of its own, so that no row finds another's password cached.
        const std::filesystem::path path = dir / ("skylane-encrypted-" + std::to_string(++file) + ".pem");
        pki->writeEncryptedClientFile(path, password);
        application.set(kClientCertKey, text(path));
        std::vector<std::string> answers = row.answers;
        for (std::size_t i = 0; i < answers.size(); ++i) {
            // Only marked answers are replaced, with the index in the text they are made from:
            // wrong0, wrong1 and wrong2 for the first row.
            if (answers[i] == wrong)
                answers[i] = PasswordAnswerer::recognisedWrongPassword(path, "wrong" + std::to_string(i));
        }
        PasswordAnswerer answerer(answers);
        if (std::string(row.expected).empty()) {
            // The peer serves one connection; the right password connects.
            SkylaneTransport& transport = makeTransport();
            EXPECT_EQ(connectAway(transport).utf8_string(), "");
            // Two prompts here: the cancelled one does not end the attempt, and the right password
            // stops the asking.
            EXPECT_EQ(answerer.asked, row.asked);
            EXPECT_TRUE(peer->waitForOutput("CLIENT client")) << peer->output();
            transport.close();
            // The first peer must have finished with its connection before it is replaced.
            ASSERT_TRUE(peer->waitForOutput("DISCONNECTED")) << peer->output();

            // A second connection with the same file asks nothing.
            ASSERT_TRUE(startPeer({ "--client-ca", pki->caFile.string() })) << peer->output();
            // Has no answers to give, so a prompt would make the connect fail as well as raise the
            // count.
            PasswordAnswerer second;
            SkylaneTransport& again = makeTransport();
            EXPECT_EQ(connectAway(again).utf8_string(), "");
            EXPECT_EQ(second.asked, 0u);
            EXPECT_TRUE(peer->waitForOutput("CLIENT client")) << peer->output();
        } else {
            SkylaneTransport& transport = makeTransport();
            // The row's text serves as the format, with the path in place of %s.
            EXPECT_EQ(connectAway(transport).utf8_string(), wxString::Format(row.expected, text(path)).utf8_string());
            EXPECT_EQ(answerer.asked, row.asked);
            // The failed key ended the channel; the next row needs a peer.
            ASSERT_TRUE(peer->waitForOutput("DISCONNECTED")) << peer->output();
            ASSERT_TRUE(startPeer({ "--client-ca", pki->caFile.string() })) << peer->output();
        }
    }
}

// The server's address has nothing listening when the first connect
// datagram arrives (it is lost), and the server comes up there just
// after: ENet's repetition of the connect reaches it in time.
TEST_F(SkylaneTlsTest, aConnectDatagramThatWasLostIsSentAgain)
{
    // Held in an optional so that the socket can be closed in the middle of the test, while the
    // connect is running.
    std::optional<UdpEndpoint> notYet(std::in_place); // takes the first datagram and answers nothing
    const std::uint16_t serverPort = notYet->port();
    UdpEndpoint socket;
    // Built by hand because makeTransport would use peerPort, and no peer has been started yet.
    auto owned = std::make_unique<SkylaneTransport>(
        &application, "127.0.0.1", 7575, true, socket.handOver(false, serverPort, kTlsPeerId));
    SkylaneTransport& transport = *owned;
    connections.push_back(std::make_unique<Connection>(9, "", std::move(owned), nullptr, application));

    std::promise<wxString> promise;
    auto result = promise.get_future();
    // The thread is started here and not through connectAway, since the server has to be brought
    // up while connect is waiting.
    std::thread connector([&] { promise.set_value(transport.connect()); });
    pollfd arrival { notYet->fd(), POLLIN, 0 };
    // Waits up to five seconds for the first datagram. It is never read, only noticed.
    const bool lost = ::poll(&arrival, 1, 5000) == 1;
    // Closing the socket discards the waiting datagram and frees the port, which the server needs
    // to bind next.
    notYet.reset();
    if (lost) {
        // The port is given and not chosen by the server, because the transport is already sending
        // to it.
        peer = std::make_unique<ChildProcess>(std::vector<std::string> { "/usr/bin/python3",
            QV_SKYLANE_TLS_PEER_SCRIPT, "--listen", "--bind", "127.0.0.1:" + std::to_string(serverPort), "--cert",
            pki->serverCert.string(), "--key", pki->serverKey.string() });
    }
    const bool finished = pumpUntil([&] { return result.wait_for(0s) == std::future_status::ready; }, kThreadLimit);
    if (!finished)
        transport.close();
    connector.join();
    // The assertions wait until after the join: leaving the test with a joinable thread would
    // terminate the program.
    ASSERT_TRUE(lost) << "the first connect datagram never came";
    ASSERT_TRUE(finished);
    EXPECT_EQ(result.get().utf8_string(), "") << peer->output();
    EXPECT_TRUE(peer->waitForOutput("HANDSHAKE OK")) << peer->output();
}

// Tests the selection by itself, with no transport, server or files; the paths are only text here.
TEST(SkylaneClientCertSelectionTest, takesTheFirstEntryThatNamesNoServer)
{
    struct Row {
        const char* name;
        wxString setting;
        std::optional<wxString> expected;
    };
    // In the second row the entry with a bar is passed over, /a.pem is returned and /b.pem is
    // never considered.
    for (const Row& row : {
             Row { "one path", "/a.pem", "/a.pem" },
             Row { "server entries skipped", "10.0.0.5:7574|/s.pem,/a.pem,/b.pem", "/a.pem" },
             Row { "empty entries skipped", ",,/a.pem", "/a.pem" },
             Row { "only server entries", "10.0.0.5:7574|/s.pem,h:1|/t.pem", std::nullopt },
         }) {
        SCOPED_TRACE(row.name);
        // Comparing optionals keeps "no suitable entry" apart from an empty path.
        EXPECT_EQ(SkylaneTransport::selectAppropriateSSLClientCert(row.setting), row.expected);
    }
}

} // namespace
