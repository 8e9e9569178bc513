// A start of the program while another instance runs, and the one-shot
// actions, with the program as a child process. The child gets a platform
// root of its own, so its local interface and its stand-in system live in
// a private folder: the running instance it meets is a stand-in peer there
// (or a real client started the same way), never one of the machine's.

#include <unistd.h> // for geteuid

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "ClientProgram.h"
#include "InstancePeer.h"
#include "PrivateRoot.h"
#include "ReadFile.h"
#include "ScopedEnvironmentVariable.h"
#include "SecondUser.h"
#include "TempDir.h"

namespace fs = std::filesystem;

namespace {

const char* const kUnknownList = "ERROR: Unknown IPC request \"LIST\"";

struct InstanceRow {
    std::string name {};
    std::vector<std::string> arguments {};
    std::vector<std::string> replies {}; // REQUEST=REPLY; others answer "Unknown IPC request"
    std::vector<std::string> requests {};
    std::string output {};
    int exitStatus = 0;
    bool outputContains = false; // output is a part of what was printed
};

void PrintTo(const InstanceRow& row, std::ostream* out)
{
    *out << row.name;
}

class SecondStartTest : public ::testing::TestWithParam<InstanceRow> { };

// "-t" prints the reply and says how it went in its exit status; a start
// without an action hands over to the instance; the service actions ask it
// first. The replies of the stand-in instance are the cases' own, so that
// each road is taken whatever the real dispatcher answers today.
TEST_P(SecondStartTest, talksToTheRunningInstanceAndEndsAsTheActionSays)
{
    const InstanceRow& row = GetParam();
    PrivateRoot root;
    // "-r" files are written into the private folder.
    std::vector<std::string> arguments = row.arguments;
    for (std::string& argument : arguments) {
        if (argument == "@redirect")
            argument = (root.dir / "redirect.txt").string();
    }
    InstancePeer instance(root.socketPath(), row.replies);
    ASSERT_TRUE(instance.listening());

    ChildProcess client(withClient(arguments));
    EXPECT_EQ(client.wait(), row.exitStatus) << client.output();
    std::string output = client.output();
    if (fs::exists(root.dir / "redirect.txt"))
        output += readFile(root.dir / "redirect.txt");
    if (row.outputContains) {
        EXPECT_NE(output.find(row.output), std::string::npos) << output;
    } else {
        EXPECT_EQ(output, row.output);
    }
    EXPECT_EQ(instance.requests(), row.requests);
    // The service actions that stopped early left no daemon behind.
    EXPECT_FALSE(fs::exists(root.dir / "Library"));
}

INSTANTIATE_TEST_SUITE_P(Roads, SecondStartTest,
    ::testing::Values(
        InstanceRow {
            .name = "ControlReplyOk",
            .arguments = { "-t", "VERSION" },
            .replies = { "VERSION=OK" },
            .requests = { "VERSION" },
            .output = "OK\n",
        },
        InstanceRow {
            .name = "ControlReplyFailed",
            .arguments = { "-t", "USE,server.1" },
            .replies = { "USE,server.1=FAILED: API Timeout 3 sec" },
            .requests = { "USE,server.1" },
            .output = "FAILED: API Timeout 3 sec\n",
            .exitStatus = 1,
        },
        // On today's trunk every request is unknown to the dispatcher.
        InstanceRow {
            .name = "ControlReplyError",
            .arguments = { "-t", "LIST" },
            .requests = { "LIST" },
            .output = std::string(kUnknownList) + "\n",
            .exitStatus = 2,
        },
        InstanceRow {
            .name = "ControlReplyTrueIsNoFailure",
            .arguments = { "-t", "IS SERVICE" },
            .replies = { "IS SERVICE=TRUE" },
            .requests = { "IS SERVICE" },
            .output = "TRUE\n",
        },
        InstanceRow {
            .name = "ControlReplyEmpty",
            .arguments = { "-t", "VERSION" },
            .replies = { "VERSION=" },
            .requests = { "VERSION" },
            .output = "\n",
        },
        // Prefixes count only at the start, and case matters.
        InstanceRow {
            .name = "ControlReplyFailedLaterOrInOtherCase",
            .arguments = { "-t", "VERSION" },
            .replies = { "VERSION=OK, not FAILED; failed" },
            .requests = { "VERSION" },
            .output = "OK, not FAILED; failed\n",
        },
        InstanceRow {
            .name = "ControlReplyRedirected",
            .arguments = { "-r", "@redirect", "-t", "LIST" },
            .requests = { "LIST" },
            .output = std::string(kUnknownList) + "\n",
            .exitStatus = 2,
        },
        // Joined to its switch, the command picks the windowed class, which
        // acts the same.
        InstanceRow {
            .name = "ControlJoinedToTheSwitch",
            .arguments = { "-tLIST" },
            .requests = { "LIST" },
            .output = std::string(kUnknownList) + "\n",
            .exitStatus = 2,
        },
        InstanceRow {
            .name = "ControlLongFormJoined",
            .arguments = { "--control=HELP" },
            .replies = { "HELP=FAILED: no help today" },
            .requests = { "HELP" },
            .output = "FAILED: no help today\n",
            .exitStatus = 1,
        },
        InstanceRow {
            .name = "SecondWindowedStartShowsTheRunningClient",
            .arguments = { "-e" },
            .replies = { "IS SERVICE=FALSE", "SHOW=OK" },
            .requests = { "IS SERVICE", "SHOW" },
        },
        // A client that does not know the question yet is no service either.
        InstanceRow {
            .name = "SecondStartShowsAClientThatDoesNotKnowTheQuestion",
            .arguments = { "-e" },
            .requests = { "IS SERVICE", "SHOW" },
        },
        InstanceRow {
            .name = "MinimizedSecondStartLeavesTheRunningClientAlone",
            .arguments = { "-g" },
            .replies = { "IS SERVICE=FALSE" },
            .requests = { "IS SERVICE" },
        },
        InstanceRow {
            .name = "SecondStartWhileAServiceRunsSaysHowToReachIt",
            .arguments = { "-g", "-r", "@redirect" },
            .replies = { "IS SERVICE=TRUE" },
            .requests = { "IS SERVICE" },
            .output = "Quorvane Client is currently running as a service, run:\n\n" + kClient
                + " -t \"HELP\"\n\non the command line for help.\n",
        },
        InstanceRow {
            .name = "SecondServiceEndsWithOneErrorLine",
            .arguments = { "-n", "-l", "/dev/stderr" },
            .replies = { "IS SERVICE=TRUE" },
            .requests = { "IS SERVICE" },
            .output = "An instance of Quorvane Client service is already running!",
            .outputContains = true,
        },
        InstanceRow {
            .name = "InstallWhileTheServiceRuns",
            .arguments = { "-i" },
            .replies = { "IS SERVICE=TRUE" },
            .requests = { "IS SERVICE" },
            .output = "Quorvane Client is already running as a service\n",
        },
        InstanceRow {
            .name = "InstallWhileAClientRuns",
            .arguments = { "-i" },
            .requests = { "IS SERVICE" },
            .output = "Please quit Quorvane Client before installing as a service\n",
        },
        // "-i" comes before "-t": the command is not sent.
        InstanceRow {
            .name = "InstallWinsOverControl",
            .arguments = { "-t", "LIST", "-i" },
            .replies = { "IS SERVICE=FALSE" },
            .requests = { "IS SERVICE" },
            .output = "Please quit Quorvane Client before installing as a service\n",
        },
        InstanceRow {
            .name = "DriverOptionsDoNothingWhateverElseIsGiven",
            .arguments = { "-d", "-t", "LIST", "-u" },
            .requests = {},
        },
        InstanceRow {
            .name = "UninstallDriversDoesNothingEvenBeforeAnInstall",
            .arguments = { "-y", "-i" },
            .requests = {},
        },
        InstanceRow {
            .name = "ExtractDriversDoesNothing",
            .arguments = { "-x", "-t", "LIST" },
            .requests = {},
        },
        // The running instance is told to exit; no daemon is loaded here,
        // so the unload fails and says so.
        InstanceRow {
            .name = "UninstallTellsTheInstanceToExitFirst",
            .arguments = { "-x", "-u" },
            .replies = { "EXIT=OK" },
            .requests = { "EXIT" },
            .output
            = "Failed to stop the Quorvane Client USB Sharing service, error 2 (No such file or directory)\n",
        }),
    [](const ::testing::TestParamInfo<InstanceRow>& info) { return info.param.name; });

TEST(SecondStartTest, controlWithoutARunningInstancePrintsWhyAndEndsWithStatusTwo)
{
    PrivateRoot root;
    ChildProcess client(withClient({ "-t", "LIST" }));
    EXPECT_EQ(client.wait(), 2) << client.output();
    EXPECT_EQ(client.output(),
        "IPC client AF_UNIX connect error 2 (No such file or directory). Make sure the client is "
        "already running before calling the IPC\n");
}

// Both sides real: a service form of the program, then further starts.
TEST(SecondStartTest, aRunningServiceAnswersTheControlCommandAndRefusesASecondService)
{
    PrivateRoot root;
    const fs::path config = root.dir / "qvui.ini";
    std::ofstream(config) << "[General]\nAutoFind=0\n";
    ChildProcess service(withClient({ "-n", "-l", "/dev/stderr", "-c", config.string() }));
    ASSERT_TRUE(service.waitForOutput("Quorvane Client is running as a service\n")) << service.output();
    EXPECT_NE(service.output().find("IPC available at " + (root.dir / "tmp" / "qvclient").string()),
        std::string::npos)
        << service.output();

    // A word no dispatcher knows: the same error reply now and later.
    ChildProcess unknown(withClient({ "-t", "NO SUCH COMMAND" }));
    EXPECT_EQ(unknown.wait(), 2) << unknown.output();
    EXPECT_EQ(unknown.output(), "ERROR: Unknown IPC request \"NO SUCH COMMAND\"\n");

    // Passes before and after the command table lands: while the
    // dispatcher does not know "VERSION" it answers the unknown-request
    // error (status 2); once it does, the version (status 0).
    ChildProcess version(withClient({ "-t", "VERSION" }));
    const int versionStatus = version.wait();
    if (version.output() == "5.9.8\n") {
        EXPECT_EQ(versionStatus, 0);
    } else {
        EXPECT_EQ(version.output(), "ERROR: Unknown IPC request \"VERSION\"\n");
        EXPECT_EQ(versionStatus, 2);
    }

    ChildProcess second(withClient({ "-n", "-l", "/dev/stderr", "-c", config.string() }));
    EXPECT_EQ(second.wait(), 0) << second.output();
    EXPECT_NE(
        second.output().find("An instance of Quorvane Client service is already running!"), std::string::npos)
        << second.output();
    EXPECT_EQ(second.output().find("is running as a service"), std::string::npos) << second.output();

    // The first one was not disturbed, and ends in order.
    ChildProcess stillThere(withClient({ "-t", "NO SUCH COMMAND" }));
    EXPECT_EQ(stillThere.wait(), 2) << stillThere.output();
    service.sendSignal(SIGTERM);
    EXPECT_EQ(service.wait(), 0) << service.output();
}

// The whole "-i" and "-u" as a user runs them, from a build of the bundle:
// the bundle copied, the daemon written and loaded, then unloaded and
// removed by a second process that finds the first one's state.
TEST(SecondStartTest, installAndUninstallFromABundleChangeOnlyThePrivateSystem)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "installing the daemon hands its list to root, which needs the superuser";
    PrivateRoot root;
    const fs::path& dir = root.dir.path();
    fs::create_directories(dir / "Applications");
    fs::create_directories(dir / "Library" / "LaunchDaemons");
    fs::create_directories(dir / "etc");
    std::ofstream(dir / "etc" / "passwd") << "root:*:0:0:System Administrator:/var/root:/bin/sh\n";
    std::ofstream(dir / "etc" / "group") << "wheel:*:0:root\n";
    const fs::path program
        = dir / "build" / "QuorvaneUniversal.app" / "Contents" / "MacOS" / "QuorvaneUniversal";
    fs::create_directories(program.parent_path());
    std::error_code linked;
    fs::create_hard_link(kClient, program, linked);
    if (linked)
        fs::copy_file(kClient, program);
    const fs::path config = dir / "qvui.ini";
    std::ofstream(config) << "[General]\n";
    const fs::path plist = dir / "Library" / "LaunchDaemons" / "com.quorvane.client.plist";

