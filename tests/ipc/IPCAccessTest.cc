// Privileged commands are kept for administrators: tried by real users over
// the real socket, with the kernel's word for who they are.

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <wx/tokenzr.h>

#include "ChildProcess.h"
#include "CommandAccess.h"
#include "FakeApplication.h"
#include "IPCTestPeers.h"
#include "ScriptedIPCServer.h"
#include "TempDir.h"
#include "WxLoopTest.h"

namespace {

constexpr auto kPeerLimit = std::chrono::seconds { 30 };

int run(const std::vector<std::string>& command, std::string* output = nullptr)
{
    ChildProcess process(command);
    const int status = process.wait(std::chrono::seconds { 60 });
    if (output)
        *output = process.output();
    return status;
}

// A user account made for one test, with a group of its own as its primary
// group and one more group it is a member of; removed again at the end.
class SecondUser {
public:
    SecondUser()
        : name("qvipc" + std::to_string(getpid()))
        , extraGroup("qvadm" + std::to_string(getpid()))
    {
        std::string output;
        if (run({ "/usr/sbin/groupadd", extraGroup }, &output) != 0) {
            ADD_FAILURE() << "groupadd: " << output;
            return;
        }
        groupCreated_ = true;
        if (run({ "/usr/sbin/useradd", "--no-create-home", "--user-group", "--shell", "/usr/sbin/nologin",
                    "--groups", extraGroup, name },
                &output)
            != 0) {
            ADD_FAILURE() << "useradd: " << output;
            return;
        }
        userCreated_ = true;
    }
    ~SecondUser()
    {
        if (userCreated_)
            run({ "/usr/sbin/userdel", name });
        if (groupCreated_)
            run({ "/usr/sbin/groupdel", extraGroup });
    }
    SecondUser(const SecondUser&) = delete;
    SecondUser& operator=(const SecondUser&) = delete;

    [[nodiscard]] bool created() const { return userCreated_; }

    const std::string name;
    const std::string extraGroup;

private:
    bool groupCreated_ = false;
    bool userCreated_ = false;
};

class IPCAccessTest : public WxLoopTest {
protected:
    // The stand-in dispatcher reads "WORD,argument1,argument2" and asks the
    // server whether the requester may run it, as the dispatcher does.
    void startServer()
    {
        // Other users must reach the socket inside the test's folder.
        chmod(dir.path().c_str(), 0755);
        PosixIPCServer::Options options;
        options.paths.requestPipe = (dir / "qvclient").string();
        options.paths.responsePipe = (dir / "qvclient_response").string();
        options.paths.socketDirectory = (dir / "qvclient_ipc").string();
        server = std::make_unique<ScriptedIPCServer>(
            &app, options, [this](const wxString& request, SyncClass& sync) {
                wxArrayString tokens = wxStringTokenize(wxString(request).Trim(), ",", wxTOKEN_RET_EMPTY_ALL);
                tokens.resize(3);
                const auto refusal = server->refusalFor(tokens[0], tokens[1], tokens[2], sync.peer);
                return refusal ? *refusal : "PERMITTED " + tokens[0];
            });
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
    FakeApplication app;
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

} // namespace
