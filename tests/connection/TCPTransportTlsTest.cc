/*
 * Tests TCPTransport with TLS against real peers, an openssl server or a Python script run as
 * child processes, with certificates kept in a temporary directory. The CA file and client
 * certificate come from the application's settings, so a test picks its case by changing those
 * before it makes a transport. Connects that may ask for a key password run on a second thread
 * while the main thread pumps the event loop that answers. The last tests read, write and close
 * from different threads and check that the threads end and that the peer sees an intact stream.
 */
#include <atomic>
#include <csignal>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/x509.h>

#include "Bus.h"
#include "ChildProcess.h"
#include "FakeApplication.h"
#include "LogCapture.h"
#include "LoopbackListener.h"
#include "PasswordAnswerer.h"
#include "RefusingPort.h"
#include "TCPTransport.h"
#include "TempDir.h"
#include "TestPki.h"
#include "TlsResult.h"
#include "WaitUntilStalled.h"
#include "WxLoopTest.h"

namespace {

using namespace std::chrono_literals;
using TlsResult::libraryText;

// Bounds the waits for connects, threads and the peers' output. A passing test goes on as soon as
// its condition holds.
constexpr auto kTlsThreadLimit = 20s;
// The value is a comma-separated list. An entry of the form host:port|path applies to that server
// alone, and a bare path is the default for the others.
const char* const kClientCertKey = "/General/SSLClientCert";
const char* const kCaFileKey = "/General/SSLCAFile";

// Converts from UTF-8 explicitly, so the result does not depend on the current locale.
wxString text(const std::filesystem::path& path)
{
    return wxString::FromUTF8(path.string());
}

class TCPTransportTlsTest : public WxLoopTest {
protected:
    void SetUp() override
    {
        WxLoopTest::SetUp();
        // As the application does at start-up: a write to a closed stream
        // must come back as an error.
        std::signal(SIGPIPE, SIG_IGN);
        pki = std::make_unique<TestPki>(dir.path());
        // The CA that signed the test certificates is the starting point; tests that need a
        // foreign, missing or empty CA file overwrite the setting.
        application.set(kCaFileKey, text(pki->caFile));
    }

    // An openssl TLS server on a loopback port it chose, printing what it
    // receives and sending what the test writes to its input.
    std::unique_ptr<ChildProcess> startOpenSslServer(
        const std::filesystem::path& cert, const std::filesystem::path& key, bool askForClientCert = false)
    {
        // Port 0 lets the system pick a free port, so tests running side by side do not collide.
        std::vector<std::string> command { "/usr/bin/openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
            cert.string(), "-key", key.string() };
        if (askForClientCert) {
            // With a capital V, -Verify makes the client's certificate mandatory; 1 is the allowed
            // depth of its chain. -CAfile must stay last, since its value is appended next.
            for (const char* argument : { "-Verify", "1", "-CAfile" })
                command.emplace_back(argument);
            command.push_back(pki->caFile.string());
        }
        auto server = std::make_unique<ChildProcess>(command);
        const std::string port = server->waitForLine("ACCEPT 127.0.0.1:");
        serverPort = port.empty() ? 0 : std::stoi(port);
        return server;
    }

    // A peer of tls_peer.py; extra arguments choose its role.
    static std::unique_ptr<ChildProcess> startPythonPeer(std::vector<std::string> arguments)
    {
        // The interpreter and the script go in front, so callers pass nothing but the script's own
        // arguments.
        arguments.insert(arguments.begin(), { "/usr/bin/python3", QV_TLS_PEER_SCRIPT });
        return std::make_unique<ChildProcess>(arguments);
    }

    // The final true turns TLS on. connect() then covers the set-up from the settings, the TCP
    // connect and the handshake, and reports a failure in one of them as text.
    std::unique_ptr<TCPTransport> outgoing(std::int32_t port)
    {
        return std::make_unique<TCPTransport>(-1, &application, "127.0.0.1", port, true);
    }

    // Connects on a thread of its own while the loop runs, as the
    // connection's connect thread does, so that a password question can be
    // answered on this, the main, thread.
    wxString connectAway(TCPTransport& transport)
    {
        std::promise<wxString> promise;
        auto result = promise.get_future();
        std::thread connector([&] { promise.set_value(transport.connect()); });
        // A wait of 0s just asks whether the result is there, so the loop keeps running between
        // the checks and can serve a password question.
        const bool finished
            = pumpUntil([&] { return result.wait_for(0s) == std::future_status::ready; }, kTlsThreadLimit);
        // The thread uses the local promise and the caller's transport, so it has to end before
        // this function returns, even when the limit has passed.
        connector.join();
        // The substitute text equals no expected message, so a connect that took too long fails
        // the caller's comparison.
        return finished ? result.get() : wxString("<the connect did not finish>");
    }

