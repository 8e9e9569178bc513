/*
 * Checks how the lines from a marker's opening line to its closing line are cut out of a system
 * log, and how the result is stored in a file. The table drives extractLines on strings alone; the
 * fixture drives write on real files in a temporary directory. SetUp writes the system log, and a
 * test then leaves the destination absent or puts an older file or a link there. write answers
 * with an errno value, 0 for success.
 */
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "DriverTraceExtract.h"
#include "ReadFile.h"
#include "TempDir.h"

namespace {

struct ExtractRow {
    std::string name {};
    std::string log {};
    std::string expected {};
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of ExtractRow.
void PrintTo(const ExtractRow& row, std::ostream* out)
{
    *out << row.name;
}

class ExtractLinesTest : public ::testing::TestWithParam<ExtractRow> { };

TEST_P(ExtractLinesTest, copiesEveryRunFromItsOpeningToItsClosingLine)
{
    EXPECT_EQ(DriverTraceExtract::extractLines(GetParam().log, "1700000000123456"), GetParam().expected);
}

// The marker followed by ", 1" opens a run and by ", 0" closes it, and both lines belong to the
// extract. Names become part of the test names, so they must be unique and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, ExtractLinesTest,
    ::testing::Values(
        ExtractRow {
            .name = "oneRun",
            .log = "before\nqv 1700000000123456, 1\nbind\nqv 1700000000123456, 0\nafter\n",
            .expected = "qv 1700000000123456, 1\nbind\nqv 1700000000123456, 0\n",
        },
        ExtractRow {
            .name = "twoRunsOfTheSameMarker",
            .log = "1700000000123456, 1\na\n1700000000123456, 0\nx\n1700000000123456, 1\n1700000000123456, 0\n",
            .expected = "1700000000123456, 1\na\n1700000000123456, 0\n1700000000123456, 1\n1700000000123456, 0\n",
        },
        ExtractRow {
            .name = "otherMarkersAreNotOurs",
            .log = "1700000000999999, 1\nother\n1700000000999999, 0\n",
            .expected = "",
        },
        ExtractRow {
            .name = "closingLineBeforeAnyOpeningIsSkipped",
            .log = "1700000000123456, 0\n1700000000123456, 1\nb\n1700000000123456, 0\n",
            .expected = "1700000000123456, 1\nb\n1700000000123456, 0\n",
        },
        ExtractRow {
            .name = "unclosedRunGoesToTheEndWithoutAFinalLineFeed",
            .log = "x\n1700000000123456, 1\nc\nlast",
            .expected = "1700000000123456, 1\nc\nlast",
        },
        ExtractRow {
            .name = "lineWithBothOnlyOpens",
            .log = "1700000000123456, 1 1700000000123456, 0\nd\n1700000000123456, 0\ne\n",
            .expected = "1700000000123456, 1 1700000000123456, 0\nd\n1700000000123456, 0\n",
        },
        ExtractRow { .name = "emptyLog", .log = "", .expected = "" }),
    [](const auto& info) { return info.param.name; });

class DriverTraceExtractTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The temporary stream closes at the end of this statement, so the text is in the file
        // before a test calls write.
        std::ofstream(systemLog) << "noise\nm42, 1\ntrace\nm42, 0\nnoise\n";
    }

    TempDir dir;
    std::filesystem::path systemLog = dir / "system.log";
    std::filesystem::path destination = dir / "driver.log";
};

TEST_F(DriverTraceExtractTest, writesTheExtractToANewFileOnlyItsOwnerMayRead)
{
    ASSERT_EQ(DriverTraceExtract::write(systemLog.string(), "m42", destination.string()), 0);

    EXPECT_EQ(readFile(destination), "m42, 1\ntrace\nm42, 0\n");
    struct stat info { };
    // lstat does not follow a link, so the mode is that of the destination itself; the mask then
    // drops the file-type bits.
    ASSERT_EQ(::lstat(destination.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(DriverTraceExtractTest, replacesTheExtractOfAnEarlierSession)
{
    // These are 33 bytes against an extract of 20, so without truncation the tail of the old text
    // would remain.
    std::ofstream(destination) << "an older and much longer extract\n";

    ASSERT_EQ(DriverTraceExtract::write(systemLog.string(), "m42", destination.string()), 0);

    EXPECT_EQ(readFile(destination), "m42, 1\ntrace\nm42, 0\n");
}

TEST_F(DriverTraceExtractTest, neverWritesThroughALinkAndLeavesItsTargetAlone)
{
    const auto target = dir / "victim";
    std::ofstream(target) << "precious\n";
    std::filesystem::create_symlink(target, destination);

    // A plain file at the destination is replaced, but a link is refused, and the link itself has
    // to survive too.
    EXPECT_EQ(DriverTraceExtract::write(systemLog.string(), "m42", destination.string()), EEXIST);

    EXPECT_EQ(readFile(target), "precious\n");
    EXPECT_TRUE(std::filesystem::is_symlink(destination));
}

TEST_F(DriverTraceExtractTest, aMissingSystemLogIsTheFailureAndNothingIsWritten)
{
    EXPECT_EQ(DriverTraceExtract::write((dir / "absent.log").string(), "m42", destination.string()), ENOENT);
    // Not even an empty destination may be left behind.
    EXPECT_FALSE(std::filesystem::exists(destination));
}

} // namespace
