// The statistics viewer opened by the main window: one at a time, its log
// switch clicked as a user clicks it, and the file it writes read back, by
// Python's csv module too.

#include "StatisticsViewer.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/datetime.h>
#include <wx/toplevel.h>

#include "BusSpy.h"
#include "ConnectionLatencyStatisticPayload.h"
#include "FakeServerProcess.h"
#include "LatencyGraph.h"
#include "MainFrame.h"
#include "ReadFile.h"
#include "StatisticsViewerFixture.h"
#include "WindowedTestApp.h"

namespace {

using namespace std::chrono_literals;

// A spell long enough for a sample posted now to have been handled.
constexpr auto kSettleSpell = 200ms;

// "YYYY-MM-DD HH:MM:SS"
bool isTimeStamp(const std::string& text)
{
    // Each d stands for one digit and other characters for themselves. Only the shape is checked,
    // so "2026-99-01 00:00:00" passes, while "2026-1-01 00:00:00" fails on its length of 18
    // instead of 19.
    const std::string shape = "dddd-dd-dd dd:dd:dd";
    if (text.size() != shape.size())
        return false;
    for (std::size_t at = 0; at < shape.size(); ++at) {
        const bool digit = text[at] >= '0' && text[at] <= '9';
        if (shape[at] == 'd' ? !digit : text[at] != shape[at])
            return false;
    }
    return true;
}

std::size_t openViewers()
{
    std::size_t count = 0;
    // wxWidgets puts off deleting a closed top-level window, which stays in this list meanwhile,
    // so windows already on their way out are not counted.
    for (wxWindow* window : wxTopLevelWindows)
        count += dynamic_cast<StatisticsViewer*>(window) && !window->IsBeingDeleted() ? 1 : 0;
    return count;
}

class StatisticsViewerTest : public StatisticsViewerFixture {
protected:
    // Pumps until the application's event queue is empty. The tests call it between posting a
    // sample and reading the file, so that the handlers have run by then.
    void settle()
    {
        ASSERT_TRUE(pumpUntil([] { return !WindowedTestApp::get().HasPendingEvents(); }));
    }

