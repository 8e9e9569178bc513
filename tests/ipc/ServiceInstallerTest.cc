// The service installation against a stand-in system in a private folder:
// the property list's text and what a reader of property lists makes of
// it, the files with their owner and mode after install, uninstall and a
// reinstall, and every failure with its message.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "PlatformRoot.h"
#include "ReadFile.h"
#include "ServiceControl.h"
#include "ServiceInstaller.h"
#include "TempDir.h"

namespace fs = std::filesystem;

namespace {

// The whole list for an installation without a configuration file. Comparisons with it are exact,
// so tabs, key order and the last newline count. goldenWithConfigLine builds on it, so a change to
// the template is made here once.
const std::string kGoldenWithoutConfig
    = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<plist version=\"1.0\">\n"
      "\t<dict>\n"
      "\t\t<key>Label</key><string>com.quorvane.client</string>\n"
      "\t\t<key>ProgramArguments</key>\n"
      "\t\t<array>\n"
      "\t\t\t<string>/Applications/QuorvaneUniversal.app/Contents/MacOS/QuorvaneUniversal</string>\n"
      "\t\t\t<string>--log=/var/log/qvclient_service.log</string>\n"
      "\t\t\t<string>-n</string>\n"
      "\t\t</array>\n"
      "\t\t<key>RunAtLoad</key>\n"
      "\t\t\t<true/>\n"
      "\t</dict>\n"
      "</plist>\n";

// The golden text with a "--config=" line before the end of the array.
std::string goldenWithConfigLine(const std::string& escapedPath)
{
    // The path goes in as given, so the caller escapes it first: an ampersand must already be its
    // entity. The closing array tag occurs once in the template, so find lands on it and the new
    // line becomes the last argument, after "-n".
    std::string text = kGoldenWithoutConfig;
    const std::string end = "\t\t</array>\n";
    text.insert(text.find(end), "\t\t\t<string>--config=" + escapedPath + "</string>\n");
    return text;
}

// What Python's property-list reader makes of the file, as JSON.
std::string readAsPropertyList(const fs::path& file)
{
    // A non-zero exit status is recorded but does not end the function, so the comparison in the
    // test still shows what the reader printed.
    ChildProcess reader({ "/usr/bin/python3", QV_READ_PLIST_SCRIPT, file.string() });
    EXPECT_EQ(reader.wait(), 0) << reader.output();
    return reader.output();
}

std::string expectedJson(const std::string& configArgument)
{
    // The array stays open here; its closing bracket is in the last literal, so one more argument
    // fits between. An empty configArgument gives three arguments, "--config=/Users/me/qvui.ini"
    // gives four.
    std::string arguments = R"(["/Applications/QuorvaneUniversal.app/Contents/MacOS/QuorvaneUniversal", )"
                            R"("--log=/var/log/qvclient_service.log", "-n")";
    // The argument is quoted without JSON escaping, so it must hold no quote or backslash. Letters
    // beyond ASCII are expected as plain UTF-8.
    if (!configArgument.empty())
        arguments += ", \"" + configArgument + "\"";
    return R"({"Label": "com.quorvane.client", "ProgramArguments": )" + arguments + R"(], "RunAtLoad": true})"
        + "\n";
}

// One configuration path seen twice: expectedText is the raw file with markup escaped,
// expectedJson is what a parser gives back, where "R&D" must again be the path that went in. A row
// that leaves out configPath expects no "--config=" argument.
struct PlistRow {
    std::string name {};
    std::string configPath {};
    std::string expectedText {};
    std::string expectedJson {};
};

TEST(ServiceInstallerPlistTest, textMatchesTheTemplateAndReadsBackAsAPropertyList)
{
    const PlistRow rows[] = {
        {
            .name = "noConfiguration",
            .expectedText = kGoldenWithoutConfig,
            .expectedJson = expectedJson(""),
        },
        {
            .name = "configurationPath",
            .configPath = "/Users/me/qvui.ini",
            .expectedText = goldenWithConfigLine("/Users/me/qvui.ini"),
            .expectedJson = expectedJson("--config=/Users/me/qvui.ini"),
        },
        {
            .name = "nonAsciiPathInUtf8",
            .configPath = "/Users/J\xc3\xa9r\xc3\xb4me/\xe8\xa8\xad\xe5\xae\x9a.ini",
            .expectedText = goldenWithConfigLine("/Users/J\xc3\xa9r\xc3\xb4me/\xe8\xa8\xad\xe5\xae\x9a.ini"),
            .expectedJson = expectedJson("--config=/Users/J\xc3\xa9r\xc3\xb4me/\xe8\xa8\xad\xe5\xae\x9a.ini"),
        },
        {
            // Written as it is, these would end the string early and make
            // the whole list unreadable.
            .name = "markupCharactersEscaped",
            .configPath = "/Users/R&D/<test>.ini",
            .expectedText = goldenWithConfigLine("/Users/R&amp;D/&lt;test&gt;.ini"),
            .expectedJson = expectedJson("--config=/Users/R&D/<test>.ini"),
        },
    };
    TempDir dir;
    for (const PlistRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The path is decoded from UTF-8 here and the text encoded back below, so a detour through
        // another character set would show in the comparison.
        const wxString text = ServiceInstaller::plistText(wxString::FromUTF8(row.configPath));
        EXPECT_EQ(text.utf8_string(), row.expectedText);
        const fs::path file = dir / (row.name + ".plist");
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the reader process opens it.
        std::ofstream(file, std::ios::binary) << text.utf8_string();
        EXPECT_EQ(readAsPropertyList(file), row.expectedJson);
    }
}

// A stand-in system: the folders and accounts a fresh system has, and a
// build of the bundle somewhere else.
class ServiceInstallerTest : public ::testing::Test {
public: // the cases' tables change the stand-in system through it
    ServiceInstallerTest()
    {
        // Must come before a test builds an installer, since it sets the root and the executable
        // path. The predicate below reads the superuser field when it is called, so a test may
        // change that field later.
        setUpSystem();
        environment.isSuperuser = [this] {
            return superuser;
        };
    }