    // Reads until length bytes came or a read fails.
    static std::string readExactly(TCPTransport& transport, std::size_t length)
    {
        std::string bytes;
        char buffer[4096];
        while (bytes.size() < length) {
            // Asks for no more than is missing, so that bytes beyond length stay in the transport
            // for the next read. With 5000 wanted and 4096 read, the next call asks for 904.
            const std::int32_t got = transport.sslRead(
                buffer, static_cast<std::uint32_t>(std::min(sizeof buffer, length - bytes.size())));
            if (got <= 0)
                break;
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
        // After a failed read this is shorter than length, and the caller's comparison shows how
        // far the stream got.
        return bytes;
    }

    // Goes on from the count sslWrite reported: after 16384 of 20000 bytes the next call offers
    // the remaining 3616. Zero or a negative result gives false, which is how the writer threads
    // below learn of a close.
    static bool writeAll(TCPTransport& transport, const std::string& bytes)
    {
        for (std::size_t written = 0; written < bytes.size();) {
            const std::int32_t put = transport.sslWrite(
                bytes.data() + written, static_cast<std::uint32_t>(bytes.size() - written));
            if (put <= 0)
                return false;
            written += static_cast<std::size_t>(put);
        }
        return true;
    }

    // Declared before pki, so the directory exists when pki is given its path and is destroyed
    // after it.
    TempDir dir;
    std::unique_ptr<TestPki> pki;
    FakeApplication application;
    // Stays 0 until startOpenSslServer() has read a port from the server's output.
    std::int32_t serverPort = 0;
};

// --- Outgoing connections ---------------------------------------------------

TEST_F(TCPTransportTlsTest, connectsToAServerOfTheCaAndMovesBytesBothWays)
{
    auto server = startOpenSslServer(pki->serverCert, pki->serverKey);
    ASSERT_NE(serverPort, 0) << server->output();
    auto transport = outgoing(serverPort);

    ASSERT_EQ(transport->connect(), "");
    EXPECT_TRUE(transport->isClosed())
        << "an outgoing TLS transport keeps its descriptor in the TLS layer only";

    ASSERT_TRUE(writeAll(*transport, "ping from the client\n"));
    EXPECT_TRUE(server->waitForOutput("ping from the client")) << server->output();
    server->writeInput("pong from the server\n");
    // 21 is the length of the answer including its line feed.
    EXPECT_EQ(readExactly(*transport, 21), "pong from the server\n");
    EXPECT_EQ(transport->getLastError(0), 0);
}

TEST_F(TCPTransportTlsTest, theServerIsCheckedAgainstTheCaFileAndNotByName)
{
    // One server serves both rows. It stays the same while the client's CA changes, so a different
    // outcome can come from the CA alone.
    auto server = startOpenSslServer(pki->serverCert, pki->serverKey);
    ASSERT_NE(serverPort, 0) << server->output();
    // The expected failure gives the library's code in hexadecimal, followed by the library's own
    // text for that code.
    struct Row {
        const char* name;
        std::filesystem::path caFile;
        wxString expected;
    };
    // The server's certificate names "server", not 127.0.0.1: a name check
    // would refuse the first row.
    for (const Row& row : {
             Row { .name = "CA that signed the server", .caFile = pki->caFile, .expected = "" },
             Row { .name = "CA that signed nothing of the server's",
                   .caFile = pki->otherCaFile,
                   .expected
                 = wxString::Format(
                       "Error -0x2700 during SSL handshake when connecting to 127.0.0.1:%d, ", serverPort)
                     + libraryText(MBEDTLS_ERR_X509_CERT_VERIFY_FAILED) },
         }) {
        SCOPED_TRACE(row.name);
        // Set before the transport is made, so that it counts at whichever point the transport
        // reads it.
        application.set(kCaFileKey, text(row.caFile));
        auto transport = outgoing(serverPort);
        EXPECT_EQ(transport->connect(), row.expected);
    }
}

TEST_F(TCPTransportTlsTest, setupProblemsFailTheConnectBeforeAnyNetworkTraffic)
{
    // Nothing listens on the port: a connect that got as far as the network
    // would fail with a connect error instead.
    RefusingPort refusing;
    const wxString missing = text(dir / "missing.pem");
    // Both entries are for other addresses and there is no bare path, so nothing is left for this
    // server. The first names the real client file, which must not be picked up for the wrong
    // address.
    const wxString otherServers = "10.9.9.9:7574|" + text(pki->clientFile) + ",10.9.9.8:7574|/c/b.pem";
    const wxString where = wxString::Format("127.0.0.1:%d", refusing.port());
    struct Row {
        const char* name;
        wxString clientCert {};
        wxString caFile;
        wxString expected;
    };
    // Every row spoils one setting and leaves the other in order, so the message can be traced to
    // one cause. The client certificate rows have a good CA file, and the CA rows set no client
    // certificate.
    for (const Row& row : {
             Row { .name = "no CA file set",
                   .caFile = "",
                   .expected = "You must specify the SSLCAFile in the settings when connecting to " + where
                     + ". In the client right click USB Servers->Advanced Settings->Certificate Authority "
                       "File" },
             Row { .name = "CA file missing",
                   .caFile = missing,
                   .expected = "Error -0x3e00 loading CA certificate when connecting to " + where + ", "
                     + libraryText(-0x3e00)
                     + ". Double-check the setting USB Servers->Advanced Settings->Certificate Authority "
                       "File" },
             Row { .name = "client certificates only for other servers",
                   .clientCert = otherServers,
                   .caFile = text(pki->caFile),
                   .expected = "Invalid SSLClientCert path " + otherServers },
             Row { .name = "client certificate entry without a path",
                   .clientCert = where + "|",
                   .caFile = text(pki->caFile),
                   .expected = "Invalid SSLClientCert path " + where + "|" },
             Row { .name = "client certificate file missing",
                   .clientCert = missing,
                   .caFile = text(pki->caFile),
                   .expected = "Error -0x3e00 loading client certificate when connecting to " + where + ", "
                     + libraryText(-0x3e00) },
         }) {
        SCOPED_TRACE(row.name);
        // Both settings are written for every row; otherwise a value from the row before would
        // still apply.
        application.set(kClientCertKey, row.clientCert);
        application.set(kCaFileKey, row.caFile);
        auto transport = outgoing(refusing.port());
        EXPECT_EQ(transport->connect(), row.expected);
    }
}

TEST_F(TCPTransportTlsTest, aClientCertificateFileWithoutItsKeyFailsWithTheLibrarysReason)
{
    RefusingPort refusing;
    // The private key is looked for in the same file as the certificate, so a file holding just
    // the certificate fails at the key, and the message says so.
    application.set(kClientCertKey, text(pki->clientCertOnlyFile));
    auto transport = outgoing(refusing.port());

    const wxString failure = transport->connect();
    // The start and the part after the number are checked separately, because the code in between
    // is the key parser's own choice.
    EXPECT_TRUE(failure.StartsWith("Error -0x")) << failure;
    EXPECT_NE(failure.find(
                  wxString::Format("loading client certificate privatekey (%s) connecting to 127.0.0.1:%d, ",
                      text(pki->clientCertOnlyFile), refusing.port())),
        wxString::npos)
        << failure;
}

TEST_F(TCPTransportTlsTest, theClientCertificateChosenForTheServerIsPresented)
{
    auto server = startOpenSslServer(pki->serverCert, pki->serverKey, /*askForClientCert=*/true);
    ASSERT_NE(serverPort, 0) << server->output();
    const wxString file = text(pki->clientFile);
    struct Row {
        const char* name;
        wxString setting;
    };
    // Three settings lead to the same file. The other paths in them do not exist, so picking the
    // wrong entry would fail the connect and not pass unnoticed.
    for (const Row& row :
        {
            Row { .name = "bare path", .setting = file },
            Row { .name = "entry for this server before a default that does not exist",
                  .setting = wxString::Format("127.0.0.1:%d|%s,/nonexistent/default.pem", serverPort, file) },
            Row { .name = "default after an entry for another server",
                  .setting = "10.1.1.1:7574|/nonexistent/other.pem," + file },
        }) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        application.set(kClientCertKey, row.setting);
        auto transport = outgoing(serverPort);
        // The server serves one client after the other; this row's part of
        // its output starts here.
        const std::size_t from = server->output().size();

        ASSERT_EQ(transport->connect(), "");
        // The server prints the client's subject during the handshake and the received data after
        // it. Once "done" has arrived, the subject line must be there as well.
        ASSERT_TRUE(writeAll(*transport, "done\n"));
        ASSERT_TRUE(server->waitForOutput("done", kTlsThreadLimit, from)) << server->output();
        EXPECT_NE(server->output().find("subject=CN = client", from), std::string::npos);
        // The log is checked while the loop runs, since the message need not be there yet when the
        // connect returns.
        EXPECT_TRUE(pumpUntil([&] { return log.contains("Using ClientSSLCert at " + file); }, 5s));
        // The server prints DONE when a connection ends. Waiting for it keeps this row's closing
        // output from counting as part of the next row's.
        transport->close();
        ASSERT_TRUE(server->waitForOutput("DONE", kTlsThreadLimit, from)) << server->output();
    }
}

TEST_F(TCPTransportTlsTest, theServersCertificateIsDescribedOnOneLine)
{
    auto server = startOpenSslServer(pki->serverCert, pki->serverKey);
    ASSERT_NE(serverPort, 0) << server->output();
    auto transport = outgoing(serverPort);
    EXPECT_EQ(transport->getPeerCertificateDetails(), "") << "no certificate before the handshake";
    ASSERT_EQ(transport->connect(), "");

    const wxString details = transport->getPeerCertificateDetails();
    EXPECT_NE(details.find("subject name"), wxString::npos) << details;
    EXPECT_NE(details.find("CN=server"), wxString::npos) << details;
    EXPECT_NE(details.find("CN=ca of the tests"), wxString::npos) << details;
    // The library's description runs over several lines, so this holds just because the transport
    // turns it into one.
    EXPECT_EQ(details.find_first_of("\r\n\t"), wxString::npos) << details;

    transport->close();
    // The transport is closed first and its TLS state freed second, the order the thread tests
    // below keep as well.
    transport->freeSSL();
    EXPECT_EQ(transport->getPeerCertificateDetails(), "") << "nothing is left to describe once freed";
}

TEST_F(TCPTransportTlsTest, aCertificateDescriptionLongerThanAKilobyteIsReportedAsAnError)
{
    // The long subject affects the description alone: the certificate is signed by the CA, so the
    // connect still succeeds.
    const std::filesystem::path cert = pki->makeLongSubjectServerCert();
    auto server = startOpenSslServer(cert, dir / "longsubject.key");
    ASSERT_NE(serverPort, 0) << server->output();
    auto transport = outgoing(serverPort);
    ASSERT_EQ(transport->connect(), "");

    // The code appears as a decimal number here, unlike the hexadecimal form in the connect
    // messages.
    EXPECT_EQ(transport->getPeerCertificateDetails(),
        wxString::Format("Error %d getting peer certificate details", MBEDTLS_ERR_X509_BUFFER_TOO_SMALL));
}

// --- Key passwords ------------------------------------------------------------

TEST_F(TCPTransportTlsTest, anEncryptedKeyIsOpenedWithThePasswordTheUserGivesOnce)
{
    // The server insists on a client certificate, so a successful connect also proves that the key
    // was opened and used.
    auto server = startOpenSslServer(pki->serverCert, pki->serverKey, /*askForClientCert=*/true);
    ASSERT_NE(serverPort, 0) << server->output();
    application.set(kClientCertKey, text(pki->encryptedClientFile));
    // There is one answer in the list. A second question would show in the count of questions,
    // which must stay at 1 for both connects.
    PasswordAnswerer answerer({ TestPki::kPassword });

    auto first = outgoing(serverPort);
    ASSERT_EQ(connectAway(*first), "");
    EXPECT_EQ(answerer.asked, 1u);
    EXPECT_EQ(answerer.prompts, std::vector<wxString> { "Enter the SSL certificate password:" });
    // The connect runs on a thread of its own, yet the question must be put on the main thread,
    // where the user interface lives.
    EXPECT_TRUE(answerer.onMainThread);
    ASSERT_TRUE(writeAll(*first, "first\n"));
    ASSERT_TRUE(server->waitForOutput("first")) << server->output();
    EXPECT_NE(server->output().find("subject=CN = client"), std::string::npos);
    first->close();
    // The server takes one client at a time, so the first connection has to be over before the
    // second connect.
    ASSERT_TRUE(server->waitForOutput("DONE")) << server->output();

    // The reconnect finds the password in the process's cache.
    auto second = outgoing(serverPort);
    ASSERT_EQ(connectAway(*second), "");
    EXPECT_EQ(answerer.asked, 1u) << "the cached password must serve the reconnect";
}

TEST_F(TCPTransportTlsTest, wrongOrMissingPasswordsAreAskedForAgainThreeTimesAtMost)
{
    // Without a CA file the set-up fails right after the key: the CA text
    // shows that the key opened, before any network traffic.
    application.set(kCaFileKey, "");
    RefusingPort refusing;
    const wxString keyOpened = wxString::Format(
        "You must specify the SSLCAFile in the settings when connecting to 127.0.0.1:%d. In the client right "
        "click USB Servers->Advanced Settings->Certificate Authority File",
        refusing.port());
    const std::string password = TestPki::kPassword;
    // The key parser takes at most 63 bytes; a longer answer counts as none.
    const std::string tooLong(64, 's');
    // Stands for a wrong password that the key parser recognises as such.
    const std::string wrong = "<wrong>";
    // An empty answer, or none at all, stands for a cancelled question.
    struct Row {
        const char* name;
        std::vector<std::string> answers;
        std::size_t asked;
        wxString expected; // %s is the file
    };
    int file = 0;
    // In the second row the wrong password uses up one question and the empty answer another, so
    // the right one comes at the third and last. After three failures the message tells wrong
    // passwords from missing ones, and a password that is too long counts as missing.
    for (const Row& row : {
             Row { .name = "right at once", .answers = { password }, .asked = 1, .expected = keyOpened },
             Row { .name = "right at the third question",
                   .answers = { wrong, "", password },
                   .asked = 3,
                   .expected = keyOpened },
             Row { .name = "wrong three times",
                   .answers = { wrong, wrong, wrong },
                   .asked = 3,
                   .expected = "Error: Password incorrect for client certificate %s" },
             Row { .name = "cancelled three times",
                   .answers = {},
                   .asked = 3,
                   .expected = "Error, password required for certificate %s, but none provided" },
             Row { .name = "too long three times",
                   .answers = { tooLong, tooLong, tooLong },
                   .asked = 3,
                   .expected = "Error, password required for certificate %s, but none provided" },
         }) {
        SCOPED_TRACE(row.name);
        // A file of its own, so that no row finds another's password cached.
        const std::filesystem::path path = dir / ("encrypted-" + std::to_string(++file) + ".pem");
        // The file must be written before the answers are made up, since whether a wrong password
        // is recognised depends on the encrypted content.
        pki->writeEncryptedClientFile(path, password);
        application.set(kClientCertKey, text(path));
        std::vector<std::string> answers = row.answers;
        // A wrong password can by chance decrypt to something that looks well formed and then fail
        // with another error. Each placeholder is therefore replaced with a password checked
        // against this very file.
        for (std::size_t i = 0; i < answers.size(); ++i)
            if (answers[i] == wrong)
                answers[i] = PasswordAnswerer::recognisedWrongPassword(path, "wrong" + std::to_string(i));
        PasswordAnswerer answerer(answers);
        auto transport = outgoing(refusing.port());

        EXPECT_EQ(connectAway(*transport), wxString::Format(row.expected, text(path)));
        EXPECT_EQ(answerer.asked, row.asked);
    }
}

TEST_F(TCPTransportTlsTest, aCachedPasswordThatNoLongerOpensTheKeyIsAskedForAgain)
{
    application.set(kCaFileKey, "");
    RefusingPort refusing;
    const std::filesystem::path path = dir / "changing.pem";
    pki->writeEncryptedClientFile(path, TestPki::kPassword);
    application.set(kClientCertKey, text(path));
    {
        PasswordAnswerer answerer({ TestPki::kPassword });
        auto transport = outgoing(refusing.port());
        // This connect is meant to fail at the missing CA file. By then the key has been opened,
        // which is all that is needed to get the password into the cache.
        EXPECT_TRUE(connectAway(*transport).StartsWith("You must specify the SSLCAFile"));
        EXPECT_EQ(answerer.asked, 1u);
    }

    // A new password under which the cached one is recognised as wrong.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The path stays the same, so the cache still offers the old password for it. The key is
        // encrypted anew, up to 100 times, until the old password fails in the way the parser
        // recognises.
        pki->writeEncryptedClientFile(path, "changed-" + std::to_string(attempt));
        if (PasswordAnswerer::isRecognisedAsWrong(path, TestPki::kPassword))
            break;
    }
    PasswordAnswerer answerer({ PasswordAnswerer::recognisedWrongPassword(path, "no"),
        PasswordAnswerer::recognisedWrongPassword(path, "nope"), PasswordAnswerer::recognisedWrongPassword(path, "never") });
    auto transport = outgoing(refusing.port());
    EXPECT_EQ(connectAway(*transport), "Error: Password incorrect for client certificate " + text(path));
    // Trying the cached password asks nobody and uses up none of the three questions: it fails
    // first, and then all three are put.
    EXPECT_EQ(answerer.asked, 3u);
}

