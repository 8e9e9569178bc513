// A server behind the rendezvous, reached by the program itself: the client
// started as a service with a listed "<id>-<PIN>" asks the stand-in
// rendezvous service for that server, the punches open a UDP path, and the
// stand-in server's session runs over ENet on it (plain, or TLS ended by an
// OpenSSL server), relayed to the stand-in server of the connection tests.
// The server's devices then show in "-t LIST" and one is used and
// enumerated through the channel. On loopback, and as root across network
// namespaces of their own.

#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Base58.h"
#include "ChildProcess.h"
#include "ClientControl.h"
#include "ClientProgram.h"
#include "FakeServerProcess.h"
#include "FloodChecks.h"
#include "MessageFloodServer.h"
#include "PrivateRoot.h"
#include "ReadFile.h"
#include "RendezvousPeer.h"
#include "ServiceProbe.h"
#include "StandInDeviceRecord.h"
#include "TestPki.h"
#include "ThreeNamespaces.h"

namespace fs = std::filesystem;

namespace {

using namespace ClientControl;

// The rendezvous runs its first pass a second after the start and an
// attempt takes a few seconds more; a loaded machine under the sanitizers
// needs room beyond that. Steps end as soon as their condition holds.
constexpr auto kRendezvousStepLimit = std::chrono::seconds { 60 };
// The stand-in rendezvous ends by itself after this many seconds, and the
// server it serves with it: longer than the whole test may take.
const std::string kPeerLimit = "300";

// The identifier the stand-in rendezvous gives its server, and a PIN; the
// stand-in server's hello says it is that server.
const std::vector<std::uint8_t> kServerId { 0x5e, 0x5e, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
    0x0a, 0x0b, 0x0c, 0x0d, 0x0e };
const std::vector<std::uint8_t> kServerPin { 0x71, 0x72, 0x73, 0x74 };
constexpr std::uint8_t kSkyUuid = 0x60;

struct Row {
    std::string name;
    std::string caseName; // the rendezvous peer's script
    bool tls = false;
};

void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

const std::vector<Row> kRows {
    { .name = "plainServerAnswersFirst", .caseName = "answer_first" },
    { .name = "plainCrossingPunches", .caseName = "crossing" },
    { .name = "tlsServerAnswersFirst", .caseName = "answer_first", .tls = true },
    { .name = "tlsCrossingPunches", .caseName = "crossing", .tls = true },
};

std::string rowName(const ::testing::TestParamInfo<Row>& info)
{
    return info.param.name;
}

// Whether this machine has an IPv4 address up besides 127.0.0.1, which the
// client never registers from: the rendezvous cannot run without one.
bool hasRegistrableAddress()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (const ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        found = address->sin_addr.s_addr != htonl(INADDR_LOOPBACK);
    }
    freeifaddrs(list);
    return found;
}

// Where the stand-in rendezvous service and server run; the client's
// namespace is empty for the machine's own.
struct Places {
    std::string service = "127.0.0.3";
    std::string server = "127.0.0.4";
    std::string serviceNetns;
    std::string serverNetns;
    std::vector<std::string> clientPrefix; // runs the client where it belongs
};

