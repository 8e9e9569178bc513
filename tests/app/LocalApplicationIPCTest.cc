// The start-up's local interface: opened at the places the application
// names, and what a failure means for a service and for a windowed client.

#include <sys/stat.h>
#include <unistd.h> // for geteuid

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Bus.h"
#include "IPCPaths.h"
#include "IPCServer.h"
#include "LocalApplication.h"
#include "LogCapture.h"
#include "ProcessOptions.h"
#include "ReadFile.h"
#include "TempDir.h"
#include "WxLoopTest.h"

namespace fs = std::filesystem;

namespace {

class LocalApplicationIPCTest : public WxLoopTest {
protected:
    LocalApplicationIPCTest()
    {
        app.ipcPaths.requestPipe = (dir / "qvclient").string();
        app.ipcPaths.responsePipe = (dir / "qvclient_response").string();
        app.ipcPaths.socketDirectory = (dir / "qvclient_ipc").string();
        app.ipcPaths.serviceDirectory = (dir / "run" / "qvclient").string();
        app.redirectPath = (dir / "output.txt").string();
        // As a user other than root, whose service shares the folder of the
        // other instances; the tests of root's own folder say otherwise.
        app.serviceEnvironment.isSuperuser = [] { return false; };
    }

    std::string output() const { return readFile(dir / "output.txt"); }

