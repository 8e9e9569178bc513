#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bus.h"
#include "BusBindings.h"
#include "FakeServerProcess.h"
#include "GetPasswordPayload.h"
#include "MutexLock.h"
#include "ReverseLookupFixture.h"
#include "SSLReverseLookupService.h"
#include "ScopedFd.h"
#include "TempDir.h"
#include "TestPki.h"

namespace {

using namespace std::chrono_literals;

// The transport gives a peer that says nothing 5 s for its handshake.
constexpr auto kHandshakeLimit = 15s;
// A good server that connects while another peer holds its handshake is
// still taken at once; this leaves room for a loaded machine, and is well
// below the silent peer's 5 s.
constexpr auto kBesideSilentLimit = 2500ms;

const char* const kCaFileKey = "/General/SSLCAFile";
const char* const kPortKey = "/General/SSLReverseLookupPort";

wxString text(const std::filesystem::path& path)
{
    return wxString::FromUTF8(path.string());
}

// Holds the key password questions of handshakes on the main thread until
// the test answers them, as a user who is slow to type does.
class PasswordHolder {
public:
    PasswordHolder() { bindings_.bind(BUS_GET_SSL_PASSWORD, &PasswordHolder::handle, this); }

    void answer(const std::string& password)
    {
        for (const GetPasswordPayload& request : held) {
            // Woken while the lock is held: the asking thread's mutex and
            // condition live in its stack frame.
            MutexLock lock(*request.mutex);
            *request.answer += wxString::FromUTF8(password);
            *request.done = true;
            request.condition->notify_one();
        }
        held.clear();
    }

    std::vector<GetPasswordPayload> held;

private:
    void handle(wxThreadEvent& event)
    {
        if (const auto request = Bus::payload<GetPasswordPayload>(event))
            held.push_back(*request);
    }

    BusBindings bindings_;
};

class SSLReverseLookupServiceTest : public ReverseLookupFixture {
protected:
    void SetUp() override
    {
        ReverseLookupFixture::SetUp();
        pki = std::make_unique<TestPki>(dir.path());
        application.set(kCaFileKey, text(pki->caFile));
        port = freePort();
        application.set(kPortKey, wxString::Format("%d", port));
    }

    std::unique_ptr<SSLReverseLookupService> startService(
        std::size_t maxPending = ReverseLookupService::kMaxPendingHandshakes)
    {
        auto service = std::make_unique<SSLReverseLookupService>(&application, false, maxPending);
        service->start();
        if (!waitForLog("SSLReverseLookupService listening on port " + std::to_string(port) + " "))
            return nullptr;
        return service;
    }

    // The stand-in server with the test CA's certificate, playing the TLS
    // server on a connection it opens to the listener.
    std::unique_ptr<FakeServerProcess> connectGoodServer()
    {
        auto server = std::make_unique<FakeServerProcess>(
            FakeServerProcess::Options { .certificate = pki->serverCert, .key = pki->serverKey });
        if (!server->command("connect 127.0.0.1 " + std::to_string(port)))
            return nullptr;
        return server;
    }

