/*
 * Runs argument lists through a real wxCmdLineParser and LocalApplication and compares the
 * resulting fields with an expected set. Each table row gives the arguments and a Fields value
 * that names only what should differ from the defaults. The test builds an argv, has
 * describeCommandLine declare the options, parses, has parseCommandLine copy the results and takes
 * a snapshot with fieldsOf. The whole snapshot is compared, so a row also fails when an argument
 * changes a field it should leave alone.
 */
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/cmdline.h>

#include "LocalApplication.h"

namespace {

// Every field the command line writes, as one comparable value.
struct Fields {
    std::string language {};
    std::string configPath {};
    std::string controlCommand {};
    std::string redirectPath {};
    std::string logPath {};
    bool helpRequested = false;
    bool adminMode = false;
    bool preferIPv6 = false;
    // Starts as true, unlike the other flags: -e and --autofind-off clear it, so a row without
    // them expects true.
    bool autoFind = true;
    bool installDriversRequested = false;
    bool extractDriversRequested = false;
    bool uninstallDriversRequested = false;
    bool installServiceRequested = false;
    bool restartServiceRequested = false;
    bool uninstallServiceRequested = false;
    bool startMinimized = false;
    bool serviceMode = false;
    bool traceMsgs = false;

    // A new member joins this comparison by itself, but fieldsOf and PrintTo have to be extended
    // by hand.
    bool operator==(const Fields&) const = default;
};

// GoogleTest finds this by argument-dependent lookup when an EXPECT_EQ fails, so it has to stay in
// the namespace of Fields. Most labels are the short option that sets the field, such as q for -q.
void PrintTo(const Fields& f, std::ostream* out)
{
    *out << "{q=" << f.language << " c=" << f.configPath << " t=" << f.controlCommand << " r=" << f.redirectPath
         << " l=" << f.logPath << " h=" << f.helpRequested << " a=" << f.adminMode << " p=" << f.preferIPv6
         << " autoFind=" << f.autoFind << " d=" << f.installDriversRequested << " x=" << f.extractDriversRequested
         << " y=" << f.uninstallDriversRequested << " i=" << f.installServiceRequested
         << " w=" << f.restartServiceRequested << " u=" << f.uninstallServiceRequested
         << " g=" << f.startMinimized << " n=" << f.serviceMode << " m=" << f.traceMsgs << "}";
}

Fields fieldsOf(const LocalApplication& app)
{
    // Designated initializers must follow the declaration order of Fields. The wxString members
    // are turned into UTF-8 so that they compare with the plain literals of the rows.
    return Fields {
        .language = app.language.utf8_string(),
        .configPath = app.configPath.utf8_string(),
        .controlCommand = app.controlCommand.utf8_string(),
        .redirectPath = app.redirectPath.utf8_string(),
        .logPath = app.logPath.utf8_string(),
        .helpRequested = app.helpRequested,
        .adminMode = app.adminMode,
        .preferIPv6 = app.preferIPv6,
        .autoFind = app.autoFind,
        .installDriversRequested = app.installDriversRequested,
        .extractDriversRequested = app.extractDriversRequested,
        .uninstallDriversRequested = app.uninstallDriversRequested,
        .installServiceRequested = app.installServiceRequested,
        .restartServiceRequested = app.restartServiceRequested,
        .uninstallServiceRequested = app.uninstallServiceRequested,
        .startMinimized = app.startMinimized,
        .serviceMode = app.serviceMode,
        .traceMsgs = app.traceMsgs,
    };
}

struct CommandLineRow {
    std::string name {};
    std::vector<std::string> arguments {};
    // Members a row leaves out keep the defaults of Fields and are still checked: the "-n" row
    // names logPath and serviceMode, and thereby also demands that adminMode stays false.
    Fields expected {};
};

// Without this, GoogleTest would describe a row in its messages by dumping the bytes of the
// struct.
void PrintTo(const CommandLineRow& row, std::ostream* out)
{
    *out << row.name;
}

class LocalApplicationCommandLineTest : public ::testing::TestWithParam<CommandLineRow> {
protected:
    // GoogleTest builds a new fixture for each row, so no field set by one row is seen by the
    // next.
    LocalApplication app { wxTheApp };
};

TEST_P(LocalApplicationCommandLineTest, copiesWhatWasGivenIntoTheFields)
{
    const CommandLineRow& row = GetParam();
    // The parser takes the first element as the program name and does not read it as an argument.
    // For { "-q", "zh-cn" } owned holds three strings, argc is 3 and argv has four pointers.
    std::vector<std::string> owned { "quorvane-client" };
    owned.insert(owned.end(), row.arguments.begin(), row.arguments.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of owned, so owned must be complete before this loop and
    // must not grow while argv is in use; a reallocation would leave them dangling.
    for (std::string& argument : owned)
        argv.push_back(argument.data());
    // Ends the array as in main. It is not counted, because argc comes from owned and not from
    // argv.
    argv.push_back(nullptr);

    wxCmdLineParser parser(static_cast<int>(owned.size()), argv.data());
    // The options have to be declared before Parse, which would otherwise reject them as unknown.
    LocalApplication::describeCommandLine(parser);
    // Parse returns 0 only for a command line it accepted. ASSERT stops here otherwise, so that
    // parseCommandLine does not copy from a failed parse.
    ASSERT_EQ(parser.Parse(/*showUsage=*/false), 0);
    app.parseCommandLine(parser);
    EXPECT_EQ(fieldsOf(app), row.expected);
}

// With -n and no log option logPath becomes "OSEventLog", while a file given by -l stays.
// EveryShortSwitch includes -n and so expects that name; EveryLongSwitch has no service mode and
// expects an empty logPath. "-tSTOP USING ALL" is a single argument, so its spaces belong to the
// value. Row names become part of the test names: they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Arguments, LocalApplicationCommandLineTest,
    ::testing::Values(
        CommandLineRow { .name = "NothingGiven", .arguments = {} },
        CommandLineRow {
            .name = "LanguageIsUpperCased",
            .arguments = { "-q", "zh-cn" },
            .expected = { .language = "ZH-CN" },
        },
        CommandLineRow {
            .name = "ShortOptionsWithSeparateValues",
            .arguments = { "-c", "conf/x.ini", "-t", "LIST", "-r", "/tmp/out", "-l", "/tmp/client.log" },
            .expected = { .configPath = "conf/x.ini", .controlCommand = "LIST", .redirectPath = "/tmp/out",
                .logPath = "/tmp/client.log" },
        },
        CommandLineRow {
            .name = "LongOptionsJoinedByEquals",
            .arguments = { "--language=fr-fr", "--config=~/x.ini", "--control=USE,1", "--redirect=out",
                "--log=client.log" },
            .expected = { .language = "FR-FR", .configPath = "~/x.ini", .controlCommand = "USE,1",
                .redirectPath = "out", .logPath = "client.log" },
        },
        CommandLineRow {
            .name = "ShortOptionsJoinedToTheirValues",
            .arguments = { "-tSTOP USING ALL", "-cqvui.ini" },
            .expected = { .configPath = "qvui.ini", .controlCommand = "STOP USING ALL" },
        },
        CommandLineRow {
            .name = "ServiceWithoutLogGoesToTheSystemLog",
            .arguments = { "-n" },
            .expected = { .logPath = "OSEventLog", .serviceMode = true },
        },
        CommandLineRow {
            .name = "ServiceWithLogFileKeepsTheFile",
            .arguments = { "-l", "/var/log/client.log", "-n" },
            .expected = { .logPath = "/var/log/client.log", .serviceMode = true },
        },
        CommandLineRow {
            .name = "SystemLogByNameWithoutService",
            .arguments = { "--log", "OSEventLog" },
            .expected = { .logPath = "OSEventLog" },
        },
        CommandLineRow {
            .name = "AutoFindOff",
            .arguments = { "-e" },
            .expected = { .autoFind = false },
        },
        CommandLineRow {
            .name = "EveryShortSwitch",
            .arguments = { "-a", "-p", "-e", "-g", "-m", "-d", "-x", "-y", "-i", "-u", "-w", "-n" },
            .expected = { .logPath = "OSEventLog", .adminMode = true, .preferIPv6 = true, .autoFind = false,
                .installDriversRequested = true, .extractDriversRequested = true,
                .uninstallDriversRequested = true, .installServiceRequested = true,
                .restartServiceRequested = true, .uninstallServiceRequested = true, .startMinimized = true,
                .serviceMode = true, .traceMsgs = true },
        },
        CommandLineRow {
            .name = "EveryLongSwitch",
            .arguments = { "--admin", "--preferipv6", "--autofind-off", "--start-minimized", "--install-drivers",
                "--extract-drivers", "--uninstall-drivers", "--install-service", "--uninstall-service" },
            .expected = { .adminMode = true, .preferIPv6 = true, .autoFind = false,
                .installDriversRequested = true, .extractDriversRequested = true,
                .uninstallDriversRequested = true, .installServiceRequested = true,
                .uninstallServiceRequested = true, .startMinimized = true },
        }),
    [](const ::testing::TestParamInfo<CommandLineRow>& info) { return info.param.name; });

} // namespace
