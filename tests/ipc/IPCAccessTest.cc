// Privileged commands are kept for administrators: tried by real users over
// the real socket, with the kernel's word for who they are.

#include <arpa/inet.h> // for htonl
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <wx/tokenzr.h>

#include "Base58.h"
#include "ChildProcess.h"
#include "ClientRegistry.h"
#include "CommandAccess.h"
#include "CommandDispatcher.h"
#include "ConnectionEvent.h"
#include "DeviceEvent.h"
#include "FakeApplication.h"
#include "IPCTestPeers.h"
#include "LogCapture.h"
#include "ScriptedIPCServer.h"
#include "SecondUser.h"
#include "TempDir.h"
#include "WxLoopTest.h"

namespace {

// One server reachable through the rendezvous, whose identifier and PIN
// the client knows.
class RendezvousRegistry : public ClientRegistry {
public:
    RendezvousRegistry()
    {
        connection.connectionId = 3;
        connection.serverName = "Desk";
        connection.hostname = "desk";
        connection.skylaneAvailable = true;
        connection.skylaneEnabled = true;
        connection.skylaneId.fill(0x11);
        connection.skylanePin = { 0xC0, 0xC1, 0xC2, 0xC3 };
    }

    void visitConnections(const std::function<bool(const Entry&)>& visit) override
    {
        visit({ connection, devices, ports });
    }
    bool visitDevice(std::uint16_t connectionId, std::uint32_t address,
        const std::function<void(const ConnectionEvent&, const DeviceEvent&)>& visit) override
    {
        const auto device = std::find_if(
            devices.begin(), devices.end(), [&](const DeviceEvent& d) { return d.address == address; });
        if (connectionId != connection.connectionId || device == devices.end())
            return false;
        visit(connection, *device);
        return true;
    }
    bool serverAutoUse(const ConnectionEvent&) override { return false; }
    AutoUse deviceAutoUse(const ConnectionEvent&, const DeviceEvent&) override { return {}; }

    [[nodiscard]] std::string pinText() const { return base58Encode(connection.skylanePin); }

    ConnectionEvent connection;
    std::list<DeviceEvent> devices;
    std::unordered_map<std::uint32_t, wxString> ports;
};

class IPCAccessTest : public WxLoopTest {
protected:
    // The stand-in dispatcher reads "WORD,argument1,argument2" and asks the
    // server whether the requester may run it, as the dispatcher does.
    void startServer(std::chrono::milliseconds requestTimeout = PosixIPCServer::Options {}.requestTimeout)
    {
        // Other users must reach the socket inside the test's folder.
        chmod(dir.path().c_str(), 0755);
        PosixIPCServer::Options options;
        options.paths.requestPipe = (dir / "qvclient").string();
        options.paths.responsePipe = (dir / "qvclient_response").string();
        options.paths.socketDirectory = (dir / "qvclient_ipc").string();
        options.requestTimeout = requestTimeout;
        server = std::make_unique<ScriptedIPCServer>(
            &app, options, [this](const wxString& request, SyncClass& sync) {
                wxArrayString tokens = wxStringTokenize(wxString(request).Trim(), ",", wxTOKEN_RET_EMPTY_ALL);
                tokens.resize(3);
                const auto refusal = server->refusalFor(tokens[0], tokens[1], tokens[2], sync.peer);
                return refusal ? *refusal : "PERMITTED " + tokens[0];
            });
        ASSERT_TRUE(server->start());
    }

    // The real dispatcher behind the real socket.
    void startDispatchingServer()
    {
        chmod(dir.path().c_str(), 0755);
        PosixIPCServer::Options options;
        options.paths.requestPipe = (dir / "qvclient").string();
        options.paths.responsePipe = (dir / "qvclient_response").string();
        options.paths.socketDirectory = (dir / "qvclient_ipc").string();
        server = std::make_unique<ScriptedIPCServer>(&app, options);
        server->setClientRegistry(&registry, "qvclient");
        ASSERT_TRUE(server->start());
    }

    void TearDown() override
    {
        if (server)
            server->stop();
        WxLoopTest::TearDown();
    }

    std::string runPeer(const std::vector<std::string>& command)
    {
        ChildProcess peer(command);
        EXPECT_EQ(waitWhilePumping(peer, kPeerLimit), 0) << peer.output();
        return peer.output();
    }

    std::string askOverSocket(const std::string& request, const std::string& asUser = {})
    {
        return pythonClientReply(
            runPeer(pythonClientCommand(server->paths().socketPath(), request, "ended", asUser)));
    }

