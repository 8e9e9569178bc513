// The stand-in service manager: the commands the service installation
// gives it, and state that outlives the object, as it outlives a process.

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PlatformRoot.h"
#include "ServiceControl.h"
#include "TempDir.h"

namespace fs = std::filesystem;

namespace {

// The path as a caller gives it. root.path() maps it below the temporary folder for writing, while
// the expected error texts contain it unmapped.
const char* const kPlist = "/Library/LaunchDaemons/org.example.job.plist";

// Both values go into the XML as they are, so arguments has to be markup itself; an empty text
// gives an empty ProgramArguments array, which one failure row needs.
std::string jobList(const std::string& label, const std::string& arguments = "<string>/bin/job</string>")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//X//DTD PLIST 1.0//EN\" \"http://example.org/plist.dtd\">\n"
           "<plist version=\"1.0\"><dict>\n"
           "<key>Label</key><string>"
        + label + "</string>\n<key>ProgramArguments</key><array>" + arguments
        + "</array>\n<key>RunAtLoad</key><true/>\n</dict></plist>\n";
}

class ServiceControlTest : public ::testing::Test {
protected:
    // An output file stream makes no folders, so writeList() would silently write nothing without
    // this one.
    ServiceControlTest() { fs::create_directories(dir / "Library" / "LaunchDaemons"); }

    // The stream is a temporary that closes at the end of the statement, so the list is on disk
    // before a command reads it.
    void writeList(const std::string& text) { std::ofstream(root.path(kPlist)) << text; }

    CommandResult run(const std::vector<std::string>& arguments, std::string* output = nullptr)
    {
        // A new object for each command means that state can pass between two commands only
        // through what is stored below the root.
        return ServiceControl(root).run(arguments, output);
    }

    // Declared before root, which is built from its path, and so also removed after it.
    TempDir dir;
    PlatformRoot root { dir.path().string() };
};

TEST_F(ServiceControlTest, loadAndUnloadWithOverrideKeepTheirStateForTheNextCaller)
{
    writeList(jobList("org.example.job"));
    ASSERT_TRUE(run({ "load", "-w", kPlist }).succeeded());
    // A new object, as another process would be, sees the job.
    EXPECT_EQ(ServiceControl(root).loadedLabels(), std::vector<std::string> { "org.example.job" });
    std::string listed;
    EXPECT_TRUE(run({ "list" }, &listed).succeeded());
    // The listing has one label per line, with a line end after the last.
    EXPECT_EQ(listed, "org.example.job\n");

    ASSERT_TRUE(run({ "unload", "-w", kPlist }).succeeded());
    EXPECT_TRUE(ServiceControl(root).loadedLabels().empty());
    // Unloading with -w does two things: the job leaves the loaded list and is marked disabled.
    // Both are checked, since either could fail alone.
    EXPECT_TRUE(ServiceControl(root).isDisabled("org.example.job"));

    // Loading again with the override switches the job back on.
    ASSERT_TRUE(run({ "load", "-w", kPlist }).succeeded());
    EXPECT_FALSE(ServiceControl(root).isDisabled("org.example.job"));
}

TEST_F(ServiceControlTest, nothingOfItsStateLandsOutsideTheRoot)
{
    writeList(jobList("org.example.job"));
    ASSERT_TRUE(run({ "load", kPlist }).succeeded());
    // A loaded job shows as an entry named after its label, so a label has to be usable as a file
    // name.
    EXPECT_TRUE(fs::exists(dir / "var" / "db" / "qv-service-control" / "loaded" / "org.example.job"));
    // Looks at the real system path, so this fails on a machine where that folder exists for some
    // other reason.
    EXPECT_FALSE(fs::exists("/var/db/qv-service-control"));
}

// One failing command with the state it starts from and the result it has to give. The defaults
// let a row name just the fields that matter to it.
struct FailureRow {
    std::string name {};
    std::string list {}; // empty: no file
    std::vector<std::string> arguments {};
    bool loadFirst = false;
    int error = 0;
    std::string output {};
};

TEST_F(ServiceControlTest, failuresEndWithStatusOneAndTheErrorTheyStandFor)
{
    // The first four rows fail on the property list, two on the job's state and the last two on
    // the command line. A list that can't be read and one that can't be used print the same text
    // and differ only in the error number.
    const FailureRow rows[] = {
        {
            .name = "missingList",
            .arguments = { "load", "-w", kPlist },
            .error = ENOENT,
            .output = std::string(kPlist) + ": Invalid property list\n",
        },
        {
            .name = "notXml",
            .list = "just text",
            .arguments = { "load", "-w", kPlist },
            .error = EINVAL,
            .output = std::string(kPlist) + ": Invalid property list\n",
        },
        {
            .name = "noProgramArguments",
            .list = jobList("org.example.job", ""),
            .arguments = { "load", kPlist },
            .error = EINVAL,
            .output = std::string(kPlist) + ": Invalid property list\n",
        },
        {
            .name = "labelLeavingTheStateFolder",
            .list = jobList("../../escape"),
            .arguments = { "load", kPlist },
            .error = EINVAL,
            .output = std::string(kPlist) + ": Invalid property list\n",
        },
        {
            .name = "alreadyLoaded",
            .list = jobList("org.example.job"),
            .arguments = { "load", "-w", kPlist },
            .loadFirst = true,
            .error = EEXIST,
            .output = "org.example.job: service already loaded\n",
        },
        {
            .name = "unloadWhatIsNotLoaded",
            .list = jobList("org.example.job"),
            .arguments = { "unload", "-w", kPlist },
            .error = ESRCH,
            .output = "org.example.job: Could not find specified service\n",
        },
        {
            .name = "unknownCommand",
            .arguments = { "start", kPlist },
            .error = EINVAL,
            .output = "Usage: load|unload [-w] <path> | list\n",
        },
        {
            .name = "unknownSwitch",
            .list = jobList("org.example.job"),
            .arguments = { "load", "-F", kPlist },
            .error = EINVAL,
            .output = "Usage: load|unload [-w] <path> | list\n",
        },
    };
    for (const FailureRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts without stored state and without a list; otherwise a job loaded for one
        // row would still be loaded in the next.
        fs::remove_all(dir / "var");
        fs::remove(root.path(kPlist));
        if (!row.list.empty())
            writeList(row.list);
        if (row.loadFirst) {
            // A plain load that has to succeed, so the failure expected below comes from the
            // second load alone.
            ASSERT_TRUE(run({ "load", kPlist }).succeeded());
        }
        std::string output;
        const CommandResult result = run(row.arguments, &output);
        // The command has to look like a process that started and was waited for, so the failure
        // shows in its exit status and not as a failed launch.
        EXPECT_TRUE(result.started);
        EXPECT_TRUE(result.waited);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.error, row.error);
        EXPECT_EQ(output, row.output);
        EXPECT_FALSE(fs::exists(dir / "escape"));
    }
}

} // namespace
