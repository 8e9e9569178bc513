// The start-up's local interface: opened at the places the application
// names, and what a failure means for a service and for a windowed client.

#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "Bus.h"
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
        app.redirectPath = (dir / "output.txt").string();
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
