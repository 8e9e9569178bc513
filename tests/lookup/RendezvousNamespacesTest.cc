#include <fcntl.h>
#include <signal.h> // for kill
#include <sched.h> // for setns
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "EngineRun.h"
#include "RendezvousPeer.h"
#include "RendezvousTestSupport.h"
#include "TestRendezvousLookup.h"

namespace {

using namespace RendezvousTestSupport;
using namespace std::chrono_literals;

// Addresses from the range set aside for testing network equipment; they
// exist only inside the namespaces below and are never routed anywhere.
constexpr const char* kClientToService = "198.18.1.1";
constexpr const char* kService = "198.18.1.2";
constexpr const char* kClientToServer = "198.18.2.1";
constexpr const char* kServer = "198.18.2.2";

std::string ipCommand()
{
    for (const char* path : { "/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip" })
        if (access(path, X_OK) == 0)
            return path;
    return {};
}

// Three network namespaces, client, service and server, the client joined
// to each of the others by a veth pair, made with ip(8) and removed with
// everything in them when the object dies, whatever happened in between.
// Nothing is created in the machine's own namespace: each pair is made
// inside the client's namespace with its other end in the peer's.
class ThreeNamespaces {
public:
    ThreeNamespaces()
        : ip_(ipCommand())
        , prefix_("qvr" + std::to_string(getpid()))
    {
    }

    ~ThreeNamespaces()
    {
        for (const std::string& name : created_)
            (void)run({ "netns", "delete", name });
    }

    ThreeNamespaces(const ThreeNamespaces&) = delete;
    ThreeNamespaces& operator=(const ThreeNamespaces&) = delete;

    // Empty on success, else what failed.
    [[nodiscard]] std::string build()
    {
        if (ip_.empty())
            return "ip(8) not found";
        removeLeftovers();
        for (const std::string& name : { client(), service(), server() }) {
            (void)run({ "netns", "delete", name }); // left over by a killed run of this pid
            if (run({ "netns", "add", name }) != 0)
                return "cannot add network namespace " + name;
            created_.push_back(name);
            if (run({ "-n", name, "link", "set", "lo", "up" }) != 0)
                return "cannot bring up lo in " + name;
        }
        const std::vector<std::vector<std::string>> steps {
            { "-n", client(), "link", "add", prefix_ + "cs", "type", "veth", "peer", "name", prefix_ + "sc", "netns",
                service() },
            { "-n", client(), "link", "add", prefix_ + "cv", "type", "veth", "peer", "name", prefix_ + "vc", "netns",
                server() },
            { "-n", client(), "addr", "add", std::string(kClientToService) + "/24", "dev", prefix_ + "cs" },
            { "-n", client(), "addr", "add", std::string(kClientToServer) + "/24", "dev", prefix_ + "cv" },
            { "-n", service(), "addr", "add", std::string(kService) + "/24", "dev", prefix_ + "sc" },
            { "-n", server(), "addr", "add", std::string(kServer) + "/24", "dev", prefix_ + "vc" },
            { "-n", client(), "link", "set", prefix_ + "cs", "up" },
            { "-n", client(), "link", "set", prefix_ + "cv", "up" },
            { "-n", service(), "link", "set", prefix_ + "sc", "up" },
            { "-n", server(), "link", "set", prefix_ + "vc", "up" },
            // Either of the client's addresses may be the one it registers
            // from; both peers reach both through the client.
            { "-n", service(), "route", "add", "default", "via", kClientToService },
            { "-n", server(), "route", "add", "default", "via", kClientToServer },
        };
        for (const auto& step : steps)
            if (run(step) != 0)
                return "ip step failed: " + step[2] + " " + step[3] + " " + step[4];
        return {};
    }

    [[nodiscard]] std::string client() const { return prefix_ + "c"; }
    [[nodiscard]] std::string service() const { return prefix_ + "s"; }
    [[nodiscard]] std::string server() const { return prefix_ + "v"; }
    [[nodiscard]] static std::string path(const std::string& name) { return "/run/netns/" + name; }

private:
    // A run that died before its destructor (a sanitizer's abort, a kill)
    // left its namespaces behind; they are named after its process id.
    void removeLeftovers() const
    {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/run/netns", error)) {
            const std::string name = entry.path().filename().string();
            if (name.size() < 5 || name.rfind("qvr", 0) != 0)
                continue;
            const std::string digits = name.substr(3, name.size() - 4);
            if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
                continue;
            const pid_t owner = static_cast<pid_t>(std::stol(digits));
            if (kill(owner, 0) != 0 && errno == ESRCH)
                (void)run({ "netns", "delete", name });
        }
    }

    int run(const std::vector<std::string>& arguments) const
    {
        std::vector<std::string> command { ip_ };
        command.insert(command.end(), arguments.begin(), arguments.end());
        ChildProcess process(command);
        process.closeInput();
        return process.wait(10s);
    }

    std::string ip_;
    std::string prefix_;
    std::vector<std::string> created_;
};

struct NamespaceRow {
    std::string name;
    std::string caseName;
    bool clientMode;
    std::string peerRole;
};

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
    if (const std::string problem = namespaces.build(); !problem.empty())
        GTEST_SKIP() << "network namespaces unavailable here: " << problem;

    const NamespaceRow& row = GetParam();
    RendezvousPeer::Options options;
    options.caseName = row.caseName;
    options.service = kService;
    options.server = kServer;
    options.serviceNetns = ThreeNamespaces::path(namespaces.service());
    options.serverNetns = ThreeNamespaces::path(namespaces.server());
    RendezvousPeer peer(options);
    ASSERT_TRUE(peer.ready()) << peer.output();
    TestRendezvousLookup lookup(kService, peer.servicePort());
    const std::string clientNamespace = ThreeNamespaces::path(namespaces.client());
    bool entered = false;
    {
        // The engine's thread enters the client's namespace; the threads
        // it starts are born there, and the system's own list of local
        // addresses is the client namespace's.
        EngineRun run(lookup, fastTimes(), [&clientNamespace, &entered] {
            const int fd = open(clientNamespace.c_str(), O_RDONLY | O_CLOEXEC);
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
    EXPECT_TRUE(endpointText(offer.peerAddress).rfind(std::string(kServer) + ":", 0) == 0);
    const std::string local = endpointText(offer.localAddress);
    EXPECT_TRUE(local.rfind(std::string(kClientToService) + ":", 0) == 0
        || local.rfind(std::string(kClientToServer) + ":", 0) == 0)
        << local;
    EXPECT_EQ(hex(offer.localKey), RendezvousPeer::Fields(peer.all("KEY").back())["key"]);
    EXPECT_TRUE(echoesThrough(offer.socket, offer.peerAddress));
    EXPECT_EQ(RendezvousPeer::Fields(peer.waitFor("SERVER_DONE"))["clientMode"], row.clientMode ? "false" : "true");
}

INSTANTIATE_TEST_SUITE_P(Rows, RendezvousNamespacesTest,
    ::testing::Values(
        NamespaceRow { .name = "answerFirst", .caseName = "answer_first", .clientMode = false, .peerRole = "client" },
        NamespaceRow { .name = "crossing", .caseName = "crossing", .clientMode = true, .peerRole = "server" }),
    [](const ::testing::TestParamInfo<NamespaceRow>& info) { return info.param.name; });

} // namespace