// --- Choosing the client certificate ------------------------------------------

TEST(SelectAppropriateSSLClientCertTest, choosesTheEntryOfTheServerElseTheFirstBarePath)
{
    struct Row {
        const char* name;
        wxString setting;
        wxString host = "10.0.0.5";
        // One row passes -1, which read as an unsigned 32-bit number is 4294967295, the port
        // written in that row's setting.
        std::int32_t port = 7574;
        // No value means that neither an entry for this server nor a bare path was found. That
        // differs from an empty text, which is an entry that was found and holds no path.
        std::optional<wxString> expected {};
    };
    for (const Row& row : {
             Row { .name = "entry of this server first",
                   .setting = "10.0.0.5:7574|/c/a.pem,/c/default.pem",
                   .expected = "/c/a.pem" },
             Row { .name = "entry of this server after the default",
                   .setting = "/c/default.pem,10.0.0.5:7574|/c/a.pem",
                   .expected = "/c/a.pem" },
             Row { .name = "another server gets the default",
                   .setting = "10.0.0.5:7574|/c/a.pem,/c/default.pem",
                   .host = "10.0.0.6",
                   .expected = "/c/default.pem" },
             Row { .name = "another port gets the default",
                   .setting = "10.0.0.5:7574|/c/a.pem,/c/default.pem",
                   .port = 7575,
                   .expected = "/c/default.pem" },
             Row { .name = "a longer host that ends in this one does not count",
                   .setting = "110.0.0.5:7574|/c/b.pem,/c/default.pem",
                   .expected = "/c/default.pem" },
             Row { .name = "the skipped occurrence does not hide a later entry",
                   .setting = "110.0.0.5:7574|/c/b.pem,10.0.0.5:7574|/c/a.pem",
                   .expected = "/c/a.pem" },
             Row { .name = "only entries of other servers",
                   .setting = "1.2.3.4:7574|/c/b.pem,1.2.3.5:1|/c/c.pem" },
             Row { .name = "an empty entry is an empty default",
                   .setting = "1.2.3.4:7574|/c/b.pem,,/c/d.pem",
                   .expected = "" },
             Row { .name = "the entry of this server without a path",
                   .setting = "10.0.0.5:7574|,/c/d.pem",
                   .expected = "" },
             Row { .name = "host names compare case-sensitively",
                   .setting = "Server:7574|/c/a.pem,/c/default.pem",
                   .host = "server",
                   .expected = "/c/default.pem" },
             Row { .name = "a port is read as unsigned",
                   .setting = "10.0.0.5:4294967295|/c/a.pem",
                   .port = -1,
                   .expected = "/c/a.pem" },
         }) {
        SCOPED_TRACE(row.name);
        // The choice depends on the three arguments alone, so it is tested without a transport, an
        // application or a server.
        EXPECT_EQ(
            TCPTransport::selectAppropriateSSLClientCert(row.setting, row.host, row.port), row.expected);
    }
}