void runThroughTheProgram(const Row& row, const Places& places)
{
    PrivateRoot root;
    const fs::path pkiDir = root.dir / "pki";
    fs::create_directories(pkiDir);
    const TestPki pki(pkiDir);

    FakeServerProcess server({ .hello = { "server_name=sky", "hostname=sky", "server_serial=SKY-0001",
                                   "uuid=" + uuidHex(kSkyUuid), "skylane_available=1", "skylane_enabled=1",
                                   "skylane_id=" + hex(kServerId), "skylane_pin=" + hex(kServerPin) } });
    ASSERT_NE(server.port(), 0);
    ASSERT_TRUE(server.command("usb-device 9 echo"));

    RendezvousPeer::Options options;
    options.caseName = row.caseName;
    options.service = places.service;
    options.server = places.server;
    options.serviceNetns = places.serviceNetns;
    options.serverNetns = places.serverNetns;
    options.limit = kPeerLimit;
    if (row.tls)
        options.serveTls
            = pki.serverCert.string() + "," + pki.serverKey.string() + "," + std::to_string(server.port());
    else
        options.servePlain = std::to_string(server.port());
    RendezvousPeer peer(options);
    ASSERT_TRUE(peer.ready()) << peer.output();

    const fs::path config = root.dir / "qvui.ini";
    const fs::path log = root.dir / "client.log";
    const std::string listed = base58Encode(kServerId) + "-" + base58Encode(kServerPin);
    std::ofstream(config) << "[General]\nAutoFind=0\n"
                          << (row.tls ? "SSLCAFile=" + pki.caFile.string() + "\n" : std::string())
                          << "[Transport]\nSkylaneHostname=" << places.service
                          << "\nSkylanePort=" << peer.servicePort() << "\n[Settings]\nManualHubs=" << listed
                          << "\n";
    std::vector<std::string> command = places.clientPrefix;
    command.insert(command.end(), { kClient, "-n", "-l", log.string(), "-c", config.string() });
    ChildProcess service(command);

    // The client's ready message crossed the channel: the hello exchange
    // ran over it first.
    ASSERT_TRUE(
        server.waitUntil([&] { return server.findFrame(kClientReady).has_value(); }, kRendezvousStepLimit))
        << peer.output() << readFile(log);
    EXPECT_EQ(peer.output().find("HANDSHAKE OK") != std::string::npos, row.tls) << peer.output();
    const StandInDevice echo { .address = 9, .product = "Echo", .interfaceClass = 0xFF };
    ASSERT_TRUE(reportDevice(server, echo));

    Reply list;
    ASSERT_TRUE(askUntil(
        "LIST", list,
        [](const Reply& reply) { return reply.output.find("Echo (sky.9)") != std::string::npos; },
        kRendezvousStepLimit))
        << list.output << readFile(log);
    EXPECT_EQ(list.status, 0);

    // The reply comes once the server reports the device in use by us.
    ChildProcess use({ kClient, "-t", "USE,sky.9" });
    ASSERT_TRUE(server.waitForLine("USB 9 BOUND", kRendezvousStepLimit)) << server.output();
    StandInDevice inUse = echo;
    inUse.state = kDeviceInUse;
    inUse.boundUuidFirst = kSkyUuid;
    inUse.clientId = "me";
    ASSERT_TRUE(reportDevice(server, inUse));
    EXPECT_EQ(use.wait(), 0) << use.output();
    EXPECT_EQ(use.output(), "OK\n");
    // Enumerating reads the device's descriptors: control transfers out
    // and their data back, all through the channel.
    EXPECT_TRUE(server.waitUntil([&] { return configurationSet(server, 9); }, kRendezvousStepLimit))
        << "the used device was not enumerated\n"
        << readFile(log);
    list = control("LIST");
    EXPECT_NE(list.output.find("Echo (sky.9) (In-use by you)"), std::string::npos) << list.output;

    const Reply exit = control("EXIT");
    EXPECT_EQ(exit.status, 0) << exit.output;
    EXPECT_EQ(service.wait(kRendezvousStepLimit), 0) << readFile(log);
    // The client ended its side in order: TLS with its close notification,
    // the relayed session with it.
    if (row.tls) {
        EXPECT_FALSE(peer.waitFor("ENDED").empty()) << peer.output();
        EXPECT_NE(peer.output().find("ENDED CLEANLY"), std::string::npos) << peer.output();
    }
    EXPECT_TRUE(server.waitForLine("SESSION 1 CLOSED", kRendezvousStepLimit)) << server.output();
}

class SkylaneClientProcessTest : public ::testing::TestWithParam<Row> { };

TEST_P(SkylaneClientProcessTest, listedAddressBecomesAConnectionWhoseDeviceIsListedAndUsed)
{
    if (!hasRegistrableAddress())
        GTEST_SKIP()
            << "no IPv4 address besides 127.0.0.1 to register from; the namespace rows cover the road";
    runThroughTheProgram(GetParam(), Places {});
}

INSTANTIATE_TEST_SUITE_P(Rows, SkylaneClientProcessTest, ::testing::ValuesIn(kRows), rowName);

