/*
 * Runs the console program as a child process and judges its end by its output, its exit status
 * and the files it leaves. The signal tests wait for "ready", which the child prints just before
 * it enters its main loop. In the query modes the child sends itself the end-of-session query and
 * never prints that line, so those tests simply wait for the end.
 */
#include <csignal>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "ReadFile.h"
#include "TempDir.h"

namespace {

TEST(ConsoleApplicationTest, sigtermLeadsToAnExitRequestWithoutQuestionAndAnOrderlyEnd)
{
    ChildProcess child({ QV_CONSOLE_CHILD });
    ASSERT_TRUE(child.waitForOutput("ready\n"));
    child.sendSignal(SIGTERM);
    EXPECT_EQ(child.waitForLine("exit request "), "confirm=0");
    // Status 0 also rules out a leftover thread, for which the child would end with 6.
    EXPECT_EQ(child.wait(), 0) << child.output();
}

TEST(ConsoleApplicationTest, aSecondSigtermBeforeTheLoopEndsIsHarmless)
{
    ChildProcess child({ QV_CONSOLE_CHILD });
    ASSERT_TRUE(child.waitForOutput("ready\n"));
    child.sendSignal(SIGTERM);
    child.sendSignal(SIGTERM);
    EXPECT_EQ(child.waitForLine("exit request "), "confirm=0");
    EXPECT_EQ(child.wait(), 0) << child.output();
}

TEST(ConsoleApplicationTest, aSigtermTheMomentTheProgramIsReadyIsNeverLost)
{
    // The signal lands while the main loop is still starting, on whichever
    // thread the kernel picks; a handler deferred there was once lost.
    constexpr int kStarts = 12;
    for (int start = 0; start < kStarts; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        ChildProcess child({ QV_CONSOLE_CHILD });
        ASSERT_TRUE(child.waitForOutput("ready\n"));
        child.sendSignal(SIGTERM);
        ASSERT_EQ(child.waitForLine("exit request "), "confirm=0") << child.output();
        ASSERT_EQ(child.wait(), 0) << child.output();
    }
}

TEST(ConsoleApplicationTest, endOfSessionQueryEndsTheProcessAtOnceWithTheSettingsFlushed)
{
    TempDir dir;
    const auto file = dir / "qvui.ini";
    ChildProcess child({ QV_CONSOLE_CHILD, "query-end", file.string() });
    // Had the query returned to its caller, the status would be 4.
    EXPECT_EQ(child.wait(), 0) << child.output();
    // The child wrote the value without asking for a flush, so finding it here shows that the
    // query saved it.
    const std::string text = readFile(file);
    EXPECT_NE(text.find("MainFrameX=42"), std::string::npos) << text;
}

TEST(ConsoleApplicationTest, endOfSessionQueryClosesTheLocalInterfaceBeforeTheProcessEnds)
{
    TempDir dir;
    ChildProcess child({ QV_CONSOLE_CHILD, "query-end-ipc", dir.path().string() });
    EXPECT_EQ(child.wait(), 0) << child.output();
    EXPECT_NE(child.output().find("interface open\n"), std::string::npos) << child.output();
    // symlink_status does not follow links, so even a dangling link left under one of these names
    // counts as existing.
    for (const char* name : { "qvclient", "qvclient_response", "qvclient_ipc" })
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / name))) << name;
}

} // namespace