    TempDir dir;
    LogCapture log;
    LocalApplication app { wxTheApp };
};

TEST_F(LocalApplicationIPCTest, theInterfaceOpensAtTheApplicationsPlacesAndSaysWhereUntilStopped)
{
    ASSERT_TRUE(app.startIPCServer());
    ASSERT_NE(app.ipcServer, nullptr);
    EXPECT_TRUE(log.contains("IPC available at " + app.ipcPaths.requestPipe));
    EXPECT_TRUE(fs::is_fifo(app.ipcPaths.requestPipe));
    EXPECT_TRUE(fs::is_socket(app.ipcPaths.socketPath()));

    app.stopIPCServer();
    EXPECT_EQ(app.ipcServer, nullptr);
    EXPECT_FALSE(fs::exists(app.ipcPaths.requestPipe));
    EXPECT_FALSE(fs::exists(app.ipcPaths.socketDirectory));
}

TEST_F(LocalApplicationIPCTest, theShutDownClosesTheInterface)
{
    app.bindApplicationHandlers();
    ASSERT_TRUE(app.startIPCServer());
    Bus::post(BUS_SHUTDOWN_APPLICATION);
    ASSERT_TRUE(pumpUntil([&] { return app.ipcServer == nullptr; }));
    // The handler also ends the main loop, which the harness does not run
    // but pumps by hand; the toolkit says so, and nothing else.
    for (const std::string& assertion : takeAssertions())
        EXPECT_NE(assertion.find("ScheduleExit"), std::string::npos) << assertion;
    EXPECT_FALSE(fs::exists(app.ipcPaths.requestPipe));
    EXPECT_FALSE(fs::exists(app.ipcPaths.responsePipe));
    EXPECT_FALSE(fs::exists(app.ipcPaths.socketDirectory));
}

TEST_F(LocalApplicationIPCTest, aServiceWithoutItsInterfaceSaysItCannotStartAndEnds)
{
    fs::create_directory_symlink(dir.path(), app.ipcPaths.socketDirectory);
    app.serviceMode = true;
    EXPECT_FALSE(app.startIPCServer());
    EXPECT_EQ(app.ipcServer, nullptr);
    EXPECT_EQ(output(), "Quorvane Client cannot be started\n");
}

TEST_F(LocalApplicationIPCTest, aWindowedClientGoesOnWithoutAnInterfaceAndSaysNothing)
{
    fs::create_directory_symlink(dir.path(), app.ipcPaths.socketDirectory);
    EXPECT_TRUE(app.startIPCServer());
    EXPECT_EQ(app.ipcServer, nullptr);
    EXPECT_FALSE(fs::exists(dir / "output.txt"));
    EXPECT_FALSE(fs::exists(app.ipcPaths.requestPipe));
}

// What another user may have put at one of the shared places in "/tmp"
// before a service run by root starts.
struct PlantedRow {
    std::string name;
    // Plants it; the path planted, which must stay as it is.
    std::function<fs::path(const IPCPaths& paths, const fs::path& elsewhere)> plant {};
    // What the log says then; empty for nothing.
    std::string warning {};
};

void PrintTo(const PlantedRow& row, std::ostream* os)
{
    *os << row.name;
}

class RootServiceFolderTest : public LocalApplicationIPCTest, public ::testing::WithParamInterface<PlantedRow> { };

// Root's service listens in its own folder, which it creates for root
// alone: what is at the shared places neither stops it nor is touched, and
// the log says where it listens.
TEST_P(RootServiceFolderTest, listensInItsOwnFolderWhateverIsAtTheSharedPlaces)
{
    const PlantedRow& row = GetParam();
    fs::create_directory(dir / "run");
    fs::create_directory(dir / "elsewhere");
    const fs::path planted = row.plant ? row.plant(app.ipcPaths, dir / "elsewhere") : fs::path();
    const fs::file_status before = planted.empty() ? fs::file_status() : fs::symlink_status(planted);
    app.serviceMode = true;
    app.serviceEnvironment.isSuperuser = [] { return true; };

    fillProcessOptions();
    ASSERT_TRUE(app.startIPCServer()) << output();
    ASSERT_NE(app.ipcServer, nullptr);
    EXPECT_EQ(processOptions.processExitCode, 0);
    EXPECT_TRUE(fs::is_socket(app.ipcPaths.serviceSocketPath()));
    struct stat folder { };
    ASSERT_EQ(lstat(app.ipcPaths.serviceDirectory.c_str(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_mode & 07777, 0755u);
    EXPECT_EQ(folder.st_uid, geteuid());
    if (row.warning.empty()) {
        EXPECT_FALSE(log.contains("IPC: ")) << "no warning expected";
        EXPECT_FALSE(log.contains("without the named pipes"));
    } else {
        EXPECT_TRUE(log.contains(row.warning)) << row.warning;
    }
    if (row.plant) {
        EXPECT_EQ(fs::symlink_status(planted).type(), before.type());
    }
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere")) << "something was created through the planted link";

    // The program's own client finds it there, and believes it.
    wxString reply;
    wxString error;
    std::atomic<bool> answered { false };
    std::thread asker([&] { answered = app.askRunningInstance("IS SERVICE", &reply, &error); });
    ASSERT_TRUE(pumpUntil([&] { return answered.load(); })) << error;
    asker.join();
    EXPECT_EQ(reply, "TRUE");

    app.stopIPCServer();
    EXPECT_FALSE(fs::exists(app.ipcPaths.serviceDirectory));
}

const std::string kListensAt = "the service listens at ";

INSTANTIATE_TEST_SUITE_P(Cases, RootServiceFolderTest,
    ::testing::Values(PlantedRow { .name = "NothingPlanted" },
        PlantedRow { .name = "LinkAtTheSocketFolder",
            .plant =
                [](const IPCPaths& paths, const fs::path& elsewhere) {
                    fs::create_directory_symlink(elsewhere, paths.socketDirectory);
                    return fs::path(paths.socketDirectory);
                },
            .warning = kListensAt },
        PlantedRow { .name = "SocketFolderEveryUserMayWrite",
            .plant =
                [](const IPCPaths& paths, const fs::path&) {
                    fs::create_directory(paths.socketDirectory);
                    chmod(paths.socketDirectory.c_str(), 0777);
                    return fs::path(paths.socketDirectory);
                },
            .warning = kListensAt },
        PlantedRow { .name = "FileAtTheSocketFolder",
            .plant =
                [](const IPCPaths& paths, const fs::path&) {
                    std::ofstream(paths.socketDirectory) << "x";
                    return fs::path(paths.socketDirectory);
                },
            .warning = kListensAt },
        PlantedRow { .name = "LinkAtTheRequestPipe",
            .plant =
                [](const IPCPaths& paths, const fs::path& elsewhere) {
                    fs::create_symlink(elsewhere / "fifo", paths.requestPipe);
                    return fs::path(paths.requestPipe);
                },
            .warning = "runs without the named pipes" }),
    [](const auto& info) { return info.param.name; });

TEST_F(LocalApplicationIPCTest, aServiceThatCannotOpenItsInterfaceEndsWithAFailureStatus)
{
    fs::create_directory(dir / "run");
    fs::create_directory_symlink(dir.path(), app.ipcPaths.serviceDirectory);
    app.serviceMode = true;
    app.serviceEnvironment.isSuperuser = [] { return true; };
    fillProcessOptions();
    EXPECT_FALSE(app.startIPCServer());
    EXPECT_EQ(output(), "Quorvane Client cannot be started\n");
    EXPECT_EQ(processOptions.processExitCode, LocalApplication::kInterfaceFailed);
    fillProcessOptions();
}

TEST(LocalApplicationIPCPathsTest, thePipesAreWhereTheProcessEntryPutThem)
{
    fillProcessOptions();
    std::strcpy(processOptions.ipcRequestFifoPath, "/run/qv/request");
    std::strcpy(processOptions.ipcResponseFifoPath, "/run/qv/response");
    const LocalApplication app { wxTheApp };
    EXPECT_EQ(app.ipcPaths.requestPipe, "/run/qv/request");
    EXPECT_EQ(app.ipcPaths.responsePipe, "/run/qv/response");
    EXPECT_EQ(app.ipcPaths.socketDirectory, "/tmp/qvclient_ipc");
}

} // namespace
