// The client side of the local socket against stand-in instances that
// answer, answer nothing, or no longer accept.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "IPCClient.h"
#include "SecondUser.h"
#include "TempDir.h"

namespace {

// A listening local socket that the test drives by hand.
class StandInInstance {
public:
    // Listens by the time it returns, so a client can connect before anyone calls accept; the
    // backlog bounds how many such connections may wait. Failures are recorded with EXPECT because
    // the ASSERT macros return from the function, which a constructor does not allow.
    StandInInstance(const std::string& path, int backlog)
    {
        sockaddr_un address {};
        socklen_t length = 0;
        EXPECT_TRUE(makeLocalSocketAddress(path, &address, &length));
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(listen(fd_, backlog), 0);
    }
    ~StandInInstance() { close(fd_); }
    // The object owns its descriptor, and a copy would close it a second time.
    StandInInstance(const StandInInstance&) = delete;
    StandInInstance& operator=(const StandInInstance&) = delete;

    // Lent for accept only; the caller must not close it.
    [[nodiscard]] int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// Everything but the socket path keeps its default, so each test changes just the option it is
// about.
IPCClientOptions optionsFor(const std::string& path)
{
    IPCClientOptions options;
    options.socketPath = path;
    return options;
}

TEST(IPCClientTest, withNoInstanceRunningItFailsWithTheConnectMessage)
{
    TempDir dir;
    // A marker value, so that the check at the end shows a failed call leaves the caller's reply
    // alone.
    wxString reply = "untouched";
    wxString error;
    EXPECT_FALSE(sendIPCCommand("LIST", reply, error, optionsFor((dir / "socket").string())));
    // Error 2 is ENOENT: the fresh folder holds no socket file at that path.
    EXPECT_TRUE(error.StartsWith("IPC client AF_UNIX connect error 2 (")) << error;
    EXPECT_TRUE(error.EndsWith(". Make sure the client is already running before calling the IPC")) << error;
    EXPECT_EQ(reply, "untouched");
}

TEST(IPCClientTest, sendsTheRequestAndEndByteAndTakesAnEmptyReplyAsOne)
{
    TempDir dir;
    const std::string path = (dir / "socket").string();
    StandInInstance instance(path, 5);
    std::string received;
    // Written from the framing alone: bytes up to 0x04, then close.
    std::thread server([&] {
        const int client = accept(instance.fd(), nullptr, nullptr);
        char byte = 0;
        // Reads byte by byte and stops at the end byte without storing it, or when the client
        // closes. The comparison below therefore covers the request text alone.
        while (recv(client, &byte, 1, 0) == 1 && byte != 0x04)
            received += byte;
        // Closing is what ends a reply, so closing without sending anything is a complete, empty
        // reply and not a failure.
        close(client);
    });
    wxString reply = "untouched";
    wxString error;
    const bool sent
        = sendIPCCommand(wxString::FromUTF8("LIST REVERSE,S\xC3\xA9R"), reply, error, optionsFor(path));
    // Joined before the checks because the thread writes to received, which may only be read once
    // the thread has ended.
    server.join();
    EXPECT_TRUE(sent) << error;
    EXPECT_EQ(received, "LIST REVERSE,S\xC3\xA9R");
    // The marker is gone: an empty reply overwrites what the caller had.
    EXPECT_EQ(reply, "");
    EXPECT_TRUE(error.empty());
}

TEST(IPCClientTest, anInstanceThatNeverAnswersCannotHangTheClient)
{
    TempDir dir;
    const std::string path = (dir / "socket").string();
    // Its backlog takes the connection; nobody ever reads or answers.
    StandInInstance instance(path, 5);
    IPCClientOptions options = optionsFor(path);
    // Connecting succeeds through the backlog, so this limit on the reply is the one that has to
    // end the call.
    options.replyTimeout = std::chrono::milliseconds { 100 };
    wxString reply = "untouched";
    wxString error;
    EXPECT_FALSE(sendIPCCommand("IS SERVICE", reply, error, options));
    EXPECT_TRUE(error.Contains("no complete reply")) << error;
    EXPECT_EQ(reply, "untouched");
}

TEST(IPCClientTest, anInstanceThatNoLongerAcceptsCannotHangTheConnect)
{
    TempDir dir;
    const std::string path = (dir / "socket").string();
    // On Linux a backlog of 0 still lets one connection wait.
    StandInInstance instance(path, 0);
    // The one waiting connection fills the backlog.
    sockaddr_un address {};
    socklen_t length = 0;
    ASSERT_TRUE(makeLocalSocketAddress(path, &address, &length));
    const int waiting = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Succeeds although nobody accepts, and takes the only place in the queue, so the client's own
    // connect below finds it full.
    ASSERT_EQ(connect(waiting, reinterpret_cast<sockaddr*>(&address), length), 0);

    IPCClientOptions options = optionsFor(path);
    options.connectTimeout = std::chrono::milliseconds { 100 };
    wxString reply;
    wxString error;
    EXPECT_FALSE(sendIPCCommand("IS SERVICE", reply, error, options));
    // Only the start of the message is checked, which leaves the error number open.
    EXPECT_TRUE(error.StartsWith("IPC client AF_UNIX connect error")) << error;
    close(waiting);
}

// Answers one connection with its name, written from the framing alone.
void answerOnce(StandInInstance& instance, const std::string& name)
{
    const int client = accept(instance.fd(), nullptr, nullptr);
    char byte = 0;
    // Takes in the whole request before answering, up to the end byte or the client's close.
    while (recv(client, &byte, 1, 0) == 1 && byte != 0x04) { }
    // MSG_NOSIGNAL turns a client that has already gone into a failed send; otherwise SIGPIPE
    // would end the whole test program.
    send(client, name.data(), name.size(), MSG_NOSIGNAL);
    close(client);
}

// The service's place is asked first; the shared one only when nothing
// listens there.
TEST(IPCClientTest, asksTheFirstPlaceAndTheFallbackOnlyWhenNothingListensThere)
{
    for (const bool serviceRuns : { true, false }) {
        SCOPED_TRACE(serviceRuns ? "service runs" : "no service");
        TempDir dir;
        IPCClientOptions options = optionsFor((dir / "service").string());
        options.fallbackSocketPath = (dir / "shared").string();
        // The shared place listens in both rounds, so the reply "service" shows that the first
        // place was preferred and not merely the only one there.
        StandInInstance shared(options.fallbackSocketPath, 5);
        std::unique_ptr<StandInInstance> service;
        if (serviceRuns)
            service = std::make_unique<StandInInstance>(options.socketPath, 5);
        // Accepts only on the listener expected to be asked, and the name in the reply tells which
        // one it was.
        std::thread server([&] { answerOnce(serviceRuns ? *service : shared, serviceRuns ? "service" : "shared"); });
        wxString reply;
        wxString error;
        EXPECT_TRUE(sendIPCCommand("IS SERVICE", reply, error, options)) << error;
        server.join();
        EXPECT_EQ(reply, serviceRuns ? "service" : "shared");
    }
}

// A listener of another user hears nothing, unless that user owns the
// folder the client was told to trust.
TEST(IPCClientTest, refusesAListenerOfAnotherUserUnlessItOwnsTheTrustedFolder)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a listener of another user needs root to create one";
    SecondUser user;
    ASSERT_TRUE(user.created());
    for (const bool trusted : { false, true }) {
        SCOPED_TRACE(trusted ? "owns the trusted folder" : "a stranger");
        TempDir dir;
        // The second user's process has to create its socket file in this folder.
        std::filesystem::permissions(dir.path(), std::filesystem::perms(0777));
        const std::string path = (dir / "socket").string();
        // The listener prints what it received as hex, so a client that connects and closes
        // without sending a byte leaves "GOT " with nothing after it. It answers only if something
        // came.
        const std::string listener = R"(
import socket, sys
with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as server:
    server.bind(sys.argv[1])
    server.listen(1)
    print("LISTENING", flush=True)
    client, _ = server.accept()
    client.settimeout(30)
    got = b""
    while not got.endswith(b"\x04"):
        chunk = client.recv(4096)
        if not chunk:
            break
        got += chunk
    print("GOT " + got.hex(), flush=True)
    if got:
        client.sendall(b"OK")
    client.close()
)";
        ChildProcess peer(user.runAs({ "/usr/bin/python3", "-c", listener, path }));
        // Printed after listen, so the client cannot arrive before the socket is ready.
        ASSERT_TRUE(peer.waitForOutput("LISTENING\n")) << peer.output();
        IPCClientOptions options = optionsFor(path);
        if (trusted) {
            std::filesystem::create_directory(dir / "service");
            // Trust comes from who owns this folder, not from where the socket lies: the socket
            // stays outside it in both rounds.
            ASSERT_EQ(chown((dir / "service").c_str(), static_cast<uid_t>(user.uid()), 0), 0);
            options.trustedFolder = (dir / "service").string();
        }
        wxString reply;
        wxString error;
        const bool sent = sendIPCCommand("USE,desk.5,secret", reply, error, options);
        // Waits for the listener to finish, so that its output is complete when it is searched
        // below.
        EXPECT_EQ(peer.wait(), 0) << peer.output();
        if (trusted) {
            EXPECT_TRUE(sent) << error;
            EXPECT_EQ(reply, "OK");
        } else {
            EXPECT_FALSE(sent);
            EXPECT_EQ(error,
                wxString::Format("IPC client refuses the instance at %s: it runs as user %lu, not as root or this user",
                    path, user.uid()));
            // An empty "GOT " line shows that the refusal came before any byte of the request,
            // which here carries a password-like argument, was sent.
            EXPECT_NE(peer.output().find("GOT \n"), std::string::npos) << peer.output();
        }
    }
}

} // namespace
