/*
 * Runs one whole rendezvous with the service, the server and the engine each in a network
 * namespace of its own, once for each row. The namespaces come first, then the scripted peer, then
 * the lookup, which needs the port the peer printed, and last the engine. Once the engine has
 * returned, the test compares the offer it left in the lookup with the row and with the peer's
 * output, and sends a probe through the offered socket.
 */
#include <fcntl.h>
#include <sched.h> // for setns
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "EngineRun.h"
#include "RendezvousPeer.h"
#include "RendezvousTestSupport.h"
#include "TestRendezvousLookup.h"
#include "ThreeNamespaces.h"

namespace {

using namespace RendezvousTestSupport;
using namespace std::chrono_literals;

constexpr const char* kClientToService = ThreeNamespaces::kClientToService;
constexpr const char* kService = ThreeNamespaces::kService;
constexpr const char* kClientToServer = ThreeNamespaces::kClientToServer;
constexpr const char* kServer = ThreeNamespaces::kServer;

struct NamespaceRow {
    std::string name;
    std::string caseName;
    bool clientMode;
    std::string peerRole;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const NamespaceRow& row, std::ostream* out)
{
    *out << row.name;
}

class RendezvousNamespacesTest : public ::testing::TestWithParam<NamespaceRow> { };

TEST_P(RendezvousNamespacesTest, rendezvousSucceedsAcrossThreeNetworkNamespaces)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make network namespaces; the loopback tests cover the same rows";
    ThreeNamespaces namespaces;
    // build returns an empty string on success and the reason otherwise, which turns into a skip,
    // not a failure.
    if (const std::string problem = namespaces.build(); !problem.empty())
        GTEST_SKIP() << "network namespaces unavailable here: " << problem;

    const NamespaceRow& row = GetParam();
    RendezvousPeer::Options options;
    options.caseName = row.caseName;
    options.service = kService;
    options.server = kServer;
    options.serviceNetns = ThreeNamespaces::path(namespaces.service());
    options.serverNetns = ThreeNamespaces::path(namespaces.server());
    // Declared after the namespaces, so it is destroyed before them.
    RendezvousPeer peer(options);
    // The port can only be read once the peer has printed its sockets.
    ASSERT_TRUE(peer.ready()) << peer.output();
    TestRendezvousLookup lookup(kService, peer.servicePort());
    const std::string clientNamespace = ThreeNamespaces::path(namespaces.client());
    // Written on the engine's thread and read here without a lock. That works because the block
    // below ends with the destructor of run, which joins the thread before entered is read.
    bool entered = false;
    {
        // The engine's thread enters the client's namespace; the threads
        // it starts are born there, and the system's own list of local
        // addresses is the client namespace's.
        EngineRun run(lookup, fastTimes(), [&clientNamespace, &entered] {
            const int fd = open(clientNamespace.c_str(), O_RDONLY | O_CLOEXEC);
            // setns moves only the calling thread, so the test's own thread stays where it was.
            // The descriptor can be closed afterwards, as the thread remains in the namespace
            // without it.
            entered = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
            if (fd >= 0)
                close(fd);
        });
        ASSERT_TRUE(run.waitFinished(30s)) << peer.output();
    }
    ASSERT_TRUE(entered);
    ASSERT_EQ(lookup.offers().size(), 1u) << peer.output();
    const TestRendezvousLookup::Offer offer = lookup.offers()[0];
    EXPECT_EQ(offer.clientMode, row.clientMode);
    EXPECT_EQ(offer.peerRole, row.peerRole);
    // rfind with position 0 tests for a prefix. Only the address is compared, since the port is
    // not known beforehand.
    EXPECT_TRUE(endpointText(offer.peerAddress).rfind(std::string(kServer) + ":", 0) == 0);
    const std::string local = endpointText(offer.localAddress);
    // The client has an address towards each of the other two namespaces, and either may be
    // offered.
    EXPECT_TRUE(local.rfind(std::string(kClientToService) + ":", 0) == 0
        || local.rfind(std::string(kClientToServer) + ":", 0) == 0)
        << local;
    EXPECT_EQ(hex(offer.localKey), RendezvousPeer::Fields(peer.all("KEY").back())["key"]);
    EXPECT_TRUE(echoesThrough(offer.socket, offer.peerAddress));
    // The peer reports its own mode, which is the opposite of the client's.
    EXPECT_EQ(RendezvousPeer::Fields(peer.waitFor("SERVER_DONE"))["clientMode"], row.clientMode ? "false" : "true");
}

INSTANTIATE_TEST_SUITE_P(Rows, RendezvousNamespacesTest,
    ::testing::Values(
        NamespaceRow { .name = "answerFirst", .caseName = "answer_first", .clientMode = false, .peerRole = "client" },
        NamespaceRow { .name = "crossing", .caseName = "crossing", .clientMode = true, .peerRole = "server" }),
    [](const ::testing::TestParamInfo<NamespaceRow>& info) { return info.param.name; });

} // namespace