// --- TLS over a socket the server opened --------------------------------------

TEST_F(TCPTransportTlsTest, overAnAcceptedSocketThisSideIsTheTlsClientAndPresentsItsCertificate)
{
    // The setting has to be in place before the transport is built: over an accepted socket the
    // constructor itself does the handshake, and no connect() follows.
    application.set(kClientCertKey, text(pki->clientFile));
    LoopbackListener listener;
    // The roles are split: the peer opens the TCP connection but holds the server's certificate
    // and acts as the TLS server.
    auto peer = startPythonPeer({ "--connect", std::to_string(listener.port()), "--cert",
        pki->serverCert.string(), "--key", pki->serverKey.string(), "--client-ca", pki->caFile.string() });
    ScopedFd accepted = listener.accept();
    ASSERT_NE(accepted.get(), -1) << peer->output();

    TCPTransport transport(accepted.release(), &application, "127.0.0.1", 1, true);
    // A constructor returns no error text as connect() does, so this is where a failed set-up
    // shows.
    ASSERT_TRUE(transport.setupSucceeded()) << peer->output();
    EXPECT_FALSE(transport.isClosed()) << "an accepted socket is connected already";
    ASSERT_TRUE(peer->waitForOutput("HANDSHAKE OK\n")) << peer->output();
    // The peer prints the name from the certificate it was given, which shows that ours was really
    // sent.
    EXPECT_TRUE(peer->waitForOutput("CLIENT client\n")) << peer->output();

    ASSERT_TRUE(writeAll(transport, "echo me"));
    EXPECT_EQ(readExactly(transport, 7), "echo me");
    EXPECT_NE(transport.getPeerCertificateDetails().find("CN=server"), wxString::npos);
}