    [[nodiscard]] std::string loggingLabel() const { return "Logging data to " + logFile().string(); }
};

TEST_F(StatisticsViewerTest, aSecondRequestCreatesNothing)
{
    application.set("/Transport/PingInterval", "5");
    makeAndStartController();
    StatisticsViewer& viewer = openViewer();
    EXPECT_EQ(viewer.GetTitle(), "Statistics");
    EXPECT_EQ(viewer.GetName(), "dialog");
    EXPECT_EQ(viewer.GetSize(), wxSize(600, 300));
    EXPECT_EQ(viewer.GetParent(), static_cast<wxWindow*>(controller->mainFrame()));
    const long style = viewer.GetWindowStyleFlag();
    for (long wanted : { wxCAPTION, wxSYSTEM_MENU, wxCLOSE_BOX, wxMAXIMIZE_BOX, wxRESIZE_BORDER })
        EXPECT_TRUE(style & wanted) << wanted;
    EXPECT_FALSE(style & wxMINIMIZE_BOX);
    wxCheckBox* box = viewer.logCheckBox();
    EXPECT_EQ(box->GetId(), 1);
    EXPECT_EQ(box->GetName(), "check");
    EXPECT_EQ(box->GetLabel(), "Log to file");
    EXPECT_FALSE(box->GetValue());
    EXPECT_FALSE(viewer.logging());
    EXPECT_EQ(viewer.graph()->GetName(), "panel");
    EXPECT_EQ(viewer.graph()->GetParent(), &viewer);

    Bus::post(BUS_SHOW_STATISTICS_VIEWER);
    // That nothing happens can't be awaited as a condition, so the test pumps for a fixed spell.
    // The pointer check then catches a replaced viewer, and the count a second one that the
    // controller doesn't point to.
    pumpFor(kSettleSpell);
    EXPECT_EQ(controller->statisticsViewer(), &viewer);
    EXPECT_EQ(openViewers(), 1u);
}

TEST_F(StatisticsViewerTest, logsTheSamplesOfRealConnectionsInArrivalOrder)
{
    makeAndStartController();
    StatisticsViewer& viewer = openViewer();
    clickLogSwitch();
    EXPECT_TRUE(viewer.logging());
    EXPECT_EQ(viewer.logCheckBox()->GetLabel().utf8_string(), loggingLabel());
    EXPECT_EQ(viewer.logFilePath().utf8_string(), logFile().string());

    // Bound once logging is on and before the first connection exists, so the spy's sample n and
    // the file's row n are the same sample. The loop over the rows depends on this.
    BusSpy spy({ BUS_CONNECTION_LATENCY });
    const std::string quoted = "Lab, \"East\"";
    connectStandIn(1, 30, quoted);
    connectStandIn(2, 5, "West");
    connectStandIn(3, 15, "North");
    // Counts afresh at each poll. The array is indexed by connection id with slot 0 unused, so the
    // ids used in this test must stay below 4.
    auto enough = [&] {
        std::size_t perConnection[4] = {};
        for (std::size_t n = 0; n < spy.count(BUS_CONNECTION_LATENCY); ++n)
            ++perConnection[spy.payload<ConnectionLatencyStatisticPayload>(BUS_CONNECTION_LATENCY, n)
                                ->connectionId];
        return perConnection[1] >= 4 && perConnection[2] >= 4 && perConnection[3] >= 4;
    };
    ASSERT_TRUE(pumpUntil(enough, 30s))
        << spy.count(BUS_CONNECTION_LATENCY) << " samples; the first server says:\n"
        << sandbox->standIns().front()->server().output();
    clickLogSwitch();
    EXPECT_FALSE(viewer.logging());
    EXPECT_EQ(viewer.logCheckBox()->GetLabel(), "Log to file");

    const auto rows = csvRows();
    // Three connections with at least four samples each make 12 rows.
    ASSERT_GE(rows.size(), 12u);
    // The connections keep running while the switch is clicked off, so the spy may have seen late
    // samples that were no longer written. Extra rows, on the other hand, would have no sample to
    // match.
    ASSERT_LE(rows.size(), spy.count(BUS_CONNECTION_LATENCY));
    bool sawQuoted = false;
    for (std::size_t n = 0; n < rows.size(); ++n) {
        SCOPED_TRACE(n);
        const auto sample = spy.payload<ConnectionLatencyStatisticPayload>(BUS_CONNECTION_LATENCY, n);
        ASSERT_EQ(rows[n].size(), 4u);
        EXPECT_TRUE(isTimeStamp(rows[n][0])) << rows[n][0];
        EXPECT_EQ(rows[n][1], sample->connectionName.utf8_string());
        EXPECT_EQ(rows[n][2], std::to_string(sample->connectionId));
        // The latency is written with six decimals whatever its size, so 12.5 becomes 12.500000.
        EXPECT_EQ(rows[n][3], wxString::Format("%f", static_cast<double>(sample->latency)).utf8_string());
        sawQuoted = sawQuoted || rows[n][1] == quoted;
    }
    // Keeps the loop from passing without ever having met the name that needs quoting.
    EXPECT_TRUE(sawQuoted);
    // Plain names stay plain; the one with a comma and quotes is quoted.
    const auto raw = lines();
    // The csv module has already taken the quotes off, so only the raw lines show how a field was
    // written. Lab, "East" has to appear there with outer quotes and each inner quote doubled.
    EXPECT_TRUE(std::any_of(raw.begin(), raw.end(),
        [](const std::string& line) { return line.find(",West,2,") != std::string::npos; }));
    EXPECT_TRUE(std::any_of(raw.begin(), raw.end(),
        [](const std::string& line) { return line.find(",\"Lab, \"\"East\"\"\",1,") != std::string::npos; }));
}

TEST_F(StatisticsViewerTest, earlierLinesStayAndADeletedFileIsCreatedAgain)
{
    std::filesystem::create_directories(documents());
    // The temporary stream closes at the end of this statement, so the line is on disk before the
    // viewer opens the file. It ends in a line feed, which makes the next sample a line of its
    // own.
    std::ofstream(logFile()) << "2026-01-01 00:00:00,earlier run,4,1.000000\n";
    makeAndStartController();
    openViewer();
    clickLogSwitch();

    postSample(5, 12.5F, "first");
    settle();
    const auto first = lines();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0], "2026-01-01 00:00:00,earlier run,4,1.000000");
    // The time stamp varies from run to run and is cut off: 10 characters of date, a blank and 8
    // of time make 19.
    EXPECT_EQ(first[1].substr(19), ",first,5,12.500000");

    // Removed while logging is on, with no click in between: the next sample alone has to bring
    // the file back, holding just that sample.
    std::filesystem::remove(logFile());
    postSample(6, 0.25F, "second");
    settle();
    const auto second = lines();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].substr(19), ",second,6,0.250000");
    // lines() drops the line ends, so the final line feed is looked up in the raw file.
    EXPECT_EQ(readFile(logFile()).back(), '\n');
}

TEST_F(StatisticsViewerTest, clearingTheSwitchStopsAndTickingAgainAppends)
{
    makeAndStartController();
    openViewer();
    clickLogSwitch();
    postSample(1, 1.0F, "one");
    settle();
    clickLogSwitch();
    EXPECT_EQ(controller->statisticsViewer()->logCheckBox()->GetLabel(), "Log to file");
    // Posted while the switch is off. Its latency of 2 must be missing below, where 1 is followed
    // directly by 3.
    postSample(1, 2.0F, "one");
    settle();
    clickLogSwitch();
    postSample(1, 3.0F, "one");
    settle();
    const auto written = lines();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].substr(19), ",one,1,1.000000");
    EXPECT_EQ(written[1].substr(19), ",one,1,3.000000");
}

