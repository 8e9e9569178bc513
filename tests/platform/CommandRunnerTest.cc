// Commands run from argument vectors: what the program, the service
// installation's copy and the administrator runner rely on.

#include <pthread.h> // for pthread_sigmask
#include <sys/stat.h> // for mkfifo

#include <cerrno>
#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CommandRunner.h"
#include "PrivilegedRunner.h"
#include "ReadFile.h"
#include "TempDir.h"

namespace {

TEST(CommandRunnerTest, aProgramEndsOnSigtermThoughTheCallerBlocksIt)
{
    // The application blocks SIGTERM in every thread to read it as data; a
    // program it starts must still end on the ordinary request to end.
    sigset_t sigterm;
    sigemptyset(&sigterm);
    sigaddset(&sigterm, SIGTERM);
    sigset_t before;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &sigterm, &before), 0);
    const std::vector<std::string> command { "/bin/sh", "-c", "kill -TERM $$; exit 0" };
    for (const bool privileged : { false, true }) {
        SCOPED_TRACE(privileged ? "privileged runner" : "command runner");
        const CommandResult result
            = privileged ? PrivilegedRunner::run(command) : CommandRunner::run(command);
        EXPECT_TRUE(result.waited) << result.error;
        EXPECT_EQ(result.exitStatus, 128 + SIGTERM);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

TEST(CommandRunnerTest, argumentsReachTheProgramAsTheyAreWithoutAShellReadingThem)
{
    TempDir dir;
    const auto written = dir / "arguments.txt";
    // Each argument on a line of its own, as the program received it.
    const std::vector<std::string> tricky { "a b", "$(touch pwned)", "'quoted'", "semi;colon", "back\\slash",
        "" };
    std::vector<std::string> command { "/bin/sh", "-c", "printf '%s\\n' \"$@\" > \"$0\"", written.string() };
    command.insert(command.end(), tricky.begin(), tricky.end());

    for (const bool privileged : { false, true }) {
        SCOPED_TRACE(privileged ? "privileged runner" : "command runner");
        const CommandResult result
            = privileged ? PrivilegedRunner::run(command) : CommandRunner::run(command);
        ASSERT_TRUE(result.succeeded()) << result.error << " " << result.exitStatus;
        EXPECT_EQ(readFile(written), "a b\n$(touch pwned)\n'quoted'\nsemi;colon\nback\\slash\n\n");
        EXPECT_FALSE(std::filesystem::exists("pwned"));
    }
}

struct OutcomeRow {
    std::string name {};
    std::vector<std::string> command {};
    bool started = true;
    bool waited = true;
    int error = 0;
    int exitStatus = 0;
};

TEST(CommandRunnerTest, reportsHowTheCommandEnded)
{
    const OutcomeRow rows[] = {
        { .name = "success", .command = { "true" } },
        { .name = "exitStatus", .command = { "/bin/sh", "-c", "exit 3" }, .exitStatus = 3 },
        {
            .name = "signal",
            .command = { "/bin/sh", "-c", "kill -KILL $$" },
            .exitStatus = 128 + SIGKILL,
        },
        {
            .name = "missingProgram",
            .command = { "/nonexistent/program" },
            .started = false,
            .waited = false,
            .error = ENOENT,
            .exitStatus = -1,
        },
        {
            .name = "emptyVector",
            .command = {},
            .started = false,
            .waited = false,
            .error = EINVAL,
            .exitStatus = -1,
        },
    };
    for (const OutcomeRow& row : rows) {
        SCOPED_TRACE(row.name);
        const CommandResult result = CommandRunner::run(row.command);
        EXPECT_EQ(result.started, row.started);
        EXPECT_EQ(result.waited, row.waited);
        EXPECT_EQ(result.error, row.error);
        EXPECT_EQ(result.exitStatus, row.exitStatus);
    }
}

TEST(CommandRunnerTest, aStartedCommandRunsOnWithoutBeingWaitedFor)
{
    TempDir dir;
    const auto fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The command blocks until this test opens the pipe: start must not
    // wait for it.
    const CommandResult result
        = PrivilegedRunner::start({ "/bin/sh", "-c", "echo started > \"$0\"", fifo.string() });
    ASSERT_TRUE(result.started);
    EXPECT_FALSE(result.waited);
    std::ifstream in(fifo);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "started");
}

} // namespace