    ChildProcess install({ program.string(), "-i", "-c", config.string() });
    EXPECT_EQ(install.wait(), 0) << install.output();
    EXPECT_EQ(install.output(),
        "Quorvane Client USB Sharing service installed and started successfully. Run the client again to "
        "control "
        "the service\n");
    EXPECT_TRUE(fs::exists(
        dir / "Applications" / "QuorvaneUniversal.app" / "Contents" / "MacOS" / "QuorvaneUniversal"));
    EXPECT_NE(readFile(plist).find("<string>--config=" + config.string() + "</string>"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "var" / "db" / "qv-service-control" / "loaded" / "com.quorvane.client"));

    ChildProcess uninstall({ program.string(), "-u" });
    EXPECT_EQ(uninstall.wait(), 0) << uninstall.output();
    EXPECT_EQ(uninstall.output(), "Successfully removed the Quorvane Client USB Sharing service\n");
    EXPECT_FALSE(fs::exists(plist));
    EXPECT_FALSE(fs::exists(dir / "var" / "db" / "qv-service-control" / "loaded" / "com.quorvane.client"));
}

// Another user's folder, or a link, at the shared socket folder before the
// service starts: root's service listens in its own folder all the same,
// says where, and "-t" reaches it there.
TEST(SecondStartTest, aRootServiceStartsBesideAPlantedSharedFolderAndIsReached)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the service keeps its own folder when run by root";
    PrivateRoot root;
    fs::create_directories(root.dir / "elsewhere");
    fs::create_directory_symlink(root.dir / "elsewhere", root.dir / "tmp" / "qvclient_ipc");
    const fs::path config = root.dir / "qvui.ini";
    std::ofstream(config) << "[General]\nAutoFind=0\n";
    ChildProcess service(withClient({ "-n", "-l", "/dev/stderr", "-c", config.string() }));
    ASSERT_TRUE(service.waitForOutput("Quorvane Client is running as a service\n")) << service.output();
    const std::string where = (root.dir / "run" / "qvclient" / "socket").string();
    EXPECT_NE(service.output().find("the service listens at " + where), std::string::npos) << service.output();

    ChildProcess version(withClient({ "-t", "VERSION" }));
    EXPECT_EQ(version.wait(), 0) << version.output();
    EXPECT_EQ(version.output(), "5.9.8\n");
    EXPECT_TRUE(fs::is_empty(root.dir / "elsewhere"));

    service.sendSignal(SIGTERM);
    EXPECT_EQ(service.wait(), 0) << service.output();
    EXPECT_TRUE(fs::is_symlink(root.dir / "tmp" / "qvclient_ipc"));
}