    TempDir dir;
    LogCapture log;
    FakeApplication app;
    RendezvousRegistry registry;
    std::unique_ptr<ScriptedIPCServer> server;
};

MATCHER(IsRefusal, "a refusal")
{
    return arg.rfind("ERROR", 0) == 0 && arg.find("is not permitted") != std::string::npos;
}

TEST_F(IPCAccessTest, anotherUserMayRunOpenCommandsButPrivilegedOnesOnlyInTheAdminGroup)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "creating a second user for this test needs root";
    SecondUser user;
    ASSERT_TRUE(user.created());
    startServer();

    EXPECT_EQ(askOverSocket("LIST", user.name), "PERMITTED LIST");
    EXPECT_EQ(
        askOverSocket("CONFIG_READ_STRING,/General/Language", user.name), "PERMITTED CONFIG_READ_STRING");
    EXPECT_THAT(askOverSocket("EXIT", user.name), IsRefusal());
    EXPECT_THAT(
        askOverSocket("CONFIG_WRITE_STRING,/Events/onClientAfterBind,touch /tmp/x", user.name), IsRefusal());
    EXPECT_THAT(askOverSocket("CONFIG_READ_STRING,/General/PresavedPasswords", user.name), IsRefusal());
    // The default group is "sudo", which the new user is not in.
    EXPECT_THAT(askOverSocket("EXIT", user.name), ::testing::HasSubstr("\"sudo\""));

    // A group the user belongs to besides its own makes it an administrator.
    app.set(CommandAccess::kAdminGroupKey, user.extraGroup);
    EXPECT_EQ(askOverSocket("EXIT", user.name), "PERMITTED EXIT");
    // So does its primary group.
    app.set(CommandAccess::kAdminGroupKey, user.name);
    EXPECT_EQ(askOverSocket("CONFIG_READ_STRING,/General/PresavedPasswords", user.name),
        "PERMITTED CONFIG_READ_STRING");
}

TEST_F(IPCAccessTest, theClientsOwnUserMayRunPrivilegedCommandsOverTheSocketButNobodyOverThePipes)
{
    startServer();
    EXPECT_EQ(askOverSocket("EXIT"), "PERMITTED EXIT");

    // Pipes carry no credentials: even this same user is refused there.
    const std::string output = runPeer({ "/bin/sh", "-c", R"(printf 'EXIT\n' > "$1" && cat "$2")", "sh",
        server->paths().requestPipe, server->paths().responsePipe });
    EXPECT_THAT(output, IsRefusal());
    const std::string open = runPeer({ "/bin/sh", "-c", R"(printf 'LIST\n' > "$1" && cat "$2")", "sh",
        server->paths().requestPipe, server->paths().responsePipe });
    EXPECT_EQ(open, "PERMITTED LIST");
}

// Every privileged command word of the real table, as another user sends
// it over the real socket: refused with the usual text, and nothing is done.
TEST_F(IPCAccessTest, anotherUserIsRefusedEveryPrivilegedWordOfTheTable)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "creating a second user for this test needs root";
    SecondUser user;
    ASSERT_TRUE(user.created());
    startDispatchingServer();

    CommandDispatcher table(*server, &app);
    int privileged = 0;
    for (const wxString& word : table.commandWords()) {
        // The two words whose arguments decide are tried with the
        // arguments that make them privileged.
        wxString request = word;
        if (word.StartsWith("CONFIG_READ"))
            request << ",/General/PresavedPasswords";
        else if (word == "CUSTOM EVENT")
            request << ",5,onClientAfterBind=/bin/true";
        else if (!CommandAccess::isPrivileged(word, "", ""))
            continue;
        ++privileged;
        SCOPED_TRACE(request.ToStdString());
        const std::size_t writes = app.writeCount();
        EXPECT_THAT(askOverSocket(request.ToStdString(), user.name), IsRefusal());
        EXPECT_EQ(app.writeCount(), writes);
    }
    // The access rule's own count, so that a word dropped from it shows.
    EXPECT_EQ(privileged, 34);
}