TEST_F(TCPTransportTlsTest, aFailedSetupOverAnAcceptedSocketIsReportedAndItsStreamRefusesIo)
{
    struct Row {
        const char* name;
        wxString caFile;
        wxString logged; // %d is the peer's port
    };
    for (const Row& row :
        {
            Row { .name = "server not of the CA",
                  .caFile = text(pki->otherCaFile),
                  .logged = "Reverse SSL Error -0x2700 during SSL handshake when connecting to 127.0.0.1:%d, "
                    + libraryText(MBEDTLS_ERR_X509_CERT_VERIFY_FAILED) },
            Row {
                .name = "no CA file set",
                .caFile = "",
                .logged = "You must specify the SSLCAFile in the settings when connecting to 127.0.0.1:%d." },
        }) {
        SCOPED_TRACE(row.name);
        application.set(kCaFileKey, row.caFile);
        // Must exist before the transport, because the constructor logs the failure while it runs.
        LogCapture log;
        LoopbackListener listener;
        auto peer = startPythonPeer({ "--connect", std::to_string(listener.port()), "--cert",
            pki->serverCert.string(), "--key", pki->serverKey.string() });
        ScopedFd accepted = listener.accept();
        ASSERT_NE(accepted.get(), -1) << peer->output();

        // Any number other than the socket's real port would do: the message must show the port
        // passed to the constructor.
        const std::int32_t peerPort = 40000;
        TCPTransport transport(accepted.release(), &application, "127.0.0.1", peerPort, true);
        // The first row fails in the handshake, the second before it starts, and both must end in
        // the same unusable state.
        EXPECT_FALSE(transport.setupSucceeded());
        const wxString expected = wxString::Format(row.logged, peerPort);
        EXPECT_TRUE(pumpUntil([&] { return log.contains(expected); }, 5s)) << expected;

        char buffer[8];
        // A stream that was never set up answers with an error code, unlike a closed one, whose
        // reads and writes give 0. getLastError() then repeats the code.
        EXPECT_EQ(transport.sslRead(buffer, sizeof buffer), MBEDTLS_ERR_NET_INVALID_CONTEXT);
        EXPECT_EQ(transport.sslWrite("x", 1), MBEDTLS_ERR_NET_INVALID_CONTEXT);
        EXPECT_EQ(transport.getLastError(0), MBEDTLS_ERR_NET_INVALID_CONTEXT);
    }
}

