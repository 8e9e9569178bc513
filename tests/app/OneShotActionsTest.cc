// The service actions of the command line in this process, against a
// stand-in system in a private folder and, where a row says so, a stand-in
// running instance: what each asks the instance, what it leaves loaded and
// what it says.

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "LocalApplication.h"
#include "PlatformRoot.h"
#include "ProcessOptions.h"
#include "ReadFile.h"
#include "ServiceControl.h"
#include "ServiceInstaller.h"
#include "TempDir.h"

namespace fs = std::filesystem;

namespace {

const std::string kInstalled = "Quorvane Client USB Sharing service installed and started successfully. Run "
                               "the client again to control "
                               "the service\n";

// Turns each pair of hex digits into one byte, so "4558" gives "EX". An odd last digit is ignored
// and empty input gives an empty string; stoi throws on a pair that does not start with a hex
// digit.
std::string fromHex(const std::string& hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

enum class Action { Restart, Install, Uninstall };

// One case: the state before the action, then what is expected after it. The defaults stand for a
// superuser with the list present, nothing loaded and nothing running, so a row names only what
// differs, in the order of the fields, as designated initializers require.
struct ActionRow {
    std::string name {};
    Action action {};
    std::optional<std::vector<std::string>> instance {}; // its replies; none: nothing runs
    bool superuser = true;
    bool listPresent = true;
    bool loadedBefore = false;
    std::vector<std::string> requests {};
    std::string output {};
    bool loadedAfter = false;
    bool listAfter = true;
    int restarts = 0;
};

void PrintTo(const ActionRow& row, std::ostream* out)
{
    *out << row.name;
}

class OneShotActionsTest : public ::testing::TestWithParam<ActionRow> { };

// Builds the state the row describes, runs one action in this process, then compares the exit
// code, the output, the restarts, the loaded labels, the list and the requests the instance
// received.
TEST_P(OneShotActionsTest, asksTheInstanceActsOnTheServiceAndSaysSo)
{
    const ActionRow& row = GetParam();
    TempDir dir;
    const PlatformRoot root(dir.path().string());
    fs::create_directories(dir / "Library" / "LaunchDaemons");
    // The list has to be written before the load below, which names its path.
    if (row.listPresent)
        std::ofstream(root.path(ServiceInstaller::kPlistPath))
            << ServiceInstaller::plistText("").utf8_string();
    if (row.loadedBefore) {
        ASSERT_TRUE(ServiceControl(root).run({ "load", ServiceInstaller::kPlistPath }).succeeded());
    }

    int restarts = 0;
    LocalApplicationServices services;
    // Counts the restart instead of starting a client. The counter is captured by reference, so it
    // is declared before the application that may call this.
    services.restartClientFunction = [&restarts] {
        ++restarts;
    };
    LocalApplication app { wxTheApp, services };
    app.ipcPaths.requestPipe = (dir / "qvclient").string();
    app.ipcPaths.responsePipe = (dir / "qvclient_response").string();
    app.ipcPaths.socketDirectory = (dir / "qvclient_ipc").string();
    app.ipcPaths.serviceDirectory = (dir / "run" / "qvclient").string();
    app.redirectPath = (dir / "output.txt").string();
    app.serviceEnvironment.root = root;
    app.serviceEnvironment.isSuperuser = [&row] {
        return row.superuser;
    };
    // Exactly one of the three requests is true, as each compares the same action with a different
    // value.
    app.restartServiceRequested = row.action == Action::Restart;
    app.installServiceRequested = row.action == Action::Install;
    app.uninstallServiceRequested = row.action == Action::Uninstall;

    std::unique_ptr<ChildProcess> instance;
    if (row.instance) {
        std::vector<std::string> arguments { "/usr/bin/python3", QV_APP_PEER_DIR "/running_instance.py",
            app.ipcPaths.socketPath() };
        arguments.insert(arguments.end(), row.instance->begin(), row.instance->end());
        instance = std::make_unique<ChildProcess>(arguments);
        // Without this wait the action could ask before the socket is listening, and the row would
        // behave as if nothing ran.
        ASSERT_TRUE(instance->waitForOutput("LISTENING\n")) << instance->output();
    }

    fillProcessOptions();
    // Rows whose action fails expect the same false and exit code 0 as those that succeed; the
    // failure shows in the output and in the state left behind.
    EXPECT_FALSE(app.runOneShotOrStart());
    EXPECT_EQ(processOptions.processExitCode, 0);
    EXPECT_EQ(readFile(dir / "output.txt"), row.output);
    EXPECT_EQ(restarts, row.restarts);
    EXPECT_EQ(!ServiceControl(root).loadedLabels().empty(), row.loadedAfter);
    EXPECT_EQ(fs::exists(root.path(ServiceInstaller::kPlistPath)), row.listAfter);
    if (instance) {
        // The child's output arrives on its own time; once SYNCED has come back, the requests it
        // printed before that are in the output read below.
        instance->writeInput("SYNC\n");
        ASSERT_TRUE(instance->waitForOutput("SYNCED\n")) << instance->output();
        std::vector<std::string> requests;
        std::istringstream lines(instance->output());
        for (std::string line; std::getline(lines, line);) {
            // The prefix is eight characters long, so substr(8) leaves the hex digits; other
            // lines, such as LISTENING and SYNCED, are skipped.
            if (line.starts_with("REQUEST "))
                requests.push_back(fromHex(line.substr(8)));
        }
        // Compares the whole list, so a request too many, one missing or a changed order fails the
        // row.
        EXPECT_EQ(requests, row.requests);
    }
}

INSTANTIATE_TEST_SUITE_P(Actions, OneShotActionsTest,
    ::testing::Values(
        // The answering service is unloaded before the load, which would
        // otherwise fail on a job that is still loaded.
        ActionRow {
            .name = "RestartReloadsAnAnsweringService",
            .action = Action::Restart,
            .instance = std::vector<std::string> { "IS SERVICE=TRUE" },
            .loadedBefore = true,
            .requests = { "IS SERVICE" },
            .output = kInstalled,
            .loadedAfter = true,
            .restarts = 1,
        },
        ActionRow {
            .name = "RestartWithNothingRunningOnlyLoads",
            .action = Action::Restart,
            .output = kInstalled,
            .loadedAfter = true,
            .restarts = 1,
        },
        // The client is started again whatever became of the service.
        ActionRow {
            .name = "RestartWithoutSuperuserStillRestartsTheClient",
            .action = Action::Restart,
            .superuser = false,
            .output = "Please run with sudo\n",
            .restarts = 1,
        },
        ActionRow {
            .name = "InstallWithoutSuperuserChangesNothing",
            .action = Action::Install,
            .superuser = false,
            .listPresent = false,
            .output = "Please run with sudo\n",
            .listAfter = false,
        },
        ActionRow {
            .name = "UninstallRemovesTheUnloadedService",
            .action = Action::Uninstall,
            .instance = std::vector<std::string> { "EXIT=OK" },
            .loadedBefore = true,
            .requests = { "EXIT" },
            .output = "Successfully removed the Quorvane Client USB Sharing service\n",
            .listAfter = false,
        },
        ActionRow {
            .name = "UninstallKeepsTheListWhenTheUnloadFails",
            .action = Action::Uninstall,
            .output = "Failed to stop the Quorvane Client USB Sharing service, error 3 (No such process)\n",
        }),
    [](const ::testing::TestParamInfo<ActionRow>& info) { return info.param.name; });

} // namespace