    // From scratch, whatever a case changed.
    void setUpSystem()
    {
        // remove_all takes a plain file too, which is what the "copyFails" row leaves at
        // Applications, and accepts a name that does not exist. Of these five, var is not made
        // again.
        for (const char* folder : { "Applications", "Library", "etc", "var", "build" })
            fs::remove_all(dir / folder);
        fs::create_directories(dir / "Applications");
        fs::create_directories(dir / "Library" / "LaunchDaemons");
        fs::create_directories(dir / "etc");
        // The installed list must end up with user 0 from the "root" line and group 0 from the
        // "wheel" line. "nobody" stands first, so taking the first entry instead of matching the
        // name would give the wrong owner.
        std::ofstream(dir / "etc" / "passwd") << "nobody:*:-2:-2::/var/empty:/usr/bin/false\n"
                                              << "root:*:0:0:System Administrator:/var/root:/bin/sh\n";
        std::ofstream(dir / "etc" / "group") << "wheel:*:0:root\n";

        const fs::path program = buildBundle / "Contents" / "MacOS" / "QuorvaneUniversal";
        fs::create_directories(program.parent_path());
        std::ofstream(program) << "#!/bin/sh\n";
        // Mode 0750: 0700 for the owner, 0040 and 0010 for the group. The owner's execute bit is
        // the one checked on the installed copy.
        fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        // Set again on each call, which undoes a row's change to executablePath. The superuser
        // field and the messages are left alone, so a test resets those itself.
        environment.root = PlatformRoot(dir.path().string());
        environment.executablePath = program.string();
    }

    ServiceInstaller installer(const wxString& configPath = "/Users/me/qvui.ini")
    {
        // Reports are appended to messages in the order they arrive. Tests change environment
        // first and call this afterwards, so that the installer is built from the changed values.
        return ServiceInstaller(
            configPath, [this](const wxString& text) { messages.push_back(text.utf8_string()); },
            environment);
    }

