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
#include <vector>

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

std::string unknown(const std::string& request)
{
    return "ERROR: Unknown IPC request \"" + request + "\"";
}

// Answers every request with the unknown-request text around the whole
// request, which the dispatcher itself shortens: the transport's tests see
// exactly what arrived.
wxString echoUnknown(const wxString& request, SyncClass&)
{
    return "ERROR: Unknown IPC request \"" + request + "\"";
}

// A client socket connected to path; -1 when that fails.
int connectTo(const std::string& path)
{
    sockaddr_un address {};
    socklen_t length = 0;
    // A path that does not fit the address fails here, before a socket exists that would need
    // closing.
    if (!makeLocalSocketAddress(path, &address, &length))
        return -1;
    const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client >= 0 && connect(client, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        // Closed on failure, so the caller owns a descriptor only when the result is not -1.
        close(client);
        return -1;
    }
    return client;
}

// Everything the peer sends until it closes (or resets) the connection.
std::string readAll(int socket)
{
    std::string received;
    char chunk[4096];
    // 0 means an orderly close and -1 an error; either ends the loop and keeps what came before.
    // There is no time limit, so the tests call this on a thread of its own while the main loop is
    // pumped.
    for (ssize_t got; (got = recv(socket, chunk, sizeof chunk, 0)) > 0;)
        received.append(chunk, static_cast<std::size_t>(got));
    return received;
}

mode_t modeOf(const fs::path& path)
{
    struct stat status { };
    // lstat does not follow links, so a link is reported as a link. A missing path gives 0, which
    // passes none of the type checks.
    if (lstat(path.c_str(), &status) != 0)
        return 0;
    return status.st_mode;
}

class PosixIPCServerTest : public WxLoopTest {
protected:
    PosixIPCServer::Options options() const
    {
        // Several tests repeat these three names to plant or look for objects in dir, so the names
        // have to change together.
        PosixIPCServer::Options result;
        result.paths.requestPipe = (dir / "qvclient").string();
        result.paths.responsePipe = (dir / "qvclient_response").string();
        result.paths.socketDirectory = (dir / "qvclient_ipc").string();
        return result;
    }

    void startServer(PosixIPCServer::Options serverOptions, ScriptedIPCServer::Script script = {})
    {
        // With an empty script the requests go to the server's own dispatch.
        server = std::make_unique<ScriptedIPCServer>(&app, std::move(serverOptions), std::move(script));
        // A failed ASSERT leaves only this helper; the calling test runs on.
        ASSERT_TRUE(server->start()) << "log:\n" << logText();
    }
    void startServer() { startServer(options()); }

    void TearDown() override
    {
        // Ends the server while app and log still exist. Tests that stop it themselves cause a
        // second call, which must do no harm.
        if (server)
            server->stop();
        WxLoopTest::TearDown();
    }

