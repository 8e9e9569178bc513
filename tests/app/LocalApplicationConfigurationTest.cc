/*
 * Checks which configuration file LocalApplication opens and what it takes from it at start, using
 * real files in a temporary directory. The lookup rows lay out candidate files, call
 * initializeAndLoadConfig and compare the chosen path, the content read back and the log line. The
 * start-up tests skip that search: openFile hands a store to openConfiguration, the fields a
 * command line would fill are set directly, and readSettingsAtStart combines the two. The lookup
 * tests change the working directory and HOME of the whole process, so they cannot run beside
 * other threads that depend on either.
 */
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>

#include "ConfigurationStore.h"
#include "Language.h"
#include "LocalApplication.h"
#include "LogCapture.h"
#include "ReadFile.h"
#include "ScopedEnvironmentVariable.h"
#include "TempDir.h"

namespace fs = std::filesystem;

namespace {

void writeFileCreatingFolders(const fs::path& path, const std::string& text)
{
    // An ofstream does not create missing directories, so they have to exist first.
    fs::create_directories(path.parent_path());
    // The unnamed stream is closed at the end of this statement, so the text can be read by others
    // as soon as the function returns. An existing file is replaced.
    std::ofstream(path) << text;
}

// Each candidate file names itself in the one key the test reads back, so
// the test sees which file was opened, not only which path was logged.
std::string markedFile(const std::string& mark)
{
    return "[General]\nLanguage=" + mark + "\n";
}

// Where the client looks: a working directory, the directory of the
// executable and a home directory, all inside one temporary directory.
class ConfigurationPlaces {
public:
    // The members are initialized before this body runs, so previousWorkingDirectory already holds
    // the old directory when current_path changes it. The directories are made first because
    // current_path throws for one that does not exist.
    ConfigurationPlaces()
    {
        fs::create_directories(work);
        fs::create_directories(bin);
        fs::create_directories(home);
        fs::current_path(work);
    }
    // This body runs before the members are destroyed, so the process has left the work directory
    // by the time dir goes away.
    ~ConfigurationPlaces() { fs::current_path(previousWorkingDirectory); }

    // A copy would set the process-wide working directory back a second time, at the end of its
    // own life.
    ConfigurationPlaces(const ConfigurationPlaces&) = delete;
    ConfigurationPlaces& operator=(const ConfigurationPlaces&) = delete;