// The rendezvous PIN is a password to the server: others see "***" in its
// place, in each of the three answers that carry it; the owner sees it.
TEST_F(IPCAccessTest, anotherUserSeesStarsInPlaceOfEveryRendezvousPin)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "creating a second user for this test needs root";
    SecondUser user;
    ASSERT_TRUE(user.created());
    const std::string manualEntry = "ABCDEFGHJKLMNPQRSTU-Pin9";
    app.set("/Settings/ManualHubs", wxString::FromUTF8("host:7575," + manualEntry));
    startDispatchingServer();
    const std::string pin = registry.pinText();
    const std::string id = base58Encode(registry.connection.skylaneId);

    struct Query {
        std::string request;
        std::string shown; // what the owner sees
        std::string hidden; // what the other user sees instead
    };
    const std::vector<Query> queries = {
        { "MANUAL HUB LIST", "host:7575\n" + manualEntry + "\n", "host:7575\nABCDEFGHJKLMNPQRSTU-***\n" },
        { "SERVER INFO,Desk", "SKYLANE: " + id + "-" + pin, "SKYLANE: " + id + "-***" },
        { "GET CLIENT STATE", "skylanePin=\"wMHCww==\"", "skylanePin=\"***\"" },
    };
    for (const Query& query : queries) {
        SCOPED_TRACE(query.request);
        const std::string owners = askOverSocket(query.request);
        const std::string others = askOverSocket(query.request, user.name);
        EXPECT_THAT(owners, ::testing::HasSubstr(query.shown));
        EXPECT_THAT(others, ::testing::HasSubstr(query.hidden));
        EXPECT_THAT(others, ::testing::Not(::testing::HasSubstr(query.shown)));
        EXPECT_THAT(others, ::testing::Not(::testing::HasSubstr("Pin9")));
    }

    // An administrator by group sees them again.
    app.set(CommandAccess::kAdminGroupKey, user.extraGroup);
    EXPECT_THAT(askOverSocket("SERVER INFO,Desk", user.name), ::testing::HasSubstr(pin));
}

// Restores the descriptor limit it lowered.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t soft)
    {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = soft;
        setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

private:
    rlimit saved_ {};
};

std::size_t openDescriptors()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// Another user opens 2,000 connections and sends nothing. The client, with
// a few hundred descriptors to spare, keeps serving its owner and can still
// open connections of its own, as it does to reach its servers.
TEST_F(IPCAccessTest, twoThousandIdleConnectionsOfAnotherUserLeaveTheOwnerAndTheServersTheirDescriptors)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "connecting as a second user needs root to create one";
    SecondUser user;
    ASSERT_TRUE(user.created());
    // Long enough that no idle connection is dropped for its silence while
    // the test runs: the limits alone must hold.
    startServer(std::chrono::minutes { 5 });
    const std::size_t before = openDescriptors();
    // Without the limits every idle connection would hold a descriptor
    // here, and 2,000 do not fit.
    DescriptorLimit limit(static_cast<rlim_t>(before + 400));

    ChildProcess idle(
        user.runAs({ "/usr/bin/python3", QV_IDLE_CLIENTS_SCRIPT, server->paths().socketPath(), "2000" }));
    ASSERT_TRUE(idle.waitForOutput("CONNECTED 2000\n", std::chrono::seconds { 60 })) << idle.output();

    EXPECT_EQ(askOverSocket("LIST"), "PERMITTED LIST");
    EXPECT_LE(openDescriptors(), before + PosixIPCServer::Options {}.maxClientsPerUser + 16);

    // A connection out over loopback, as to a server, still opens and
    // carries bytes.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int outgoing = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(outgoing, 0) << "no descriptor left for a server connection";
    ASSERT_EQ(connect(outgoing, reinterpret_cast<sockaddr*>(&address), length), 0);
    const int incoming = accept(listener, nullptr, nullptr);
    ASSERT_GE(incoming, 0);
    ASSERT_EQ(send(outgoing, "hello", 5, MSG_NOSIGNAL), 5);
    char received[5] = {};
    EXPECT_EQ(recv(incoming, received, sizeof received, MSG_WAITALL), 5);
    EXPECT_EQ(std::string(received, 5), "hello");
    close(incoming);
    close(outgoing);
    close(listener);

    // The turned-away connections are logged by the burst, not one by one.
    std::size_t refusalLines = 0;
    for (const std::string& line : log.texts())
        refusalLines += line.find("too many local connections") != std::string::npos ? 1 : 0;
    EXPECT_GE(refusalLines, 1u);
    EXPECT_LE(refusalLines, 5u);

    idle.writeInput("done\n");
    EXPECT_EQ(waitWhilePumping(idle, kPeerLimit), 0) << idle.output();
}

} // namespace