    // Runs a peer to its end while the main loop serves it; its output.
    std::string runPeer(const std::vector<std::string>& command)
    {
        ChildProcess peer(command);
        // A peer waits for a reply that is made on this thread, so the loop has to be pumped until
        // the process ends. EXPECT instead of ASSERT lets the output be returned even after a
        // failure.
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
    // Declared last and so destroyed first: it is given the address of app.
    std::unique_ptr<ScriptedIPCServer> server;
};

// One exchange of the Python client over the socket.
struct SocketRow {
    std::string name;
    std::string request;
    std::string mode = "ended";
    std::string reply;
    // How many requests must reach the dispatcher. With 0, an empty reply is known to mean that
    // nothing was run, not that the reply was lost.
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
    startServer(options(), echoUnknown);
    const std::string output
        = runPeer(pythonClientCommand(server->paths().socketPath(), row.request, row.mode));
    // The decoded reply is compared, while the raw output goes into the failure message, where an
    // "ERROR" line of the client would show.
    EXPECT_EQ(pythonClientReply(output), row.reply) << output;
    EXPECT_EQ(server->dispatched(), row.dispatched);
}

// The zero-byte row gives the length 5 because the string would otherwise end at the zero itself
// and send only "HE". In the row that is not UTF-8 the readable "HELP" is lost too: the whole text
// becomes empty. The UTF-8 literals are split before "E", which would otherwise be read as part of
// the hex escape. The closing "!" after 6000 letters shows that the tail arrived.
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
    startServer(options(), echoUnknown);
    // 5000 letters and a two-byte character make 5002 bytes; the text around them adds 29, so the
    // reply is 5031 bytes long. The last character also shows that the end is decoded correctly.
    const wxString request = wxString('y', 5000) + wxString::FromUTF8("\xC3\xA9");
    std::atomic<bool> done { false };
    bool sent = false;
    wxString reply;
    wxString error;
    // The client blocks until its reply comes, and the reply needs the main loop, so it cannot run
    // on this thread.
    std::thread client([&] {
        IPCClientOptions clientOptions;
        clientOptions.socketPath = server->paths().socketPath();
        sent = sendIPCCommand(request, reply, error, clientOptions);
        // Set last: the plain variables sent, reply and error are read by the test only after this
        // flag and the join.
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
    // Opening a pipe waits for the other end, and cat ends when the server closes the response
    // pipe. The second request is therefore written only after the first reply is complete.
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
    startServer(options(), echoUnknown);
    // Of the 1500 letters 1023 are kept, and the newline falls into the part that is cut, so the
    // second reply has none. "SECOND" must be thrown away with its writer: if it were kept, the
    // second cat would get its reply instead.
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
    // The redirection opens the pipe and closes it without a byte, so the server meets the end of
    // the file at once.
    runPeer(shellCommand(R"(: > "$1")", server->paths().requestPipe, server->paths().responsePipe));
    // The next writer has to wait for this line. If it opened the pipe before the server saw the
    // end of the file, the two writers would look like one.
    ASSERT_TRUE(pumpUntil([&] { return log.contains("IPC Server fgets failed"); })) << logText();
    const std::string output = runPeer(shellCommand(
        R"(printf 'PING\n' > "$1" && cat "$2")", server->paths().requestPipe, server->paths().responsePipe));
    EXPECT_EQ(output, unknown("PING\n"));
    // The empty exchange was not dispatched as an empty request.
    EXPECT_EQ(server->dispatched(), 1);
}

TEST_F(PosixIPCServerTest, everyObjectGetsItsOwnModeWhateverTheMaskAndStopRemovesThemAll)
{
    // Under this mask an object created with 0666 ends up as 0600 and a directory created with
    // 0755 as 0700. The modes checked below come out only if the server sets them regardless of
    // the mask.
    const mode_t previousMask = umask(077);
    startServer();
    // umask returns the mask it replaces, so this one call puts the old mask back and tells
    // whether the server left 077 in force.
    EXPECT_EQ(umask(previousMask), 077u) << "the server changed the process's file-creation mask";
    // The paths are copied because they are still needed after the stop.
    const IPCPaths paths = server->paths();

    EXPECT_TRUE(S_ISFIFO(modeOf(paths.requestPipe)));
    EXPECT_TRUE(S_ISFIFO(modeOf(paths.responsePipe)));
    EXPECT_TRUE(S_ISSOCK(modeOf(paths.socketPath())));
    EXPECT_TRUE(S_ISDIR(modeOf(paths.socketDirectory)));
    // The mask 07777 drops the file type and keeps the permission, set-id and sticky bits, so a
    // stray one of those fails the test as well.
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
    // The end byte is missing, so the server has to go on waiting for the rest of the request.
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
    // 0 is a close without a single byte; an error text would give 1 and a reset -1.
    EXPECT_EQ(recv(client, &byte, 1, 0), 0) << "the connection should have been closed unanswered";
    close(client);
    // The one dispatch is the later client's "PING"; "HEL" was not run as a request.
    EXPECT_EQ(server->dispatched(), 1);
}

TEST_F(PosixIPCServerTest, stopEndsAPipeExchangeWhoseWriterNeverReadsTheReply)
{
    PosixIPCServer::Options serverOptions = options();
    // Far beyond the test's own time limit: only the stop can end the wait.
    serverOptions.responseWait = std::chrono::hours { 1 };
    startServer(serverOptions);
    // The script uses only $1, so the response pipe is left empty. Nobody opens that pipe for
    // reading, and the server is left with a reply it cannot deliver.
    ChildProcess writer(shellCommand(R"(printf 'PING\n' > "$1")", server->paths().requestPipe, ""));
    // Once the request has been dispatched, what remains of the exchange is the wait for a reader,
    // which the stop must cut short.
    ASSERT_TRUE(pumpUntil([&] { return server->dispatched() == 1; }));
    server->stop();
    EXPECT_FALSE(fs::exists(fs::symlink_status(server->paths().requestPipe)));
}

TEST_F(PosixIPCServerTest, aFileLeftAtAPipePathIsReplacedByAPipe)
{
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the server starts.
    std::ofstream(dir / "qvclient") << "HELP\n"; // a script that wrote while no client ran
    startServer();
    // A plain file at a pipe path gives way, whereas a link there, or a plain file in place of the
    // socket directory, makes the start fail, as the planted cases show.
    EXPECT_TRUE(S_ISFIFO(modeOf(server->paths().requestPipe)));
}

// Something found at one of the places before the start.
struct PlantedRow {
    std::string name;
    // Puts the thing in place; returns the path that must stay as it was.
    std::function<fs::path(const fs::path& dir)> plant;
    // Set where planting needs chown to another user; such a row is skipped without root.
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
    // Created before the planting because the links point into it. It must still be empty at the
    // end.
    fs::create_directory(dir / "target");
    const fs::path planted = row.plant(dir.path());
    // Taken without following a link, so a link replaced by a pipe or a directory shows as a
    // changed type.
    const fs::file_status before = fs::symlink_status(planted);

    server = std::make_unique<ScriptedIPCServer>(&app, options());
    EXPECT_FALSE(server->start());
    EXPECT_TRUE(log.contains("IPC Server refuses")) << logText();

    EXPECT_EQ(fs::symlink_status(planted).type(), before.type());
    EXPECT_TRUE(fs::is_empty(dir / "target")) << "something was created through the link";
    // Nothing of the server is left behind.
    for (const char* name : { "qvclient", "qvclient_response", "qvclient_ipc" }) {
        // The planted object must stay, so it is left out. The other names must be absent, even if
        // the server had created some of them before it met the planted one.
        if (dir / name != planted) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name))) << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedObjectTest,
    ::testing::Values(PlantedRow { .name = "LinkAtTheRequestPipe",
                          .plant =
                              [](const fs::path& dir) {
                                  // The link dangles, since target/fifo does not exist. Creating
                                  // the pipe through it would leave a file in target, which the
                                  // test would notice.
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
                    // This link leads to a real directory, so a check that follows links would see
                    // nothing wrong with it.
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
                    // A separate chmod, because the mode given at creation passes through the mask
                    // and could lose the write bits that this case is about.
                    chmod((dir / "qvclient_ipc").c_str(), 0777);
                    return dir / "qvclient_ipc";
                } },
        PlantedRow { .name = "SocketDirectoryOfAnotherUser",
            .plant =
                [](const fs::path& dir) {
                    fs::create_directory(dir / "qvclient_ipc");
                    // The row runs only as root, so this owner differs from the user the server
                    // runs as.
                    EXPECT_EQ(chown((dir / "qvclient_ipc").c_str(), 65534, 65534), 0);
                    return dir / "qvclient_ipc";
                },
            .needsRoot = true }),
    [](const auto& info) { return info.param.name; });

