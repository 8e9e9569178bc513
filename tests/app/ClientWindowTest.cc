// The windowed program itself on the test's virtual display: its main
// window as the desktop sees it, through the display's own tools.

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <csignal>
#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "ClientProgram.h"
#include "DisplayWindows.h"
#include "PrivateRoot.h"
#include "ReadFile.h"

namespace {

class ClientWindowTest : public ::testing::Test {
protected:
    std::vector<std::string> client(const std::vector<std::string>& arguments) const
    {
        std::vector<std::string> all { kClient, "-c", (root.dir / "qvui.ini").string(), "-l",
            (root.dir / "client.log").string() };
        all.insert(all.end(), arguments.begin(), arguments.end());
        return all;
    }

    PrivateRoot root;
    DisplayWindows windows;
};

TEST_F(ClientWindowTest, theWindowedProgramMapsItsMainWindowAndEndsInOrderOnSigterm)
{
    ChildProcess program(client({}));
    ASSERT_TRUE(windows.waitUntilViewable("Quorvane Client", true, kStepLimit)) << program.output();
    program.sendSignal(SIGTERM);
    EXPECT_EQ(program.wait(kStepLimit), 0) << program.output();
    // The last step of the shut-down stopped the window's controller,
    // which keeps where the window was.
    const std::string settings = readFile(root.dir / "qvui.ini");
    EXPECT_NE(settings.find("MainFrameX="), std::string::npos) << settings;
}

TEST_F(ClientWindowTest, startedMinimizedTheWindowAppearsOnTheShowCommand)
{
    ChildProcess program(client({ "-g" }));
    // The local interface answers once the start-up has run, the window's
    // controller started among it.
    const auto deadline = std::chrono::steady_clock::now() + kStepLimit;
    int status = -1;
    while (status != 0 && std::chrono::steady_clock::now() < deadline) {
        ChildProcess help({ kClient, "-t", "HELP" });
        status = help.wait(kStepLimit);
    }
    ASSERT_EQ(status, 0) << program.output();
    EXPECT_FALSE(windows.viewable("Quorvane Client"));

    ChildProcess show({ kClient, "-t", "SHOW" });
    EXPECT_EQ(show.wait(kStepLimit), 0) << show.output();
    EXPECT_TRUE(windows.waitUntilViewable("Quorvane Client", true, kStepLimit));
    program.sendSignal(SIGTERM);
    EXPECT_EQ(program.wait(kStepLimit), 0) << program.output();
}

} // namespace