    // The order of these members matters: work, bin and home are built from dir, executable from
    // bin, and homeVariable from home.
    TempDir dir;
    const fs::path previousWorkingDirectory = fs::current_path();
    const fs::path work = dir / "work";
    const fs::path bin = dir / "bin";
    const fs::path home = dir / "home";
    // Only a path; no such file is created. The lookup needs it to know which directory lies
    // beside the executable.
    const fs::path executable = bin / "quorvane-client";
    // HOME has to name the temporary home before the lookup runs, as the rows with "~" and the
    // per-user default expect their files there.
    const ScopedEnvironmentVariable homeVariable { "HOME", home.string() };
};

struct LookupRow {
    std::string name {};
    // Without a value app.configPath is left as constructed, as if no "-c" had been given.
    std::optional<std::string> commandLinePath {}; // "-c"
    bool besideExecutable = false; // a qvui.ini file beside the executable
    bool besideIsDirectory = false; // a directory of that name instead
    bool userFile = false; // the per-user default file
    std::string expectedPlace {}; // "work", "bin" or "home"
    std::string expectedFile {}; // within that place
    std::string expectedMark {}; // what the opened file holds, "" for none
    std::string expectedLogPrefix {};
};

void PrintTo(const LookupRow& row, std::ostream* out)
{
    *out << row.name;
}

class ConfigurationLookupTest : public ::testing::TestWithParam<LookupRow> {
protected:
    // Declared before app, so the application is built after the working directory and HOME have
    // changed and is gone before they are put back.
    ConfigurationPlaces places;
    LocalApplication app { wxTheApp };
};

TEST_P(ConfigurationLookupTest, findsTheFileInOrderAndSaysWhichItUses)
{
    const LookupRow& row = GetParam();
    // This file and y.ini exist for every row, so the rows without a command line path also show
    // that neither is picked up unasked.
    writeFileCreatingFolders(places.work / "conf" / "x.ini", markedFile("COMMAND-LINE"));
    writeFileCreatingFolders(places.home / "y.ini", markedFile("HOME-RELATIVE"));
    if (row.besideExecutable)
        writeFileCreatingFolders(places.bin / "qvui.ini", markedFile("BESIDE"));
    // A directory takes the name the lookup searches for, so a test for mere existence would
    // choose it wrongly. A row sets this or besideExecutable, not both, since both use the same
    // name.
    if (row.besideIsDirectory)
        fs::create_directories(places.bin / "qvui.ini");
    if (row.userFile)
        writeFileCreatingFolders(places.home / ".qvui", markedFile("USER"));
    if (row.commandLinePath)
        app.configPath = *row.commandLinePath;

    LogCapture log;
    app.initializeAndLoadConfig(places.executable.string());

    // Any value other than "work" and "bin" stands for home.
    const fs::path place = row.expectedPlace == "work" ? places.work
        : row.expectedPlace == "bin"                   ? places.bin
                                                       : places.home;
    // The expected path is absolute and has no parent steps left. "~/conf/../y.ini" must become
    // y.ini directly in home; home has no conf directory, so the step has to be resolved in the
    // text of the path and not by walking it.
    const std::string expectedPath = (place / row.expectedFile).string();
    EXPECT_EQ(app.configPath.utf8_string(), expectedPath);
    // A store must exist even when the chosen file does not. ASSERT keeps the read below from
    // running without one.
    ASSERT_NE(app.configuration(), nullptr);
    // The fallback is empty, so a file that does not exist matches the default expectedMark.
    EXPECT_EQ(app.configReadString("/General/Language", "").utf8_string(), row.expectedMark);
    std::vector<std::string> lines;
    for (const LogCapture::Record& record : log.records()) {
        EXPECT_EQ(record.function, "initializeAndLoadConfig");
        lines.push_back(record.message);
    }
    // Comparing the whole list demands exactly one log line; a second message from the lookup
    // would fail the row.
    EXPECT_EQ(lines, std::vector<std::string> { row.expectedLogPrefix + expectedPath });
}

// The order is the command line path, then qvui.ini beside the executable, then .qvui in home. A
// command line path is final: new.ini does not exist and both other files do, yet new.ini is used.
// Only the find beside the executable has its own log text.
INSTANTIATE_TEST_SUITE_P(Places, ConfigurationLookupTest,
    ::testing::Values(
        LookupRow {
            .name = "CommandLinePathComesFirstAndIsMadeAbsolute",
            .commandLinePath = "conf/x.ini",
            .besideExecutable = true,
            .userFile = true,
            .expectedPlace = "work",
            .expectedFile = "conf/x.ini",
            .expectedMark = "COMMAND-LINE",
            .expectedLogPrefix = "Using config at ",
        },
        LookupRow {
            .name = "CommandLinePathWithHomeAndParentSteps",
            .commandLinePath = "~/conf/../y.ini",
            .besideExecutable = true,
            .expectedPlace = "home",
            .expectedFile = "y.ini",
            .expectedMark = "HOME-RELATIVE",
            .expectedLogPrefix = "Using config at ",
        },
        LookupRow {
            .name = "MissingCommandLineFileIsStillTheOneUsed",
            .commandLinePath = "new.ini",
            .besideExecutable = true,
            .userFile = true,
            .expectedPlace = "work",
            .expectedFile = "new.ini",
            .expectedLogPrefix = "Using config at ",
        },
        LookupRow {
            .name = "FileBesideTheExecutableComesSecond",
            .besideExecutable = true,
            .userFile = true,
            .expectedPlace = "bin",
            .expectedFile = "qvui.ini",
            .expectedMark = "BESIDE",
            .expectedLogPrefix = "Found config in executable path, using ",
        },
        LookupRow {
            .name = "DirectoryBesideTheExecutableIsPassedOver",
            .besideIsDirectory = true,
            .userFile = true,
            .expectedPlace = "home",
            .expectedFile = ".qvui",
            .expectedMark = "USER",
            .expectedLogPrefix = "Using config at ",
        },
        LookupRow {
            .name = "PerUserDefaultComesLast",
            .userFile = true,
            .expectedPlace = "home",
            .expectedFile = ".qvui",
            .expectedMark = "USER",
            .expectedLogPrefix = "Using config at ",
        },
        LookupRow {
            .name = "PerUserDefaultEvenBeforeItExists",
            .expectedPlace = "home",
            .expectedFile = ".qvui",
            .expectedLogPrefix = "Using config at ",
        }),
    [](const ::testing::TestParamInfo<LookupRow>& info) { return info.param.name; });

TEST(ConfigurationLookupWrites, aMissingPerUserFileIsCreatedByTheFirstWrite)
{
    ConfigurationPlaces places;
    LocalApplication app { wxTheApp };
    app.initializeAndLoadConfig(places.executable.string());
    // The first part of the path becomes the group and the second the key. The file is read right
    // after this without a flush, so the write itself must reach the disk.
    ASSERT_TRUE(app.configWriteString("/Settings/ManualHubs", "server:7575"));
    EXPECT_EQ(readFile(places.home / ".qvui"), "[Settings]\nManualHubs=server:7575\n");
}

// The settings read at start, against a real file.
class SettingsAtStartTest : public ::testing::Test {
protected:
    // The current language is shared by the whole process, so it is cleared before and after each
    // test to keep one test's choice out of the next.
    void SetUp() override { setCurrentLanguage(""); }
    void TearDown() override { setCurrentLanguage(""); }