// --- Threads ------------------------------------------------------------------

TEST_F(TCPTransportTlsTest, oneThreadReadsWhileAnotherWritesAndEveryByteComesBackInOrder)
{
    // Without a --mode argument the peer sends back what it receives, which is what lets the
    // reader check the writer's bytes.
    auto peer = startPythonPeer(
        { "--listen", "--cert", pki->serverCert.string(), "--key", pki->serverKey.string() });
    const std::string port = peer->waitForLine("LISTENING ");
    ASSERT_FALSE(port.empty()) << peer->output();
    auto transport = outgoing(std::stoi(port));
    ASSERT_EQ(transport->connect(), "");

    // Messages of many sizes, records large and small, each byte telling
    // its place in the stream, so that a lost, doubled or reordered byte
    // shows.
    constexpr int kMessages = 3000;
    std::vector<std::size_t> sizes;
    std::size_t total = 0;
    for (int i = 0; i < kMessages; ++i) {
        // Gives sizes from 1 to 20000 in a scattered order: 1, 7920, 15839, 3758 and so on. The
        // upper end exceeds the 16384 bytes one TLS record can hold, so some messages need more
        // than one record.
        sizes.push_back(1 + (static_cast<std::size_t>(i) * 7919) % 20000);
        total += sizes.back();
    }
    const auto byteAt = [](std::size_t offset) {
        // The first term alone would repeat after 256 bytes, and a loss of exactly 256 would go
        // unseen. The second term shifts the pattern after each 251 bytes: offset 0 gives 0, while
        // offset 256 gives 1.
        return static_cast<char>((offset * 131 + offset / 251) & 0xff);
    };

    std::promise<bool> wrote;
    std::promise<std::size_t> readUpTo;
    std::thread writer([&] {
        std::size_t offset = 0;
        for (const std::size_t size : sizes) {
            std::string message(size, '\0');
            for (std::size_t i = 0; i < size; ++i)
                message[i] = byteAt(offset + i);
            offset += size;
            if (!writeAll(*transport, message)) {
                // A promise takes one value, so the thread must leave right after setting it and
                // not reach the line at its end.
                wrote.set_value(false);
                return;
            }
        }
        wrote.set_value(true);
    });
    // Has to run alongside the writer: the peer echoes, so if nobody read, the buffers in both
    // directions would fill up and the writer would stop.
    std::thread reader([&] {
        std::size_t offset = 0;
        char buffer[8192];
        while (offset < total) {
            const std::int32_t got = transport->sslRead(buffer, sizeof buffer);
            if (got <= 0)
                break;
            for (std::int32_t i = 0; i < got; ++i, ++offset)
                if (buffer[i] != byteAt(offset)) {
                    // The offset of the first wrong byte is below total, so the final comparison
                    // fails and names the place.
                    readUpTo.set_value(offset);
                    return;
                }
        }
        // This is total after a complete run, or the place where a failed read ended the stream.
        readUpTo.set_value(offset);
    });

    auto written = wrote.get_future();
    auto read = readUpTo.get_future();
    // The second wait starts only if the first succeeded, so the two together last at most 120
    // seconds.
    const bool finished = written.wait_for(60s) == std::future_status::ready
        && read.wait_for(60s) == std::future_status::ready;
    if (!finished)
        transport->close(); // releases both threads, so the failure does not hang
    writer.join();
    reader.join();
    ASSERT_TRUE(finished) << "the stream stalled";
    EXPECT_TRUE(written.get());
    EXPECT_EQ(read.get(), total) << "the stream differs from this offset on";
}

