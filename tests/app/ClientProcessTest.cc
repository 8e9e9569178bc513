// The built program, started as a child process the way a user or a service
// manager starts it. Each case runs on its own virtual display, which the
// windowed application class needs even to print its usage.

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "ClientProgram.h"
#include "FakeServerProcess.h"
#include "GuiLeakSuppressions.h"
#include "ScopedEnvironmentVariable.h"
#include "TempDir.h"

namespace {

const std::string kUsage = "Quorvane Client 5.9.8, Use USB devices over a network\n"
                           "Usage: quorvane-client [-h] [-c <str>] [-a] [-t <str>] [-p] [-q <str>] [-e] [-g] "
                           "[-r <str>] [-l <str>] [-m] [-d] [-x] [-i] [-u] [-y] [-w] [-n]\n"
                           "  -h, --help             \tDisplay this help\n"
                           "  -c, --config=<str>     \tconfiguration file to use\n"
                           "  -a, --admin            \tadministrator mode\n"
                           "  -t, --control=<str>    \tIssue command to running client\n"
                           "  -p, --preferipv6       \tPrefer IPv6/IPv4 dual-stack\n"
                           "  -q, --language=<str>   \tSet language [EN-US, ZH-CN, FR-FR, RU-RU, DE-DE, IT-IT, "
                           "ES-AR, JP-JP, KO-KO, BG-BG]\n"
                           "  -e, --autofind-off     \tStart with auto-find off\n"
                           "  -g, --start-minimized  \tStart the client minimized\n"
                           "  -r, --redirect=<str>   \tWhen used with arguments t/d/x/i/u, redirect output to "
                           "file instead of console\n"
                           "  -l, --log=<str>        \tlog file to write (\"OSEventLog\"=syslog)\n"
                           "  -m                     \t\n"
                           "  -d, --install-drivers  \tinstall drivers\n"
                           "  -x, --extract-drivers  \textract drivers\n"
                           "  -i, --install-service  \tInstall client as a service\n"
                           "  -u, --uninstall-service\tUninstall service\n"
                           "  -y, --uninstall-drivers\tUninstall drivers\n"
                           "  -w                     \t\n"
                           "  -n                     \t\n";

// Runs the program to its end with the toolkit's leaks suppressed, so that
// the output is the program's alone; returns the exit status.
int runToEnd(const std::vector<std::string>& arguments, std::string* output)
{
    TempDir dir;
    const ScopedEnvironmentVariable options("LSAN_OPTIONS", leakCheckOptionsWith(dir / "lsan.supp"));
    ChildProcess client(withClient(arguments));
    const int status = client.wait();
    *output = client.output();
    return status;
}

struct UsageRow {
    std::string name;
    std::vector<std::string> arguments;
    std::string before {}; // what the parser says ahead of the usage
};

void PrintTo(const UsageRow& row, std::ostream* out)
{
    *out << row.name;
}

class ClientUsageTest : public ::testing::TestWithParam<UsageRow> { };

TEST_P(ClientUsageTest, printsTheUsageAndEndsWithStatusZeroWithoutStarting)
{
    const UsageRow& row = GetParam();
    std::string output;
    EXPECT_EQ(runToEnd(row.arguments, &output), 0) << output;
    EXPECT_EQ(output, row.before + kUsage);
}

INSTANTIATE_TEST_SUITE_P(CommandLines, ClientUsageTest,
    ::testing::Values(UsageRow { .name = "Help", .arguments = { "-h" } },
        UsageRow { .name = "HelpLong", .arguments = { "--help" } },
        UsageRow { .name = "HelpInServiceForm", .arguments = { "-n", "-h" } },
        UsageRow { .name = "HelpAfterOtherOptions", .arguments = { "-q", "de-de", "-h" } },
        UsageRow { .name = "UnknownOption", .arguments = { "-z" }, .before = "Unknown option 'z'\n" },
        UsageRow {
            .name = "UnknownLongOption",
            .arguments = { "--bogus" },
            .before = "Unknown long option 'bogus'\n",
        },
        UsageRow {
            .name = "UnknownOptionInServiceForm",
            .arguments = { "-n", "-z" },
            .before = "Unknown option 'z'\n",
        },
        UsageRow {
            .name = "OptionWithoutItsValue",
            .arguments = { "-c" },
            .before = "Option 'c' requires a value.\n",
        }),
    [](const ::testing::TestParamInfo<UsageRow>& info) { return info.param.name; });

// The log lines of a file log, without their time stamps.
std::vector<std::string> logMessages(const std::string& output)
{
    const std::string tag = " INFO  :";
    std::vector<std::string> messages;
    std::size_t start = 0;
    for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = output.substr(start, end - start);
        const std::size_t at = line.find(tag);
        if (at != std::string::npos)
            messages.push_back(line.substr(at + tag.size()));
    }
    return messages;
}

TEST(ClientProcessTest, serviceFormConnectsToItsManualServersAndShutsDownInOrderOnSigterm)
{
    FakeServerProcess first;
    FakeServerProcess second;
    ASSERT_NE(first.port(), 0);
    ASSERT_NE(second.port(), 0);
    TempDir dir;
    const auto config = dir / "qvui.ini";
    std::ofstream(config) << "[Settings]\nManualHubs=127.0.0.1:" << first.port() << ",127.0.0.1:"
                          << second.port() << "\n";

    ChildProcess client(withClient({ "-n", "-l", "/dev/stderr", "-c", config.string() }));
    ASSERT_TRUE(client.waitForOutput("Quorvane Client is running as a service\n")) << client.output();
    // The client's ready message comes after the hello exchange: the
    // connection is up.
    ASSERT_TRUE(first.waitForLine("FRAME type=" + std::to_string(kClientReady) + " ")) << first.output();
    ASSERT_TRUE(second.waitForLine("FRAME type=" + std::to_string(kClientReady) + " ")) << second.output();

    client.sendSignal(SIGTERM);
    // Status 0 under the sanitizers: nothing leaked, and no thread was left
    // running, which would have ended the process through std::terminate.
    EXPECT_EQ(client.wait(), 0) << client.output();
    // Each server saw its connection closed in order, not cut.
    EXPECT_TRUE(first.waitForLine("SESSION 1 CLOSED clean")) << first.output();
    EXPECT_TRUE(second.waitForLine("SESSION 1 CLOSED clean")) << second.output();

    const std::vector<std::string> messages = logMessages(client.output());
    ASSERT_EQ(messages.size(), 9u) << client.output();
    EXPECT_EQ(messages[0], "Log Started");
    EXPECT_TRUE(messages[1].starts_with("Quorvane Client 5.9.8 starting (Compiled: ")) << messages[1];
    EXPECT_TRUE(messages[2].starts_with("Client OS is ")) << messages[2];
    EXPECT_EQ(messages[3], "Using config at " + config.string());
    EXPECT_EQ(messages[4], "Administrator mode");
    // The local interface names its request pipe, not the socket.
    EXPECT_EQ(messages[5], "IPC available at /tmp/qvclient");
    EXPECT_EQ(messages[6], "Quorvane Client is running as a service");
    // Both connections end in the shut-down; which closes first is theirs.
    std::vector<std::string> closing { messages[7], messages[8] };
    std::sort(closing.begin(), closing.end());
    EXPECT_EQ(closing,
        (std::vector<std::string> {
            "Connection 1 remotely disconnected gracefully (rx)",
            "Connection 2 remotely disconnected gracefully (rx)",
        }));
}

} // namespace