    // Empty text means that no file is written, and the store is then opened on whatever is at
    // that path. A caller that wants a missing file must remove the earlier one first.
    void openFile(const std::string& text)
    {
        if (!text.empty())
            writeFileCreatingFolders(file, text);
        app.openConfiguration(std::make_unique<ConfigurationStore>(wxString(file.string())));
    }

    TempDir dir;
    fs::path file = dir / "qvui.ini";
    LocalApplication app { wxTheApp };
};

TEST_F(SettingsAtStartTest, languageComesFromTheCommandLineElseFromTheFileAsStored)
{
    struct Row {
        const char* name;
        const char* file;
        const char* commandLine; // already upper-cased by the parsing
        const char* expected;
    };
    const Row rows[] = {
        { "commandLineWins", "[General]\nLanguage=DE-DE\n", "FR-FR", "FR-FR" },
        { "storedAsItIs", "[General]\nLanguage=de-de\n", "", "de-de" },
        { "defaultEnglish", "", "", "EN-US" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // All rows share one fixture. Without this the last row, which writes nothing, would still
        // find "de-de" from the row before it and not reach the default.
        fs::remove(file);
        openFile(row.file);
        // Set for every row, also to the empty string, so that "FR-FR" from the first row does not
        // win again in the second.
        app.language = row.commandLine;
        app.readSettingsAtStart();
        EXPECT_EQ(currentLanguage(), row.expected);
        // Reading the language never writes it back.
        EXPECT_EQ(readFile(file), row.file);
    }
}

TEST_F(SettingsAtStartTest, autoFindOffIsWrittenForLaterStartsAndNothingIsWrittenWithoutIt)
{
    // autoFind is still true by default in this first pass, and the file must stay as it is. Only
    // the false value is stored, which turns AutoFind=1 into AutoFind=0 below.
    openFile("[General]\nAutoFind=1\n");
    app.readSettingsAtStart();
    EXPECT_EQ(readFile(file), "[General]\nAutoFind=1\n");

    app.autoFind = false;
    app.readSettingsAtStart();
    EXPECT_EQ(readFile(file), "[General]\nAutoFind=0\n");
}

TEST_F(SettingsAtStartTest, administratorModeIsTheSwitchElseTheFileElseOn)
{
    struct Row {
        const char* name;
        bool commandLine;
        const char* file;
        bool expected;
    };
    // The switch can only turn the mode on: false means it was not given, and then the file
    // decides. A missing key counts as on.
    const Row rows[] = {
        { "switchOverridesFileOff", true, "[General]\nAdminMode=0\n", true },
        { "fileOff", false, "[General]\nAdminMode=0\n", false },
        { "fileOn", false, "[General]\nAdminMode=1\n", true },
        { "absentMeansOn", false, "", true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(file);
        openFile(row.file);
        // readSettingsAtStart writes its result into this same field, so it has to be set again
        // for each row; otherwise the true left by the first row would look like the switch.
        app.adminMode = row.commandLine;
        // A new capture for each row, so that the line logged for an earlier row does not count
        // for this one.
        LogCapture log;
        app.readSettingsAtStart();
        EXPECT_EQ(app.adminMode, row.expected);
        EXPECT_EQ(log.contains("Administrator mode"), row.expected);
    }
}

TEST_F(SettingsAtStartTest, remoteDesktopModeComesFromTheFileAndIsLogged)
{
    openFile("[General]\nRDPMode=1\n");
    LogCapture log;
    app.readSettingsAtStart();
    EXPECT_TRUE(app.rdpMode);
    EXPECT_TRUE(log.contains("RDP Mode"));

    // The same application now reads a missing file. rdpMode is still true from the first half, so
    // the second read has to set it to false and not merely leave it alone.
    fs::remove(file);
    openFile("");
    // A second capture, because the first one already holds the "RDP Mode" line.
    LogCapture quiet;
    app.readSettingsAtStart();
    EXPECT_FALSE(app.rdpMode);
    EXPECT_FALSE(quiet.contains("RDP Mode"));
}

} // namespace