    TempDir dir;
    std::unique_ptr<TestPki> pki;
    std::int32_t port = 0;
};

TEST_F(SSLReverseLookupServiceTest, aServerThatProvesItsCertificateBecomesAConnection)
{
    auto service = startService();
    ASSERT_TRUE(service);
    auto server = connectGoodServer();
    ASSERT_TRUE(server);
    ASSERT_TRUE(waitForHello(1)) << server->output();
    EXPECT_TRUE(bus.last(1).secure);
    EXPECT_EQ(bus.last(1).host, "127.0.0.1");
    EXPECT_FALSE(log.contains("Reverse SSL Error"));
}

enum class Peer {
    StandInServer, // the stand-in server, TLS with the test CA's certificate
    Garbage,
    Silent,
    OpenSslClient, // speaks the client side too, so no handshake can succeed
};

struct RefusedRow {
    std::string name;
    Peer peer = Peer::StandInServer;
    bool otherCa = false; // the client trusts another CA
    bool noCaFile = false;
    std::string logged; // what the transport logs of the failure
};

void PrintTo(const RefusedRow& row, std::ostream* out)
{
    *out << row.name;
}

class SSLReverseRefusedPeerTest : public SSLReverseLookupServiceTest,
                                  public ::testing::WithParamInterface<RefusedRow> { };

TEST_P(SSLReverseRefusedPeerTest, neverBecomesAConnectionAndItsStreamIsClosed)
{
    const RefusedRow& row = GetParam();
    if (row.otherCa)
        application.set(kCaFileKey, text(pki->otherCaFile));
    if (row.noCaFile)
        application.remove(kCaFileKey);
    auto service = startService();
    ASSERT_TRUE(service);

    std::unique_ptr<FakeServerProcess> server;
    std::unique_ptr<ChildProcess> peer;
    switch (row.peer) {
    case Peer::StandInServer:
        ASSERT_TRUE(server = connectGoodServer());
        break;
    case Peer::Garbage:
        ASSERT_TRUE(peer = startPeer("garbage", "127.0.0.1", port));
        break;
    case Peer::Silent:
        ASSERT_TRUE(peer = startPeer("silent", "127.0.0.1", port));
        break;
    case Peer::OpenSslClient:
        peer = std::make_unique<ChildProcess>(std::vector<std::string> {
            "/usr/bin/openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port) });
        break;
    }

    ASSERT_TRUE(waitForLog(row.logged, kHandshakeLimit));
    ASSERT_TRUE(pumpUntil([&] { return service->pendingHandshakeCount() == 0; }));
    // Anything handed on would have reached the manager by now.
    drainEvents();
    EXPECT_EQ(manager->connectionCount(), 0u);
    EXPECT_TRUE(bus.connectionEvents.empty());
    if (row.peer == Peer::Garbage || row.peer == Peer::Silent) {
        EXPECT_TRUE(peer->waitForOutput("CLOSED\n")) << peer->output();
    }
    if (row.peer == Peer::StandInServer) {
        EXPECT_TRUE(server->waitForLine("SESSION 1 ")) << server->output();
    }
}

const std::string kHandshakeFailure = "during SSL handshake when connecting to 127.0.0.1:";

INSTANTIATE_TEST_SUITE_P(Peers, SSLReverseRefusedPeerTest,
    ::testing::Values(
        RefusedRow { .name = "CertificateOfAnotherCa", .otherCa = true, .logged = kHandshakeFailure },
        RefusedRow { .name = "GarbageBytes", .peer = Peer::Garbage, .logged = kHandshakeFailure },
        RefusedRow { .name = "OpenSslClient", .peer = Peer::OpenSslClient, .logged = kHandshakeFailure },
        RefusedRow { .name = "SilentPeer", .peer = Peer::Silent, .logged = kHandshakeFailure },
        RefusedRow {
            .name = "NoCaFileSet", .noCaFile = true, .logged = "You must specify the SSLCAFile in the settings" }),
    [](const ::testing::TestParamInfo<RefusedRow>& info) { return info.param.name; });

TEST_F(SSLReverseLookupServiceTest, aGoodServerIsConnectedAtOnceWhileASilentPeerHoldsItsHandshake)
{
    auto service = startService();
    ASSERT_TRUE(service);
    const auto silent = startPeer("silent", "127.0.0.1", port);
    ASSERT_TRUE(silent);
    ASSERT_TRUE(pumpUntil([&] { return service->pendingHandshakeCount() == 1; }));

    auto server = connectGoodServer();
    ASSERT_TRUE(server);
    EXPECT_TRUE(waitForHello(1, kBesideSilentLimit)) << server->output();
    EXPECT_EQ(service->pendingHandshakeCount(), 1u);
}

TEST_F(SSLReverseLookupServiceTest, socketsBeyondTheLimitOfPendingHandshakesAreClosed)
{
    auto service = startService(2);
    ASSERT_TRUE(service);
    std::vector<std::unique_ptr<ChildProcess>> holding;
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(holding.emplace_back(startPeer("silent", "127.0.0.1", port)));
    ASSERT_TRUE(pumpUntil([&] { return service->pendingHandshakeCount() == 2; }));

    const auto third = startPeer("silent", "127.0.0.1", port);
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->waitForOutput("CLOSED\n")) << third->output();
    EXPECT_TRUE(waitForLog("SSLReverseLookupService closed the connection from 127.0.0.1:"));
    EXPECT_TRUE(log.contains("2 handshakes are waiting already"));
    EXPECT_EQ(service->pendingHandshakeCount(), 2u);
    for (const auto& peer : holding)
        EXPECT_EQ(peer->output(), "CONNECTED\n");
}

// A connection to the listener from that local source address, or an
// empty descriptor when it could not be made.
ScopedFd connectFrom(const char* source, std::int32_t port)
{
    ScopedFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    if (::inet_pton(AF_INET, source, &address.sin_addr) != 1
        || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return ScopedFd();
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return ScopedFd();
    return fd;
}

TEST_F(SSLReverseLookupServiceTest, aPeerRefusedPastItsRateLeavesAnotherPeerItsOwnLine)
{
    auto service = startService(1);
    ASSERT_TRUE(service);
    const auto holding = startPeer("silent", "127.0.0.1", port);
    ASSERT_TRUE(holding);
    ASSERT_TRUE(pumpUntil([&] { return service->pendingHandshakeCount() == 1; }));

    // One address past a second's rate of refusals, then another once. In
    // batches, as the listener's backlog holds only a few connections.
    const std::string fromFlooding = "SSLReverseLookupService closed the connection from 127.0.0.2:";
    std::vector<ScopedFd> refused;
    for (int n = 0; n < 8; ++n)
        ASSERT_GE(refused.emplace_back(connectFrom("127.0.0.2", port)).get(), 0);
    ASSERT_TRUE(pumpUntil([&] { return log.countContaining(fromFlooding) == 8; }));
    for (int n = 0; n < 8; ++n)
        ASSERT_GE(refused.emplace_back(connectFrom("127.0.0.2", port)).get(), 0);
    ASSERT_GE(refused.emplace_back(connectFrom("127.0.0.3", port)).get(), 0);

    EXPECT_TRUE(waitForLog("SSLReverseLookupService closed the connection from 127.0.0.3:"));
}

TEST_F(SSLReverseLookupServiceTest, stopReturnsWithinAboutASecondAndClosesAPendingHandshake)
{
    auto service = startService();
    ASSERT_TRUE(service);
    const auto silent = startPeer("silent", "127.0.0.1", port);
    ASSERT_TRUE(silent);
    ASSERT_TRUE(pumpUntil([&] { return service->pendingHandshakeCount() == 1; }));

    const auto before = std::chrono::steady_clock::now();
    service->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, kStopLimit);
    EXPECT_TRUE(waitForLog("SSLReverseLookupService stopped"));
    EXPECT_TRUE(silent->waitForOutput("CLOSED\n")) << silent->output();
    EXPECT_TRUE(pumpUntil([&] { return service->pendingHandshakeCount() == 0; }));
    EXPECT_EQ(manager->connectionCount(), 0u);
}

TEST_F(SSLReverseLookupServiceTest, stopDoesNotWaitForAHandshakeThatAsksForAKeyPassword)
{
    application.set("/General/SSLClientCert", text(pki->encryptedClientFile));
    PasswordHolder passwords;
    auto service = startService();
    ASSERT_TRUE(service);
    auto server = connectGoodServer();
    ASSERT_TRUE(server);
    ASSERT_TRUE(pumpUntil([&] { return !passwords.held.empty(); }));

    const auto before = std::chrono::steady_clock::now();
    service->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, kStopLimit);
    EXPECT_EQ(service->pendingHandshakeCount(), 1u);

    // Answered after the stop, the handshake ends on a socket that the stop
    // has shut down; nothing is handed on.
    passwords.answer(TestPki::kPassword);
    ASSERT_TRUE(pumpUntil([&] { return service->pendingHandshakeCount() == 0; }));
    drainEvents();
    EXPECT_EQ(manager->connectionCount(), 0u);
    EXPECT_TRUE(bus.connectionEvents.empty());
}

} // namespace