    [[nodiscard]] fs::path plist() const
    {
        // Spelled out instead of taken from kPlistPath, so the tests also pin where the list goes
        // under the root.
        return dir / "Library" / "LaunchDaemons" / "com.quorvane.client.plist";
    }
    [[nodiscard]] std::vector<std::string> loaded() const
    {
        // A new object for each question, so the answer does not come from one that an earlier
        // step used.
        return ServiceControl(environment.root).loadedLabels();
    }

    // The owner and mode the service manager insists on.
    void expectInstalledList(const std::string& configPath)
    {
        // A failed ASSERT leaves this helper but not the calling test, whose later checks still
        // run.
        ASSERT_TRUE(fs::is_regular_file(plist()));
        EXPECT_EQ(readFile(plist()), goldenWithConfigLine(configPath));
        struct stat status { };
        ASSERT_EQ(stat(plist().c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, 0u);
        EXPECT_EQ(status.st_gid, 0u);
        // The mask drops the file type and keeps the set-id and sticky bits: 0100644 becomes 0644,
        // while a set-user-id file would give 04644 and fail.
        EXPECT_EQ(status.st_mode & 07777, 0644u);
    }

    void skipUnlessSuperuser()
    {
        // Handing the file to root needs the rights of root.
        if (geteuid() != 0)
            GTEST_SKIP() << "changing a file's owner to root needs the superuser";
    }

    // Declared before buildBundle, whose initializer uses it; members are initialized in the order
    // of declaration.
    TempDir dir;
    fs::path buildBundle = dir / "build" / "QuorvaneUniversal.app";
    ServiceInstaller::Environment environment;
    bool superuser = true;
    std::vector<std::string> messages;
};

// Tests compare the whole message list with this text as its single entry, so an extra report
// fails them as well as a changed word.
const std::string kInstalled = "Quorvane Client USB Sharing service installed and started successfully. Run "
                               "the client again to control "
                               "the service";
const std::string kRemoved = "Successfully removed the Quorvane Client USB Sharing service";

TEST_F(ServiceInstallerTest, installUninstallAndReinstallLeaveTheFilesOwnerModeAndJobAsExpected)
{
    skipUnlessSuperuser();
    {
        ServiceInstaller service = installer();
        ASSERT_TRUE(service.installService()) << ::testing::PrintToString(messages);
        service.startService();
    }
    // Two calls, one message: installService reports nothing when it succeeds, and startService
    // announces both.
    EXPECT_EQ(messages, std::vector<std::string> { kInstalled });
    expectInstalledList("/Users/me/qvui.ini");
    const fs::path copied
        = dir / "Applications" / "QuorvaneUniversal.app" / "Contents" / "MacOS" / "QuorvaneUniversal";
    EXPECT_EQ(readFile(copied), "#!/bin/sh\n");
    // "-p": the program stays executable.
    EXPECT_EQ(fs::status(copied).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_EQ(loaded(), std::vector<std::string> { "com.quorvane.client" });

    messages.clear();
    {
        ServiceInstaller service = installer();
        // Stopping comes before removing the list, because stopService fails with error 2 once the
        // list is gone, as the "noList" row shows.
        ASSERT_TRUE(service.stopService());
        service.removeServicePlist();
    }
    EXPECT_EQ(messages, std::vector<std::string> { kRemoved });
    EXPECT_FALSE(fs::exists(plist()));
    EXPECT_TRUE(loaded().empty());
    // The disabled mark outlives the list. The reinstall below has to clear it, which the last
    // check of this test confirms.
    EXPECT_TRUE(ServiceControl(environment.root).isDisabled("com.quorvane.client"));

    messages.clear();
    {
        // Another path than the first time, so the list check below cannot pass with the first
        // installation's text.
        ServiceInstaller service = installer("/Users/me/other.ini");
        ASSERT_TRUE(service.installService()) << ::testing::PrintToString(messages);
        service.startService();
    }
    EXPECT_EQ(messages, std::vector<std::string> { kInstalled });
    expectInstalledList("/Users/me/other.ini");
    // The copy went over the installed bundle, not into it.
    EXPECT_FALSE(fs::exists(dir / "Applications" / "QuorvaneUniversal.app" / "QuorvaneUniversal.app"));
    EXPECT_EQ(loaded(), std::vector<std::string> { "com.quorvane.client" });
    EXPECT_FALSE(ServiceControl(environment.root).isDisabled("com.quorvane.client"));
}

TEST_F(ServiceInstallerTest, runningFromTheInstalledBundleMakesNoCopy)
{
    skipUnlessSuperuser();
    const fs::path installed
        = dir / "Applications" / "QuorvaneUniversal.app" / "Contents" / "MacOS" / "QuorvaneUniversal";
    fs::create_directories(installed.parent_path());
    // The content differs from the "#!/bin/sh" of the build bundle, so an overwritten program
    // would show in the comparison below.
    std::ofstream(installed) << "installed\n";
    environment.executablePath = installed.string();
    // A copy onto itself would fail and end the installation.
    ASSERT_TRUE(installer().installService()) << ::testing::PrintToString(messages);
    // Empty because startService, which sends the success message, is not called here.
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(readFile(installed), "installed\n");
    expectInstalledList("/Users/me/qvui.ini");
}

TEST_F(ServiceInstallerTest, aRelativeConfigurationPathIsWrittenAsAnAbsoluteOne)
{
    skipUnlessSuperuser();
    ASSERT_TRUE(installer("conf/qvui.ini").installService()) << ::testing::PrintToString(messages);
    // The expected path starts from the test's own working folder: run in /work, it is
    // /work/conf/qvui.ini. A daemon is not started from the folder where the installer ran, so a
    // relative path could name another file.
    expectInstalledList((fs::current_path() / "conf" / "qvui.ini").string());
}

// One way to make the installation fail. arrange gets the fixture itself, so it can change the
// folders or the environment after setUpSystem and before the installer is built.
struct InstallFailureRow {
    std::string name {};
    std::function<void(ServiceInstallerTest&)> arrange {};
    std::string message {};
    // True where the failure comes after the list was written. The user and group lookups do;
    // finding the bundle, copying it and creating the list do not.
    bool listWritten = false;
};

TEST_F(ServiceInstallerTest, installFailuresSayWhatFailedAndStopThere)
{
    const InstallFailureRow rows[] = {
        {
            .name = "executableOutsideABundle",
            .arrange
            = [](ServiceInstallerTest& t) { t.environment.executablePath = "/usr/local/bin/qv client"; },
            .message = "Error determining console path from \"/usr/local/bin/qv client\"",
        },
        {
            // Nowhere to copy to: the copy's failure ends the installation
            // before a daemon points at a program that is not there.
            .name = "copyFails",
            .arrange =
                [](ServiceInstallerTest& t) {
                    // The folder has to go first, since a stream cannot open a folder for writing.
                    // With a plain file in its place, cp cannot put the bundle there and ends with
                    // status 1.
                    fs::remove_all(t.dir / "Applications");
                    std::ofstream(t.dir / "Applications") << "not a folder\n";
                },
            .message = "Failed copying Quorvane Client to Applications, cp ended with status 1",
        },
        {
            .name = "noDaemonsFolder",
            .arrange = [](ServiceInstallerTest& t) { fs::remove_all(t.dir / "Library"); },
            .message = "Failed creating launchd script, error 2 (No such file or directory)",
        },
        {
            .name = "noRootUser",
            .arrange =
                [](ServiceInstallerTest& t) {
                    // Opening the stream truncates the file, so the "root" line is gone. The file
                    // can still be read and the name is just not found, hence error 0; in
                    // "noWheelGroup" the file itself is missing, hence error 2.
                    std::ofstream(t.dir / "etc" / "passwd") << "nobody:*:1:1::/:\n";
                },
            .message
            = "Failed to get pwnam when installing Quorvane Client USB Sharing service, error 0 (Success)",
            .listWritten = true,
        },
        {
            .name = "noWheelGroup",
            .arrange = [](ServiceInstallerTest& t) { fs::remove(t.dir / "etc" / "group"); },
            .message
            = "Failed to get grp when installing Quorvane Client USB Sharing service, error 2 (No such file "
              "or directory)",
            .listWritten = true,
        },
    };
    for (const InstallFailureRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The order matters: a fresh system first, then the row's damage. The other way round,
        // setUpSystem would repair what arrange broke.
        setUpSystem();
        messages.clear();
        row.arrange(*this);
        EXPECT_FALSE(installer().installService());
        // Exactly one message, so a step that went on after the failure and reported again would
        // be noticed.
        EXPECT_EQ(messages, std::vector<std::string> { row.message });
        // What was done stays; nothing was loaded.
        EXPECT_EQ(fs::exists(plist()), row.listWritten);
        EXPECT_TRUE(loaded().empty());
    }
}

// The state before the calls and the message each call must give. loadedBefore needs listPresent,
// because the preparation loads the job from the list. A successful start has a message too,
// kInstalled, so startMessage is filled in each row.
struct ControlRow {
    std::string name {};
    bool superuser = true;
    bool listPresent = true;
    bool loadedBefore = false;
    std::string startMessage {};
    std::string stopMessage {}; // empty: stopped
};

TEST_F(ServiceInstallerTest, loadingAndUnloadingReportTheServiceManagersAnswer)
{
    // In "notSuperuser" the list exists and the job is not loaded, so without the check for rights
    // the stop would give error 3 instead of the request for sudo.
    const ControlRow rows[] = {
        {
            .name = "notSuperuser",
            .superuser = false,
            .startMessage = "Please run with sudo",
            .stopMessage = "Please run with sudo",
        },
        {
            .name = "noList",
            .listPresent = false,
            .startMessage
            = "Failed to start the Quorvane Client USB Sharing service, error 2 (No such file or "
              "directory)",
            .stopMessage = "Failed to stop the Quorvane Client USB Sharing service, error 2 (No such file or "
                           "directory)",
        },
        {
            .name = "notLoaded",
            .startMessage = kInstalled,
            .stopMessage
            = "Failed to stop the Quorvane Client USB Sharing service, error 3 (No such process)",
        },
        {
            .name = "alreadyLoaded",
            .loadedBefore = true,
            .startMessage = "Failed to start the Quorvane Client USB Sharing service, error 17 (File exists)",
        },
    };
    for (const ControlRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one fixture, so what the previous one left in var and its list are
        // cleared here. The accounts and the bundle stay as the constructor made them.
        fs::remove_all(dir / "var");
        fs::remove(plist());
        if (row.listPresent)
            std::ofstream(plist()) << ServiceInstaller::plistText("").utf8_string();
        if (row.loadedBefore) {
            // Loaded through ServiceControl directly, so the starting state does not depend on
            // startService, which is under test.
            ASSERT_TRUE(
                ServiceControl(environment.root).run({ "load", ServiceInstaller::kPlistPath }).succeeded());
        }
        superuser = row.superuser;

        messages.clear();
        ServiceInstaller service = installer();
        // Taken before the stop, so that a refused stop can be shown to have left the loaded jobs
        // as they were.
        const std::vector<std::string> before = loaded();
        // Stopping first: in "notLoaded" the start below then loads.
        EXPECT_EQ(service.stopService(), row.stopMessage.empty());
        // Success needs a list with no entries; a list made from the empty stopMessage would hold
        // one empty string and not match.
        EXPECT_EQ(messages,
            row.stopMessage.empty() ? std::vector<std::string> {}
                                    : std::vector<std::string> { row.stopMessage });
        if (!row.stopMessage.empty()) {
            EXPECT_EQ(loaded(), before);
        }

        if (row.loadedBefore) { // the stop unloaded it; put it back for the start
            // In "alreadyLoaded" the stop succeeds silently, this load brings the job back, and
            // the start then meets error 17. Without it the start would find the job unloaded.
            ASSERT_TRUE(
                ServiceControl(environment.root).run({ "load", ServiceInstaller::kPlistPath }).succeeded());
        }
        messages.clear();
        service.startService();
        EXPECT_EQ(messages, std::vector<std::string> { row.startMessage });
        // Neither starting nor stopping may create or delete the list; that is left to
        // installService and removeServicePlist.
        EXPECT_EQ(fs::exists(plist()), row.listPresent);
    }
}

TEST_F(ServiceInstallerTest, aListThatCannotBeRemovedIsNotReportedAsRemoved)
{
    // A folder stands where the list belongs, and the entry inside keeps it from being removed as
    // an empty folder.
    fs::create_directories(plist() / "inside");
    installer().removeServicePlist();
    EXPECT_EQ(messages,
        std::vector<std::string> {
            "Failed to remove the Quorvane Client USB Sharing service, error 21 (Is a directory)" });
    EXPECT_TRUE(fs::exists(plist()));

    // The folder goes with its content, so the next call finds nothing at the path.
    fs::remove_all(plist());
    messages.clear();
    // Already gone is as removed as it gets.
    installer().removeServicePlist();
    EXPECT_EQ(messages, std::vector<std::string> { kRemoved });
}

TEST_F(ServiceInstallerTest, thePrivilegedSeamRunsTheProgramWithItsOptionsAsGiven)
{
    const fs::path heard = dir / "heard";
    // A named pipe lets the test wait for a program it did not wait for at the start: each side's
    // open blocks until the other side opens too, and the read ends when the program closes its
    // end.
    ASSERT_EQ(mkfifo(heard.c_str(), 0600), 0);
    const fs::path program = dir / "program with blanks";
    // The script prints each argument on a line of its own, so one split at a blank would show as
    // two lines. The pipe's path stands in single quotes and so must not contain one.
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << heard.string() << "'\n";
    fs::permissions(program, fs::perms::owner_all);
    // Blanks, both kinds of quotes and a command substitution: a shell that saw this path unquoted
    // would split or expand it. It has to arrive as one unchanged argument.
    const std::string config = dir.path().string() + "/it's \"mine\" $(x).ini";

    // start is a plain function pointer, which lambdas without captures convert to. The lambdas
    // also level the signatures: uninstall and restart take no configuration path and ignore it.
    struct SeamRow {
        std::string name;
        CommandResult (*start)(const wxString&, const wxString&);
        std::string arguments;
    };
    const SeamRow rows[] = {
        {
            .name = "install",
            .start
            = [](const wxString& exe,
                  const wxString& cfg) { return ServiceInstaller::startInstallWithPrivileges(exe, cfg); },
            .arguments = "-i\n-c\n" + config + "\n",
        },
        {
            .name = "uninstall",
            .start = [](const wxString& exe,
                         const wxString&) { return ServiceInstaller::startUninstallWithPrivileges(exe); },
            .arguments = "-u\n",
        },
        {
            .name = "restart",
            .start = [](const wxString& exe,
                         const wxString&) { return ServiceInstaller::startRestartWithPrivileges(exe); },
            .arguments = "-w\n",
        },
    };
    for (const SeamRow& row : rows) {
        SCOPED_TRACE(row.name);
        // started tells that the launch worked, not what was passed on; the arguments are known
        // from the pipe below. The rows can share that pipe, since each read goes on to the end of
        // its program's output.
        EXPECT_TRUE(row.start(program.string(), wxString::FromUTF8(config)).started);
        // Opening the pipe waits for the program to write into it.
        EXPECT_EQ(readFile(heard), row.arguments);
    }
}

} // namespace
