// The client side of the local socket against stand-in instances that
// answer, answer nothing, or no longer accept.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "IPCClient.h"
#include "TempDir.h"

namespace {

// A listening local socket that the test drives by hand.
class StandInInstance {
public:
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
    StandInInstance(const StandInInstance&) = delete;
    StandInInstance& operator=(const StandInInstance&) = delete;

    [[nodiscard]] int fd() const { return fd_; }

private:
    int fd_ = -1;
};

IPCClientOptions optionsFor(const std::string& path)
{
    IPCClientOptions options;
    options.socketPath = path;
    return options;
}

TEST(IPCClientTest, withNoInstanceRunningItFailsWithTheConnectMessage)
{
    TempDir dir;
    wxString reply = "untouched";
    wxString error;
    EXPECT_FALSE(sendIPCCommand("LIST", reply, error, optionsFor((dir / "socket").string())));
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
        while (recv(client, &byte, 1, 0) == 1 && byte != 0x04)
            received += byte;
        close(client);
    });
    wxString reply = "untouched";
    wxString error;
    const bool sent
        = sendIPCCommand(wxString::FromUTF8("LIST REVERSE,S\xC3\xA9R"), reply, error, optionsFor(path));
    server.join();
    EXPECT_TRUE(sent) << error;
    EXPECT_EQ(received, "LIST REVERSE,S\xC3\xA9R");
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
    StandInInstance instance(path, 0);
    // The one waiting connection fills the backlog.
    sockaddr_un address {};
    socklen_t length = 0;
    ASSERT_TRUE(makeLocalSocketAddress(path, &address, &length));
    const int waiting = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(waiting, reinterpret_cast<sockaddr*>(&address), length), 0);

    IPCClientOptions options = optionsFor(path);
    options.connectTimeout = std::chrono::milliseconds { 100 };
    wxString reply;
    wxString error;
    EXPECT_FALSE(sendIPCCommand("IS SERVICE", reply, error, options));
    EXPECT_TRUE(error.StartsWith("IPC client AF_UNIX connect error")) << error;
    close(waiting);
}

} // namespace