TEST_F(TCPTransportTlsTest, closeEndsAReadWaitingForDataAndTellsTheServer)
{
    auto peer = startPythonPeer(
        { "--listen", "--cert", pki->serverCert.string(), "--key", pki->serverKey.string() });
    const std::string port = peer->waitForLine("LISTENING ");
    ASSERT_FALSE(port.empty()) << peer->output();
    auto transport = outgoing(std::stoi(port));
    ASSERT_EQ(transport->connect(), "");
    // The peer must have finished its side of the handshake, so that the close meets an
    // established session.
    ASSERT_TRUE(peer->waitForOutput("HANDSHAKE OK\n"));

    std::promise<std::int32_t> result;
    std::thread reader([&] {
        char buffer[16];
        result.set_value(transport->sslRead(buffer, sizeof buffer));
    });
    // The reader may be waiting in sslRead already or not have entered it yet; the result must be
    // 0 in both cases.
    transport->close();
    auto read = result.get_future();
    const bool ended = read.wait_for(kTlsThreadLimit) == std::future_status::ready;
    reader.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(read.get(), 0);
    // The peer's own verdict is needed here, since the result on this side cannot show whether the
    // close-notify arrived.
    EXPECT_TRUE(peer->waitForOutput("ENDED CLEANLY\n")) << peer->output();

    char buffer[4];
    EXPECT_EQ(transport->sslRead(buffer, sizeof buffer), 0) << "a closed transport reads nothing";
    EXPECT_EQ(transport->sslWrite("x", 1), 0) << "a closed transport writes nothing";
}