TEST_F(PosixIPCServerTest, startFailsCleanlyWhenAPipeCannotBeCreated)
{
    PosixIPCServer::Options serverOptions = options();
    // The parent directory does not exist, so only the response pipe fails. A request pipe or
    // socket directory made before that point has to be removed again.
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
    // The name alone has 120 characters, more than the 108 bytes a local socket address holds on
    // Linux. A cut path would put the socket in a different place without a word.
    serverOptions.paths.socketDirectory = (dir / std::string(120, 'd')).string();
    server = std::make_unique<ScriptedIPCServer>(&app, serverOptions);
    EXPECT_FALSE(server->start());
    EXPECT_TRUE(log.contains("is too long")) << logText();
    EXPECT_FALSE(fs::exists(dir / "qvclient"));
}

struct SizeRow {
    std::string name;
    // Bytes before the end byte, which the test adds itself.
    std::size_t length;
    std::string reply;
    int dispatched;
};

void PrintTo(const SizeRow& row, std::ostream* os)
{
    *os << row.name;
}

class RequestSizeTest : public PosixIPCServerTest, public ::testing::WithParamInterface<SizeRow> { };

// The request is read up to its limit and no further: a longer one gets an
// error, is never dispatched, and the client may still read the error
// while it is sending.
TEST_P(RequestSizeTest, aRequestUpToTheLimitIsServedAndALongerOneRefused)
{
    const SizeRow& row = GetParam();
    startServer(options(), [](const wxString& request, SyncClass&) {
        // Returns the size instead of the text to keep the reply short. Each 'z' is one byte and
        // one character, so the length in characters equals the bytes sent.
        return wxString::Format("SIZE %zu", request.length());
    });
    const int client = connectTo(server->paths().socketPath());
    ASSERT_GE(client, 0);
    // Sending and reading run on separate threads, since the refusal can arrive while most of a
    // long request is still unsent.
    std::thread sender([&] {
        const std::string request = std::string(row.length, 'z') + '\x04';
        // The server may stop reading and close first; what is left is
        // refused by the system.
        for (std::size_t sent = 0; sent < request.size();) {
            // send may take only a part, so the loop continues from where it stopped. Without
            // MSG_NOSIGNAL, writing to a connection the server has closed would end the test
            // process with SIGPIPE.
            const ssize_t count = send(client, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (count <= 0)
                break;
            sent += static_cast<std::size_t>(count);
        }
    });
    std::atomic<bool> done { false };
    std::string reply;
    std::thread reader([&] {
        reply = readAll(client);
        done = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return done.load(); }, std::chrono::seconds { 30 }));
    reader.join();
    sender.join();
    // Closed only after both threads have been joined, since both use the descriptor.
    close(client);
    EXPECT_EQ(reply, row.reply);
    EXPECT_EQ(server->dispatched(), row.dispatched);
}

