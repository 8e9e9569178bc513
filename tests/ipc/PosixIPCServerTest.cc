// The local interface over its real channels: the UNIX socket, driven by a
// Python client, and the named pipes, driven by shell commands.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "FakeApplication.h"
#include "IPCClient.h"
#include "IPCTestPeers.h"
#include "LogCapture.h"
#include "ScriptedIPCServer.h"
#include "TempDir.h"
#include "WxLoopTest.h"

namespace fs = std::filesystem;

namespace {

constexpr auto kPeerLimit = std::chrono::seconds { 30 };

std::string unknown(const std::string& request)
{
    return "ERROR: Unknown IPC request \"" + request + "\"";
}

mode_t modeOf(const fs::path& path)
{
    struct stat status { };
    if (lstat(path.c_str(), &status) != 0)
        return 0;
    return status.st_mode;
}

class PosixIPCServerTest : public WxLoopTest {
protected:
    PosixIPCServer::Options options() const
    {
        PosixIPCServer::Options result;
        result.paths.requestPipe = (dir / "qvclient").string();
        result.paths.responsePipe = (dir / "qvclient_response").string();
        result.paths.socketDirectory = (dir / "qvclient_ipc").string();
        return result;
    }

    void startServer(PosixIPCServer::Options serverOptions, ScriptedIPCServer::Script script = {})
    {
        server = std::make_unique<ScriptedIPCServer>(&app, std::move(serverOptions), std::move(script));
        ASSERT_TRUE(server->start()) << "log:\n" << logText();
    }
    void startServer() { startServer(options()); }

    void TearDown() override
    {
        if (server)
            server->stop();
        WxLoopTest::TearDown();
    }

    // Runs a peer to its end while the main loop serves it; its output.
    std::string runPeer(const std::vector<std::string>& command)
    {
        ChildProcess peer(command);
        EXPECT_EQ(waitWhilePumping(peer, kPeerLimit), 0) << peer.output();
        return peer.output();
    }

    std::string logText() const
    {
        std::string text;
        for (const std::string& line : log.texts())
            text += line + "\n";
        return text;
    }