TEST_F(StatisticsViewerTest, anUnwritableFolderWritesNothingAndNothingFails)
{
    makeAndStartController();
    StatisticsViewer& viewer = openViewer();
    clickLogSwitch();
    // Where the folder was there is a file now: no user, root included,
    // can make a file inside it.
    std::filesystem::remove_all(documents());
    std::ofstream(documents()) << "not a folder";
    // Bound after the switch was clicked, so it sees just the message boxes that the failed write
    // might ask for.
    BusSpy spy({ BUS_DISPLAY_SINGLE_MESSAGE_BOX, BUS_DISPLAY_COALESCABLE_MESSAGE_BOX });

    postSample(2, 4.0F, "server");
    settle();
    // A path below a plain file counts as not found, so exists() returns false here and doesn't
    // throw.
    EXPECT_FALSE(std::filesystem::exists(logFile()));
    EXPECT_EQ(readFile(documents()), "not a folder");
    EXPECT_TRUE(spy.seen().empty());
    EXPECT_TRUE(viewer.logging());
    EXPECT_EQ(viewer.logCheckBox()->GetLabel().utf8_string(), loggingLabel());
    // The sample went on to the graph.
    EXPECT_EQ(viewer.graph()->entries().count(2), 1u);
    EXPECT_TRUE(takeAssertions().empty());
}

TEST_F(StatisticsViewerTest, theProgramEndsWithTheViewerOpenAndLoggingAndLeavesNoHandler)
{
    makeAndStartController();
    openViewer();
    clickLogSwitch();
    postSample(1, 1.0F, "one");
    settle();
    ASSERT_EQ(lines().size(), 1u);

    stopController();
    ASSERT_TRUE(pumpUntil([] { return openViewers() == 0; }));
    // A sample after the windows have gone reaches no handler of theirs:
    // a stale one would write the file, or touch freed memory.
    BusSpy spy({ BUS_CONNECTION_LATENCY });
    postSample(1, 2.0F, "one");
    // The spy shows that the sample was delivered, so an unchanged line count can't come from a
    // sample still waiting in the queue.
    ASSERT_TRUE(pumpUntil([&] { return spy.count(BUS_CONNECTION_LATENCY) == 1; }));
    EXPECT_EQ(lines().size(), 1u);
}

// One connection name and the whole line expected for it, line feed included; name only labels the
// test.
struct CsvLineRow {
    std::string name;
    std::string connectionName;
    std::string line;
};

// Needs neither the fixture nor a window, since csvLine() is static and gets the time as an
// argument.
class StatisticsViewerCsvLineTest : public ::testing::TestWithParam<CsvLineRow> { };

TEST_P(StatisticsViewerCsvLineTest, quotesOnlyTheFieldsThatNeedIt)
{
    const CsvLineRow& row = GetParam();
    ConnectionLatencyStatisticPayload sample;
    sample.connectionId = 42;
    sample.latency = 3.5F;
    sample.connectionName = wxString::FromUTF8(row.connectionName);
    // wxDateTime takes day, month, year, then the time. Hour, minute and second have one digit
    // each, so the rows also check the padding to 09:05:07.
    const wxDateTime when(14, wxDateTime::Dec, 2026, 9, 5, 7);
    EXPECT_EQ(StatisticsViewer::csvLine(sample, when).utf8_string(), row.line);
}

// A comma, a quote, a line feed or a carriage return puts the field in quotes; blanks, an empty
// name and characters beyond ASCII don't. Line breaks stay as they are inside the quotes, so one
// row can span two lines of the file.
INSTANTIATE_TEST_SUITE_P(Lines, StatisticsViewerCsvLineTest,
    ::testing::Values(CsvLineRow { "plain", "Lab server", "2026-12-14 09:05:07,Lab server,42,3.500000\n" },
        CsvLineRow { "empty", "", "2026-12-14 09:05:07,,42,3.500000\n" },
        CsvLineRow { "utf8", "Büro–Server", "2026-12-14 09:05:07,Büro–Server,42,3.500000\n" },
        CsvLineRow { "comma", "a,b", "2026-12-14 09:05:07,\"a,b\",42,3.500000\n" },
        CsvLineRow { "quote", "say \"hi\"", "2026-12-14 09:05:07,\"say \"\"hi\"\"\",42,3.500000\n" },
        CsvLineRow { "lineFeed", "two\nlines", "2026-12-14 09:05:07,\"two\nlines\",42,3.500000\n" },
        CsvLineRow { "carriageReturn", "a\rb", "2026-12-14 09:05:07,\"a\rb\",42,3.500000\n" }),
    [](const ::testing::TestParamInfo<CsvLineRow>& info) { return info.param.name; });

} // namespace
