#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "ChildProcess.h"

namespace {

TEST(ConsoleApplicationTest, sigtermLeadsToAnExitRequestWithoutQuestionAndAnOrderlyEnd)
{
    ChildProcess child({ QV_CONSOLE_CHILD });
    ASSERT_TRUE(child.waitForOutput("ready\n"));
    child.sendSignal(SIGTERM);
    EXPECT_EQ(child.waitForLine("exit request "), "confirm=0");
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

} // namespace