TEST_F(TCPTransportTlsTest, closeEndsAWriteWaitingForAServerThatReadsNothing)
{
    auto peer = startPythonPeer({ "--listen", "--cert", pki->serverCert.string(), "--key",
        pki->serverKey.string(), "--mode", "silent" });
    const std::string port = peer->waitForLine("LISTENING ");
    ASSERT_FALSE(port.empty()) << peer->output();
    auto transport = outgoing(std::stoi(port));
    ASSERT_EQ(transport->connect(), "");

    std::atomic<std::uint64_t> sent { 0 };
    std::promise<std::int32_t> last;
    std::thread writer([&] {
        const std::string chunk(64 * 1024, 'x');
        std::int32_t result = 0;
        // The peer does not read in this mode, so the buffers fill up and a write has to wait. The
        // loop then ends with the result of the write that the close cut short.
        while ((result = transport->sslWrite(chunk.data(), static_cast<std::uint32_t>(chunk.size()))) > 0)
            sent += static_cast<std::uint64_t>(result);
        last.set_value(result);
    });
    ASSERT_TRUE(pumpUntil([&] { return sent > 0; }));
    // Closing only once the count has stopped growing makes the close meet a waiting write and not
    // one that is still making progress.
    waitUntilStalled(*this, sent);
    transport->close();
    auto ended = last.get_future();
    const bool returned = ended.wait_for(kTlsThreadLimit) == std::future_status::ready;
    // Giving up the peer offers a stuck writer another way out, so that the join can return and
    // the failure is reported.
    if (!returned)
        peer.reset();
    writer.join();
    ASSERT_TRUE(returned) << "close left the writer waiting";
    // The close gives 0 here, while a plain send in the same position gives -1.
    EXPECT_EQ(ended.get(), 0);
}

TEST_F(TCPTransportTlsTest, closingWhileBothDirectionsAreBusyEndsBothThreadsEveryTime)
{
    constexpr int kRounds = 8;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        auto peer = startPythonPeer(
            { "--listen", "--cert", pki->serverCert.string(), "--key", pki->serverKey.string() });
        const std::string port = peer->waitForLine("LISTENING ");
        ASSERT_FALSE(port.empty()) << peer->output();
        auto transport = outgoing(std::stoi(port));
        ASSERT_EQ(transport->connect(), "");

        std::atomic<std::uint64_t> echoed { 0 };
        std::thread writer([&] {
            // From 3000 bytes in the first round to 10000 in the last, so the close falls at
            // varying points within a write.
            const std::string chunk(3000 + round * 1000, 'w');
            // Writes without a pause until the close makes writeAll() return false; no other
            // signal ends this thread.
            while (writeAll(*transport, chunk)) { }
        });
        std::thread reader([&] {
            char buffer[4096];
            std::int32_t got = 0;
            while ((got = transport->sslRead(buffer, sizeof buffer)) > 0)
                echoed += static_cast<std::uint64_t>(got);
        });
        // Close once bytes flow both ways, at a different point each round.
        const std::uint64_t before = 10000ull * static_cast<std::uint64_t>(round + 1);
        EXPECT_TRUE(pumpUntil([&] { return echoed >= before; }, kTlsThreadLimit));
        transport->close();
        // Both threads must have ended before freeSSL(), since they use the TLS state that it
        // releases.
        writer.join();
        reader.join();
        transport->freeSSL();
    }
}

TEST_F(TCPTransportTlsTest, aCloseAmidBusyWritesEndsTheStreamWithAnIntactCloseNotify)
{
    // The close-notify and the writer's records share the TLS context's
    // output; were they to interleave, the server would meet a broken
    // record instead of the close-notify.
    constexpr int kRounds = 10;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        // In this mode the peer keeps reading, so the writes go on without stalling and the close
        // falls among them.
        auto peer = startPythonPeer({ "--listen", "--cert", pki->serverCert.string(), "--key",
            pki->serverKey.string(), "--mode", "sink" });
        const std::string port = peer->waitForLine("LISTENING ");
        ASSERT_FALSE(port.empty()) << peer->output();
        auto transport = outgoing(std::stoi(port));
        ASSERT_EQ(transport->connect(), "");

        std::atomic<std::uint64_t> sent { 0 };
        std::thread writer([&] {
            // Between 20000 and 47000 bytes, more than one TLS record can hold. A single message
            // thus takes at least two records, which gives the close-notify a chance to fall
            // between them.
            const std::string chunk(20000 + round * 3000, 'w');
            std::int32_t put = 0;
            while ((put = transport->sslWrite(chunk.data(), static_cast<std::uint32_t>(chunk.size()))) > 0)
                sent += static_cast<std::uint64_t>(put);
        });
        // Keeps a read pending during the close, so that the reader, the writer and the closing
        // thread all use the transport at once.
        std::thread reader([&] {
            char buffer[64];
            while (transport->sslRead(buffer, sizeof buffer) > 0) { }
        });
        // The close comes after 50000 bytes in the first round and after 500000 in the tenth.
        const std::uint64_t before = 50000ull * static_cast<std::uint64_t>(round + 1);
        EXPECT_TRUE(pumpUntil([&] { return sent >= before; }, kTlsThreadLimit));
        transport->close();
        writer.join();
        reader.join();
        // waitForLine() returns what follows "ENDED ". A different ending gives another word, and
        // the whole output is then printed with the failure.
        EXPECT_EQ(peer->waitForLine("ENDED "), "CLEANLY") << peer->output();
        transport->freeSSL();
    }
}

} // namespace
