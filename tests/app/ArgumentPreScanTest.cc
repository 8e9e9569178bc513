#include "ArgumentPreScan.h"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct PreScanRow {
    std::string name;
    std::vector<std::string> arguments; // after the program name
    bool console = false;
};

void PrintTo(const PreScanRow& row, std::ostream* out)
{
    *out << row.name;
}

class ArgumentPreScanTest : public ::testing::TestWithParam<PreScanRow> { };

TEST_P(ArgumentPreScanTest, choosesTheConsoleApplicationOnlyForWholeTokens)
{
    const PreScanRow& row = GetParam();
    std::vector<const char*> argv { "/usr/bin/quorvane-client" };
    for (const std::string& argument : row.arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    EXPECT_EQ(preScanArguments(static_cast<int>(argv.size() - 1), argv.data()), row.console);
}

INSTANTIATE_TEST_SUITE_P(Arguments, ArgumentPreScanTest,
    ::testing::Values(
        PreScanRow { .name = "NoArguments", .arguments = {} },
        PreScanRow { .name = "ServiceSwitch", .arguments = { "-n" }, .console = true },
        PreScanRow { .name = "ControlWithSeparateCommand", .arguments = { "-t", "LIST" }, .console = true },
        PreScanRow { .name = "ControlLongWithSeparateCommand", .arguments = { "--control", "LIST" }, .console = true },
        PreScanRow { .name = "ControlJoinedToCommand", .arguments = { "-tLIST" } },
        PreScanRow { .name = "ControlLongJoinedByEquals", .arguments = { "--control=LIST" } },
        PreScanRow { .name = "InstallDrivers", .arguments = { "-d" }, .console = true },
        PreScanRow { .name = "InstallDriversLong", .arguments = { "--install-drivers" }, .console = true },
        PreScanRow { .name = "InstallService", .arguments = { "-i" }, .console = true },
        PreScanRow { .name = "InstallServiceLong", .arguments = { "--install-service" }, .console = true },
        PreScanRow { .name = "UninstallService", .arguments = { "-u" }, .console = true },
        PreScanRow { .name = "UninstallServiceLong", .arguments = { "--uninstall-service" }, .console = true },
        PreScanRow { .name = "RestartService", .arguments = { "-w" }, .console = true },
        PreScanRow { .name = "ExtractDrivers", .arguments = { "-x" } },
        PreScanRow { .name = "ExtractDriversLong", .arguments = { "--extract-drivers" } },
        PreScanRow { .name = "UninstallDrivers", .arguments = { "-y" } },
        PreScanRow { .name = "UninstallDriversLong", .arguments = { "--uninstall-drivers" } },
        PreScanRow { .name = "WindowedOptions", .arguments = { "-g", "-l", "/tmp/log", "-q", "fr-fr" } },
        PreScanRow { .name = "SwitchesGroupedInOneArgument", .arguments = { "-gn" } },
        PreScanRow { .name = "TokenAfterOtherOptions", .arguments = { "-g", "-c", "x.ini", "-n" }, .console = true },
        // A value is an argument like any other: the scan does not know
        // which options take one.
        PreScanRow { .name = "TokenAsAnOptionValue", .arguments = { "-c", "-n" }, .console = true },
        PreScanRow { .name = "UpperCaseIsAnotherOption", .arguments = { "-N" } },
        PreScanRow { .name = "TrailingBlank", .arguments = { "-n " } },
        PreScanRow { .name = "EmptyArgument", .arguments = { "" } }),
    [](const ::testing::TestParamInfo<PreScanRow>& info) { return info.param.name; });

TEST(ArgumentPreScanProgramName, neverCountsTheProgramNameItself)
{
    const char* argv[] = { "-n", nullptr };
    EXPECT_FALSE(preScanArguments(1, argv));
}

} // namespace