TEST(SecondStartTest, aServiceThatCannotOpenItsInterfaceEndsWithAFailureStatus)
{
    PrivateRoot root;
    fs::create_directories(root.dir / "elsewhere");
    // Both places, so that the service fails whoever runs it.
    fs::create_directory_symlink(root.dir / "elsewhere", root.dir / "tmp" / "qvclient_ipc");
    fs::create_directory_symlink(root.dir / "elsewhere", root.dir / "run" / "qvclient");
    const fs::path config = root.dir / "qvui.ini";
    std::ofstream(config) << "[General]\nAutoFind=0\n";
    ChildProcess service(withClient({ "-n", "-l", "/dev/stderr", "-c", config.string() }));
    EXPECT_EQ(service.wait(), 3) << service.output();
    EXPECT_NE(service.output().find("Quorvane Client cannot be started"), std::string::npos) << service.output();
    EXPECT_TRUE(fs::is_empty(root.dir / "elsewhere"));
}

// A listener of another user at the shared place is told nothing: root's
// "-t" carries passwords, and would believe its "OK".
TEST(SecondStartTest, controlAsRootRefusesAListenerOfAnotherUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a listener of another user needs root to create one";
    SecondUser user;
    ASSERT_TRUE(user.created());
    PrivateRoot root;
    // A system's shared temporary folder: every user may create in it.
    fs::permissions(root.dir.path(), fs::perms(0755));
    fs::permissions(root.dir / "tmp", fs::perms(01777));
    ChildProcess squatter(user.runAs({ "/usr/bin/python3", kInstancePeer, root.socketPath(), "USE,desk.5,secret=OK" }));
    ASSERT_TRUE(squatter.waitForOutput("LISTENING\n")) << squatter.output();

    ChildProcess client(withClient({ "-t", "USE,desk.5,secret" }));
    EXPECT_EQ(client.wait(), 2) << client.output();
    EXPECT_NE(client.output().find("IPC client refuses the instance at " + root.socketPath() + ": it runs as user "
                  + std::to_string(user.uid())),
        std::string::npos)
        << client.output();
    // The stand-in may end on the connection closed under it; either way
    // its output is complete once it has ended.
    squatter.closeInput();
    squatter.wait();
    EXPECT_EQ(squatter.output().find("REQUEST " + std::string("5553452c6465736b2e352c736563726574")),
        std::string::npos)
        << "the request reached the other user: " << squatter.output();
}

} // namespace