// A server behind the rendezvous that floods the client with notices
// through the channel: the channel's queues hold as the stream's do.
TEST(SkylaneClientFloodTest, aFloodThroughTheChannelKeepsMemoryBoundedAndTheServiceAnswering)
{
    if (!hasRegistrableAddress())
        GTEST_SKIP() << "no IPv4 address besides 127.0.0.1 to register from";
    PrivateRoot root;
    MessageFloodServer flood("notice",
        { "server-name=sky", "hostname=sky", "skylane-available=1", "skylane-enabled=1",
            "skylane-id=" + hex(kServerId), "skylane-pin=" + hex(kServerPin) });
    ASSERT_NE(flood.port(), 0) << flood.output();

    const Places places;
    RendezvousPeer::Options options;
    options.service = places.service;
    options.server = places.server;
    options.limit = kPeerLimit;
    options.servePlain = std::to_string(flood.port());
    RendezvousPeer peer(options);
    ASSERT_TRUE(peer.ready()) << peer.output();

    const fs::path config = root.dir / "qvui.ini";
    const fs::path log = root.dir / "client.log";
    std::ofstream(config) << "[General]\nAutoFind=0\n[Transport]\nSkylaneHostname=" << places.service
                          << "\nSkylanePort=" << peer.servicePort() << "\n[Settings]\nManualHubs="
                          << base58Encode(kServerId) << "-" << base58Encode(kServerPin) << "\n";
    ChildProcess service({ kClient, "-n", "-l", log.string(), "-c", config.string() });
    ASSERT_TRUE(flood.waitFor("FLOOD STARTED", kRendezvousStepLimit)) << peer.output() << readFile(log);

    const ServiceProbe::Watch watch = ServiceProbe::watchFor(
        root.serviceSocketPath(), service.pid(), MessageFloodServer::kFloodTime, std::chrono::seconds { 1 });
    std::cout << watch.answered << " requests answered, peak resident memory " << (watch.peakBytes >> 20)
              << " MiB\n";
    ASSERT_TRUE(watch.allAnswered) << "request " << watch.answered + 1 << " was not answered within a second\n"
                                   << readFile(log);
    EXPECT_LT(watch.peakBytes, MessageFloodServer::kClientMemoryBound);
    EXPECT_FALSE(flood.sessionEnded()) << flood.output();

    service.sendSignal(SIGTERM);
    EXPECT_EQ(service.wait(MessageFloodServer::kTermLimit), 0) << readFile(log);
}

// A stray sender that floods the client's rendezvous socket with bad
// datagrams (cut short, or punches from an address nobody announced) as
// fast as it can, from the client's connect on, while the service never
// answers it: each datagram is dropped, and the rendezvous says so once an
// attempt, so the flood costs the log a line an attempt and no more.
TEST(SkylaneRendezvousLogFloodTest, aFloodOfBadDatagramsLeavesItsFirstLineWhileTheServiceAnswers)
{
    if (!hasRegistrableAddress())
        GTEST_SKIP() << "no IPv4 address besides 127.0.0.1 to register from";
    PrivateRoot root;
    RendezvousPeer::Options options = RendezvousPeer::loopback("stray_flood", /*stray=*/true);
    options.limit = kPeerLimit;
    RendezvousPeer peer(options);
    ASSERT_TRUE(peer.ready()) << peer.output();

    const fs::path config = root.dir / "qvui.ini";
    const fs::path logPath = root.dir / "client.log";
    std::ofstream(config) << "[General]\nAutoFind=0\n[Transport]\nSkylaneHostname=" << options.service
                          << "\nSkylanePort=" << peer.servicePort() << "\n[Settings]\nManualHubs="
                          << base58Encode(kServerId) << "-" << base58Encode(kServerPin) << "\n";
    ChildProcess service({ kClient, "-n", "-l", logPath.string(), "-c", config.string() });
    ASSERT_FALSE(peer.waitFor("FLOOD", kRendezvousStepLimit).empty()) << peer.output() << readFile(logPath);

    FloodChecks::expectServiceWithstands(root.serviceSocketPath(), service, "BadRendezvousDatagrams");
    FloodChecks::expectTermEndsIt(service);
    const RendezvousPeer::Fields counts = peer.finish();
    std::cout << "BadRendezvousDatagrams: " << counts.at("flooded") << " datagrams sent\n";

    // The stray's port is its own; the line names it last.
    const std::string log = readFile(logPath);
    const std::string line = "Skylane rendezvous ignored a datagram of type 8 from " + options.stray + ":";
    std::size_t written = 0;
    for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
        ++written;
    EXPECT_GE(written, 1u) << log;
    EXPECT_LE(written, peer.all("CONNECT").size()) << log << peer.output();
}

class SkylaneClientNamespacesTest : public ::testing::TestWithParam<Row> { };

TEST_P(SkylaneClientNamespacesTest, listedAddressBecomesAConnectionAcrossNetworkNamespaces)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make network namespaces; the loopback rows cover the same road";
    ThreeNamespaces namespaces;
    if (const std::string problem = namespaces.build(); !problem.empty())
        GTEST_SKIP() << "network namespaces unavailable here: " << problem;
    Places places;
    places.service = ThreeNamespaces::kService;
    places.server = ThreeNamespaces::kServer;
    places.serviceNetns = ThreeNamespaces::path(namespaces.service());
    places.serverNetns = ThreeNamespaces::path(namespaces.server());
    places.clientPrefix = { namespaces.ipCommand(), "netns", "exec", namespaces.client() };
    runThroughTheProgram(GetParam(), places);
}

INSTANTIATE_TEST_SUITE_P(Rows, SkylaneClientNamespacesTest, ::testing::ValuesIn(kRows), rowName);

} // namespace