    TempDir dir;
    LogCapture log;
    FakeApplication app;
    std::unique_ptr<ScriptedIPCServer> server;
};

// One exchange of the Python client over the socket.
struct SocketRow {
    std::string name;
    std::string request;
    std::string mode = "ended";
    std::string reply;
    int dispatched = 1;
};

void PrintTo(const SocketRow& row, std::ostream* os)
{
    *os << row.name;
}

class SocketExchangeTest : public PosixIPCServerTest, public ::testing::WithParamInterface<SocketRow> { };

TEST_P(SocketExchangeTest, aPythonClientGetsTheReplyToWhatCameBeforeTheEndByte)
{
    const SocketRow& row = GetParam();
    startServer();
    const std::string output
        = runPeer(pythonClientCommand(server->paths().socketPath(), row.request, row.mode));
    EXPECT_EQ(pythonClientReply(output), row.reply) << output;
    EXPECT_EQ(server->dispatched(), row.dispatched);
}

INSTANTIATE_TEST_SUITE_P(Cases, SocketExchangeTest,
    ::testing::Values(SocketRow { .name = "Request", .request = "PING", .reply = unknown("PING") },
        SocketRow { .name = "BytesAfterTheEndByteAreIgnored",
            .request = "PING",
            .mode = "ended-then-more",
            .reply = unknown("PING") },
        SocketRow { .name = "NoEndByteNoReplyAndNothingDispatched",
            .request = "EXIT",
            .mode = "unended",
            .reply = "",
            .dispatched = 0 },
        SocketRow {
            .name = "ZeroByteEndsTheText", .request = std::string("HE\0LP", 5), .reply = unknown("HE") },
        SocketRow { .name = "TextThatIsNotUtf8IsEmpty", .request = "\xff\xfeHELP", .reply = unknown("") },
        SocketRow { .name = "Utf8BothWays",
            .request = "GR\xC3\x9C\xC3\x9F"
                       "E \xE2\x82\xAC",
            .reply = unknown("GR\xC3\x9C\xC3\x9F"
                             "E \xE2\x82\xAC") },
        SocketRow { .name = "SeveralKilobytesArriveWhole",
            .request = std::string(6000, 'x') + "!",
            .reply = unknown(std::string(6000, 'x') + "!") }),
    [](const auto& info) { return info.param.name; });

TEST_F(PosixIPCServerTest, theClientFunctionGetsAReplyLongerThanOneReadWhole)
{
    startServer();
    const wxString request = wxString('y', 5000) + wxString::FromUTF8("\xC3\xA9");
    std::atomic<bool> done { false };
    bool sent = false;
    wxString reply;
    wxString error;
    std::thread client([&] {
        IPCClientOptions clientOptions;
        clientOptions.socketPath = server->paths().socketPath();
        sent = sendIPCCommand(request, reply, error, clientOptions);
        done = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
    client.join();
    ASSERT_TRUE(sent) << error;
    EXPECT_EQ(reply, "ERROR: Unknown IPC request \"" + request + "\"");
    EXPECT_TRUE(error.empty());
}

TEST_F(PosixIPCServerTest, aShellClientOverThePipesGetsItsRepliesOneExchangeAfterTheOther)
{
    startServer();
    const std::string output = runPeer(shellCommand(
        R"(printf 'PING\n' > "$1" && cat "$2" && printf '|' && printf 'PONG' > "$1" && cat "$2")",
        server->paths().requestPipe, server->paths().responsePipe));
    // The newline that ends a line stays part of the request; a writer that
    // closes without one ends it as well.
    EXPECT_EQ(output, unknown("PING\n") + "|" + unknown("PONG"));
    EXPECT_EQ(server->dispatched(), 2);
}

TEST_F(PosixIPCServerTest, aPipeRequestIsItsFirstLineCutAfter1023Bytes)
{
    startServer();
    const std::string longLine = std::string(1500, 'a');
    const std::string output
        = runPeer(shellCommand("printf 'FIRST\\nSECOND\\n' > \"$1\" && cat \"$2\" && printf '|' && printf '"
                + longLine + "\\n' > \"$1\" && cat \"$2\"",
            server->paths().requestPipe, server->paths().responsePipe));
    EXPECT_EQ(output, unknown("FIRST\n") + "|" + unknown(std::string(1023, 'a')));
}

TEST_F(PosixIPCServerTest, aPipeWriterThatSendsNothingIsLoggedAndTheNextOneIsServed)
{
    startServer();
    runPeer(shellCommand(R"(: > "$1")", server->paths().requestPipe, server->paths().responsePipe));
    ASSERT_TRUE(pumpUntil([&] { return log.contains("IPC Server fgets failed"); })) << logText();
    const std::string output = runPeer(shellCommand(
        R"(printf 'PING\n' > "$1" && cat "$2")", server->paths().requestPipe, server->paths().responsePipe));
    EXPECT_EQ(output, unknown("PING\n"));
    EXPECT_EQ(server->dispatched(), 1);
}

TEST_F(PosixIPCServerTest, everyObjectGetsItsOwnModeWhateverTheMaskAndStopRemovesThemAll)
{
    const mode_t previousMask = umask(077);
    startServer();
    EXPECT_EQ(umask(previousMask), 077u) << "the server changed the process's file-creation mask";
    const IPCPaths paths = server->paths();

    EXPECT_TRUE(S_ISFIFO(modeOf(paths.requestPipe)));
    EXPECT_TRUE(S_ISFIFO(modeOf(paths.responsePipe)));
    EXPECT_TRUE(S_ISSOCK(modeOf(paths.socketPath())));
    EXPECT_TRUE(S_ISDIR(modeOf(paths.socketDirectory)));
    EXPECT_EQ(modeOf(paths.requestPipe) & 07777, 0666u);
    EXPECT_EQ(modeOf(paths.responsePipe) & 07777, 0666u);
    EXPECT_EQ(modeOf(paths.socketPath()) & 07777, 0666u);
    EXPECT_EQ(modeOf(paths.socketDirectory) & 07777, 0755u);

    server->stop();
    for (const std::string& path :
        { paths.requestPipe, paths.responsePipe, paths.socketPath(), paths.socketDirectory })
        EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
}

TEST_F(PosixIPCServerTest, stopEndsAClientThatNeverFinishesItsRequest)
{
    startServer();
    sockaddr_un address {};
    socklen_t length = 0;
    ASSERT_TRUE(makeLocalSocketAddress(server->paths().socketPath(), &address, &length));
    const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(send(client, "HEL", 3, MSG_NOSIGNAL), 3);
    // Connections are accepted in the order they came: once a later one
    // has been served, this one is being served too.
    std::atomic<bool> done { false };
    std::thread later([&] {
        IPCClientOptions clientOptions;
        clientOptions.socketPath = server->paths().socketPath();
        wxString reply;
        wxString error;
        EXPECT_TRUE(sendIPCCommand("PING", reply, error, clientOptions)) << error;
        done = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
    later.join();

    server->stop();
    char byte = 0;
    EXPECT_EQ(recv(client, &byte, 1, 0), 0) << "the connection should have been closed unanswered";
    close(client);
    EXPECT_EQ(server->dispatched(), 1);
}

TEST_F(PosixIPCServerTest, stopEndsAPipeExchangeWhoseWriterNeverReadsTheReply)
{
    PosixIPCServer::Options serverOptions = options();
    // Far beyond the test's own time limit: only the stop can end the wait.
    serverOptions.responseWait = std::chrono::hours { 1 };
    startServer(serverOptions);
    ChildProcess writer(shellCommand(R"(printf 'PING\n' > "$1")", server->paths().requestPipe, ""));
    ASSERT_TRUE(pumpUntil([&] { return server->dispatched() == 1; }));
    server->stop();
    EXPECT_FALSE(fs::exists(fs::symlink_status(server->paths().requestPipe)));
}

TEST_F(PosixIPCServerTest, aFileLeftAtAPipePathIsReplacedByAPipe)
{
    std::ofstream(dir / "qvclient") << "HELP\n"; // a script that wrote while no client ran
    startServer();
    EXPECT_TRUE(S_ISFIFO(modeOf(server->paths().requestPipe)));
}

// Something found at one of the places before the start.
struct PlantedRow {
    std::string name;
    // Puts the thing in place; returns the path that must stay as it was.
    std::function<fs::path(const fs::path& dir)> plant;
    bool needsRoot = false;
};

void PrintTo(const PlantedRow& row, std::ostream* os)
{
    *os << row.name;
}

class PlantedObjectTest : public PosixIPCServerTest, public ::testing::WithParamInterface<PlantedRow> { };

TEST_P(PlantedObjectTest, isRefusedNotFollowedAndTheServerDoesNotStart)
{
    const PlantedRow& row = GetParam();
    if (row.needsRoot && geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    fs::create_directory(dir / "target");
    const fs::path planted = row.plant(dir.path());
    const fs::file_status before = fs::symlink_status(planted);

    server = std::make_unique<ScriptedIPCServer>(&app, options());
    EXPECT_FALSE(server->start());
    EXPECT_TRUE(log.contains("IPC Server refuses")) << logText();

    EXPECT_EQ(fs::symlink_status(planted).type(), before.type());
    EXPECT_TRUE(fs::is_empty(dir / "target")) << "something was created through the link";
    // Nothing of the server is left behind.
    for (const char* name : { "qvclient", "qvclient_response", "qvclient_ipc" }) {
        if (dir / name != planted) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name))) << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedObjectTest,
    ::testing::Values(PlantedRow { .name = "LinkAtTheRequestPipe",
                          .plant =
                              [](const fs::path& dir) {
                                  fs::create_symlink(dir / "target" / "fifo", dir / "qvclient");
                                  return dir / "qvclient";
                              } },
        PlantedRow { .name = "LinkAtTheResponsePipe",
            .plant =
                [](const fs::path& dir) {
                    fs::create_symlink(dir / "target" / "fifo", dir / "qvclient_response");
                    return dir / "qvclient_response";
                } },
        PlantedRow { .name = "LinkAtTheSocketDirectory",
            .plant =
                [](const fs::path& dir) {
                    fs::create_directory_symlink(dir / "target", dir / "qvclient_ipc");
                    return dir / "qvclient_ipc";
                } },
        PlantedRow { .name = "FileAtTheSocketDirectory",
            .plant =
                [](const fs::path& dir) {
                    std::ofstream(dir / "qvclient_ipc") << "x";
                    return dir / "qvclient_ipc";
                } },
        PlantedRow { .name = "SocketDirectoryEveryUserMayWrite",
            .plant =
                [](const fs::path& dir) {
                    fs::create_directory(dir / "qvclient_ipc");
                    chmod((dir / "qvclient_ipc").c_str(), 0777);
                    return dir / "qvclient_ipc";
                } },
        PlantedRow { .name = "SocketDirectoryOfAnotherUser",
            .plant =
                [](const fs::path& dir) {
                    fs::create_directory(dir / "qvclient_ipc");
                    EXPECT_EQ(chown((dir / "qvclient_ipc").c_str(), 65534, 65534), 0);
                    return dir / "qvclient_ipc";
                },
            .needsRoot = true }),
    [](const auto& info) { return info.param.name; });

TEST_F(PosixIPCServerTest, startFailsCleanlyWhenAPipeCannotBeCreated)
{
    PosixIPCServer::Options serverOptions = options();
    serverOptions.paths.responsePipe = (dir / "missing" / "qvclient_response").string();
    server = std::make_unique<ScriptedIPCServer>(&app, serverOptions);
    EXPECT_FALSE(server->start());
    EXPECT_TRUE(log.contains("IPC Server (mknod server response pipe")) << logText();
    EXPECT_FALSE(fs::exists(dir / "qvclient"));
    EXPECT_FALSE(fs::exists(dir / "qvclient_ipc"));
}

TEST_F(PosixIPCServerTest, aSocketPathTooLongForTheAddressIsRefusedNotCut)
{
    PosixIPCServer::Options serverOptions = options();
    serverOptions.paths.socketDirectory = (dir / std::string(120, 'd')).string();
    server = std::make_unique<ScriptedIPCServer>(&app, serverOptions);
    EXPECT_FALSE(server->start());
    EXPECT_TRUE(log.contains("is too long")) << logText();
    EXPECT_FALSE(fs::exists(dir / "qvclient"));
}

} // namespace