// The end byte does not count towards the limit: 1048576 bytes followed by it are served, and
// 1048577 are refused.
INSTANTIATE_TEST_SUITE_P(Cases, RequestSizeTest,
    ::testing::Values(SizeRow { .name = "AtTheLimit",
                          .length = PosixIPCServer::kMaxRequestBytes,
                          .reply = "SIZE 1048576",
                          .dispatched = 1 },
        SizeRow { .name = "OneByteOver",
            .length = PosixIPCServer::kMaxRequestBytes + 1,
            .reply = PosixIPCServer::kTooLongReply,
            .dispatched = 0 },
        SizeRow { .name = "TenMegabytes",
            .length = 10 * PosixIPCServer::kMaxRequestBytes,
            .reply = PosixIPCServer::kTooLongReply,
            .dispatched = 0 }),
    [](const auto& info) { return info.param.name; });

TEST_F(PosixIPCServerTest, aClientThatSendsNoCompleteRequestInTimeIsClosedUnanswered)
{
    PosixIPCServer::Options serverOptions = options();
    serverOptions.requestTimeout = std::chrono::milliseconds { 200 };
    startServer(serverOptions);
    const int client = connectTo(server->paths().socketPath());
    ASSERT_GE(client, 0);
    // Some bytes have been sent but no end byte, so a limit that only watched for silent clients
    // would not be enough.
    ASSERT_EQ(send(client, "HEL", 3, MSG_NOSIGNAL), 3);
    std::atomic<bool> done { false };
    // Starts with a text of its own, so the empty reply checked below must have come from the
    // reader.
    std::string reply = "unset";
    std::thread reader([&] {
        reply = readAll(client);
        done = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
    reader.join();
    close(client);
    EXPECT_EQ(reply, "");
    EXPECT_EQ(server->dispatched(), 0);
    EXPECT_TRUE(log.contains("sent no complete request within 200 ms")) << logText();
}

// With no descriptor left, accept fails again and again while a
// connection waits; the log says so once, and how often when it is over.
TEST_F(PosixIPCServerTest, acceptFailuresAreLoggedOncePerBurst)
{
    PosixIPCServer::Options serverOptions = options();
    // Shared, so that copies of the function count on the same number, and atomic, because the
    // server calls it on another thread than the test's.
    auto failuresLeft = std::make_shared<std::atomic<int>>(5);
    serverOptions.acceptConnection = [failuresLeft](int listenSocket) {
        // fetch_sub returns the value before the subtraction: calls that see 5, 4, 3, 2 and 1
        // fail, and the one that sees 0 accepts the waiting client. Later calls see negative
        // values and go on accepting.
        if (failuresLeft->fetch_sub(1) > 0) {
            // Set by hand, since a failing accept reports its reason there; this is the 24 that
            // the log line must show.
            errno = EMFILE;
            return -1;
        }
        return accept(listenSocket, nullptr, nullptr);
    };
    startServer(serverOptions, echoUnknown);
    std::atomic<bool> done { false };
    wxString reply;
    std::thread client([&] {
        IPCClientOptions clientOptions;
        clientOptions.socketPath = server->paths().socketPath();
        wxString error;
        EXPECT_TRUE(sendIPCCommand("PING", reply, error, clientOptions)) << error;
        done = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
    client.join();
    EXPECT_EQ(reply, unknown("PING"));
    std::size_t failureLines = 0;
    for (const std::string& line : log.texts())
        failureLines += line.find("IPC Server accept AF_LOCAL socket failed") != std::string::npos ? 1 : 0;
    // Two lines for five failures: the first with the error number and the closing one with the
    // count. Both contain the text searched for.
    EXPECT_EQ(failureLines, 2u) << logText();
    EXPECT_TRUE(log.contains("IPC Server accept AF_LOCAL socket failed, error 24")) << logText();
    EXPECT_TRUE(log.contains("IPC Server accept AF_LOCAL socket failed 5 times in a row")) << logText();
}

// Clients that hold their connections take up the places; one more is
// turned away at once with an error, and the next place that frees up
// serves again.
TEST_F(PosixIPCServerTest, aClientBeyondTheLimitIsTurnedAwayUntilAPlaceFreesUp)
{
    PosixIPCServer::Options serverOptions = options();
    serverOptions.maxClients = 3;
    // Long enough that no idle connection times out and frees its place while the test still
    // counts on all three being taken.
    serverOptions.requestTimeout = std::chrono::minutes { 5 };
    startServer(serverOptions, echoUnknown);
    std::vector<int> idle;
    // Connections are accepted in the order they came, so these three hold the places before the
    // extra one is looked at.
    for (int i = 0; i < 3; ++i) {
        idle.push_back(connectTo(server->paths().socketPath()));
        ASSERT_GE(idle.back(), 0);
    }

    const int extra = connectTo(server->paths().socketPath());
    ASSERT_GE(extra, 0);
    std::atomic<bool> done { false };
    std::string reply;
    std::thread reader([&] {
        // Nothing is sent on this connection: the refusal must come without waiting for a request.
        reply = readAll(extra);
        done = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
    reader.join();
    close(extra);
    EXPECT_EQ(reply, PosixIPCServer::kTooManyReply);
    EXPECT_TRUE(log.contains("too many local connections")) << logText();

    close(idle.front());
    // The server learns of the closed connection on its own thread; until
    // then a new client may still be turned away.
    std::atomic<bool> served { false };
    // Ends the loop when the pump gives up, as the join below would otherwise never return.
    std::atomic<bool> stopTrying { false };
    std::thread asker([&] {
        IPCClientOptions clientOptions;
        clientOptions.socketPath = server->paths().socketPath();
        while (!stopTrying) {
            wxString answer;
            wxString error;
            // The text is compared too, since a client that is turned away may receive the refusal
            // as its answer.
            if (sendIPCCommand("PING", answer, error, clientOptions) && answer == unknown("PING")) {
                served = true;
                return;
            }
        }
    });
    // EXPECT and not ASSERT, so that the thread is still told to end and joined after a failure.
    EXPECT_TRUE(pumpUntil([&] { return served.load(); }));
    stopTrying = true;
    asker.join();
    // Starts at 1 because the first was closed above; its number may by now belong to another
    // descriptor.
    for (std::size_t i = 1; i < idle.size(); ++i)
        close(idle[i]);
}

} // namespace
