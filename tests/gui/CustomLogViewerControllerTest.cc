// The "System Messages" window as the main window makes it: the lines of
// the records it is sent, when it comes up, its buttons and its notice for
// a log kept elsewhere.

#include "CustomLogViewerController.h"

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/log.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "BusSpy.h"
#include "GUIControllerTest.h"
#include "MainFrame.h"
#include "LogItemEvent.h"
#include "MemoryCustomLog.h"
#include "ScopedEnvironmentVariable.h"
#include "WindowedTestApp.h"

namespace {

using namespace std::chrono_literals;

// 2026-12-14 09:05:07 UTC, and 250 ms.
constexpr long long kStampMs = 1797239107250LL;

// Drives the log window of a real controller. Records are posted on the bus and arrive through the
// event loop, so the tests pump events until the effect shows instead of reading the window at
// once.
class CustomLogViewerTest : public GUIControllerTest {
protected:
    void SetUp() override
    {
        GUIControllerTest::SetUp();
        // The lines are local time: the test fixes the zone.
        timeZone.emplace("TZ", "UTC");
        // The C library keeps the zone it last read, so changing TZ takes effect for certain after
        // this call. The same holds when the old value is put back.
        tzset();
    }

    void TearDown() override
    {
        // The controller goes first, while the test's zone still applies; after that the variable
        // is restored and the zone read again.
        GUIControllerTest::TearDown();
        timeZone.reset();
        tzset();
    }

    CustomLogViewerController& viewer() { return *controller->logViewer(); }
    wxString text() { return viewer().logText()->GetValue(); }

    // Posts a record straight to the bus, without wxLog, so that its level and time are exactly
    // known. The fixed time makes the whole line comparable.
    static void postRecord(unsigned long long level, const wxString& message)
    {
        wxLogRecordInfo info;
        info.timestampMS = kStampMs;
        Bus::post(BUS_LOG_ITEM, LogItemEvent(level, message, info));
    }

    // Clicks with the real pointer, so the button must be on screen and its window shown first. A
    // failed wait returns from this function but not from the calling test.
    void click(wxButton& button)
    {
        ASSERT_TRUE(pumpUntil([&] { return button.IsShownOnScreen(); }));
        const wxRect rect = button.GetScreenRect();
        wxUIActionSimulator mouse;
        mouse.MouseMove(rect.GetLeft() + rect.GetWidth() / 2, rect.GetTop() + rect.GetHeight() / 2);
        // Lets the toolkit handle the move before the press, so that the button under the pointer
        // gets the click.
        WindowedTestApp::get().Yield();
        mouse.MouseClick();
    }

    // Optional, so that the variable is set and restored at chosen points in SetUp and TearDown
    // and not with the fixture's own lifetime.
    std::optional<ScopedEnvironmentVariable> timeZone;
};

struct LevelRow {
    std::string name;
    unsigned long long level;
    std::string tag;
    bool shows;
};

class CustomLogViewerLevelTest : public CustomLogViewerTest, public ::testing::WithParamInterface<LevelRow> { };

// Levels 0 to 2 bring the hidden window up and scroll it to the end; level 3 and the trace level 7
// just add their line. Lower numbers are the more severe ones in wxWidgets.
TEST_P(CustomLogViewerLevelTest, appendsTheLineAndShowsForWarningsAndWorse)
{
    const LevelRow& row = GetParam();
    makeAndStartController();
    ASSERT_FALSE(viewer().window()->IsShown());
    BusSpy spy({ BUS_LOG_SCROLL_TO_END });
    postRecord(row.level, "disk is full");
    ASSERT_TRUE(pumpUntil([&] { return !text().empty(); }));
    EXPECT_EQ(text().utf8_string(), "2026-12-14 09:05:07 " + row.tag + "disk is full\n");
    if (row.shows) {
        ASSERT_TRUE(pumpUntil([&] { return spy.count(BUS_LOG_SCROLL_TO_END) == 1; }));
        EXPECT_TRUE(viewer().window()->IsShown());
    } else {
        // Something that must not happen cannot be waited for, so the test gives it 200 ms and
        // then checks.
        pumpFor(200ms);
        EXPECT_FALSE(viewer().window()->IsShown());
        EXPECT_EQ(spy.count(BUS_LOG_SCROLL_TO_END), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, CustomLogViewerLevelTest,
    ::testing::Values(LevelRow { "fatal", 0, "FATAL :", true }, LevelRow { "error", 1, "ERROR :", true },
        LevelRow { "warning", 2, "WARN  :", true }, LevelRow { "message", 3, "INFO  :", false },
        LevelRow { "trace", 7, "INFO  :", false }),
    [](const ::testing::TestParamInfo<LevelRow>& info) { return info.param.name; });

// The window exists from the start, hidden and with its buttons ready, so that records can be
// collected in it before anyone opens it.
TEST_F(CustomLogViewerTest, isMadeHiddenBesideTheMainFrame)
{
    application.set("/General/MainFrameX", "100");
    application.set("/General/MainFrameY", "200");
    makeController();
    wxDialog& window = *viewer().window();
    EXPECT_FALSE(window.IsShown());
    EXPECT_EQ(window.GetName(), "customLogViewer");
    EXPECT_EQ(window.GetTitle(), "System Messages");
    EXPECT_EQ(window.GetSize(), wxSize(550, 250));
    EXPECT_EQ(window.GetParent(), static_cast<wxWindow*>(controller->mainFrame()));
    EXPECT_TRUE(viewer().clearButton()->IsEnabled());
    EXPECT_TRUE(viewer().copyButton()->IsEnabled());
    EXPECT_EQ(viewer().clearButton()->GetLabelText(), "Clear Log");
    EXPECT_EQ(viewer().copyButton()->GetLabelText(), "Copy to Clipboard");
    EXPECT_EQ(viewer().closeButton()->GetLabelText(), "Close");
}

TEST_F(CustomLogViewerTest, realLogCallsArriveInOrderFromAnyThread)
{
    // The in-memory target, as the program sets it up without "-l".
    wxLog* previous = wxLog::SetActiveTarget(new MemoryCustomLog);
    // Logged while no controller exists. The line must still come first in the window, so the
    // target has to keep it until the window can take it.
    wxLogMessage("logged before the window exists");
    makeAndStartController();
    wxLogMessage("logged on the main thread");
    std::thread worker([] { wxLogMessage("logged on a worker thread"); });
    // The worker has finished logging before events are pumped, which fixes its line as the last
    // of the three.
    worker.join();
    const bool arrived = pumpUntil([&] { return text().Contains("worker thread"); });
    // SetActiveTarget returns the in-memory target, which is deleted here. This comes before the
    // assertions, so that a failure does not leave it active for later tests.
    delete wxLog::SetActiveTarget(previous);
    ASSERT_TRUE(arrived) << text();
    const std::string all = text().utf8_string();
    const auto before = all.find("INFO  :logged before the window exists");
    const auto main = all.find("INFO  :logged on the main thread");
    const auto worker_ = all.find("INFO  :logged on a worker thread");
    ASSERT_NE(before, std::string::npos);
    ASSERT_NE(main, std::string::npos);
    ASSERT_NE(worker_, std::string::npos);
    EXPECT_LT(before, main);
    EXPECT_LT(main, worker_);
}

// The button only asks for the log to be cleared. The text goes when the log target answers, which
// keeps the window in step with the records the target holds.
TEST_F(CustomLogViewerTest, clearEmptiesOnlyWhenTheLogTargetAnswers)
{
    makeAndStartController();
    postRecord(1, "first");
    ASSERT_TRUE(pumpUntil([&] { return viewer().window()->IsShownOnScreen(); }));

    // No target answers: the text stays.
    BusSpy spy({ BUS_CLEAR_LOG });
    click(*viewer().clearButton());
    ASSERT_TRUE(pumpUntil([&] { return spy.count(BUS_CLEAR_LOG) == 1; }));
    // Time for an answer to arrive, though none is expected.
    pumpFor(200ms);
    EXPECT_FALSE(text().empty());

    // The in-memory target answers.
    wxLog* previous = wxLog::SetActiveTarget(new MemoryCustomLog);
    // The same click as before; the one difference is the active target.
    click(*viewer().clearButton());
    const bool cleared = pumpUntil([&] { return text().empty(); });
    EXPECT_TRUE(cleared);

    // A clear from the local interface empties it the same way.
    postRecord(3, "second");
    ASSERT_TRUE(pumpUntil([&] { return !text().empty(); }));
    Bus::post(BUS_CLEAR_LOG);
    EXPECT_TRUE(pumpUntil([&] { return text().empty(); }));
    delete wxLog::SetActiveTarget(previous);
}

// Both lines are copied, including the one whose level does not open the window.
TEST_F(CustomLogViewerTest, copyPutsTheWholeTextOnTheClipboard)
{
    makeAndStartController();
    postRecord(2, "one");
    postRecord(3, "two");
    ASSERT_TRUE(pumpUntil([&] { return text().Contains("two"); }));
    click(*viewer().copyButton());
    wxString copied;
    // Another program may hold the clipboard for a moment, so opening and reading are tried again
    // until the text matches. It is closed on each pass that opened it, before the comparison.
    ASSERT_TRUE(pumpUntil([&] {
        if (!wxTheClipboard->Open())
            return false;
        wxTextDataObject data;
        if (wxTheClipboard->IsSupported(wxDF_UNICODETEXT))
            wxTheClipboard->GetData(data);
        wxTheClipboard->Close();
        copied = data.GetText();
        return copied == text();
    })) << copied;
    EXPECT_EQ(copied.utf8_string(), "2026-12-14 09:05:07 WARN  :one\n2026-12-14 09:05:07 INFO  :two\n");
}

TEST_F(CustomLogViewerTest, closingHidesAndTheTextStays)
{
    makeAndStartController();
    postRecord(2, "kept");
    ASSERT_TRUE(pumpUntil([&] { return viewer().window()->IsShownOnScreen(); }));
    // Close returns false when the window refuses to be closed. It is hidden instead of destroyed,
    // so the viewer and its text remain usable.
    EXPECT_FALSE(viewer().window()->Close());
    EXPECT_FALSE(viewer().window()->IsShown());
    Bus::post(BUS_SHOW_LOG_VIEWER);
    ASSERT_TRUE(pumpUntil([&] { return viewer().window()->IsShownOnScreen(); }));
    // The second way to close, through the button, must behave like the first.
    click(*viewer().closeButton());
    ASSERT_TRUE(pumpUntil([&] { return !viewer().window()->IsShown(); }));
    Bus::post(BUS_SHOW_LOG_VIEWER);
    ASSERT_TRUE(pumpUntil([&] { return viewer().window()->IsShown(); }));
    // One line after two rounds of hiding and showing: nothing is lost, and nothing is added
    // twice.
    EXPECT_EQ(text().utf8_string(), "2026-12-14 09:05:07 WARN  :kept\n");
}

struct DestinationRow {
    std::string name;
    std::string destination;
    std::string notice;
};

class CustomLogViewerDestinationTest : public CustomLogViewerTest,
                                       public ::testing::WithParamInterface<DestinationRow> { };

// With a destination given, the window shows a notice in place of records, and clearing and
// copying are disabled as there is no log in it to act on. Closing still works.
TEST_P(CustomLogViewerDestinationTest, aLogKeptElsewhereShowsWhereInstead)
{
    const DestinationRow& row = GetParam();
    auto* frame = new wxFrame(nullptr, wxID_ANY, "main");
    makeController(); // loads the window resources
    CustomLogViewerController redirected(frame, wxString::FromUTF8(row.destination));
    EXPECT_EQ(redirected.logText()->GetValue().utf8_string(), row.notice);
    EXPECT_FALSE(redirected.clearButton()->IsEnabled());
    EXPECT_FALSE(redirected.copyButton()->IsEnabled());
    EXPECT_TRUE(redirected.closeButton()->IsEnabled());
    // The controller lets go before its parent frame is destroyed, since wxWidgets destroys child
    // windows with their parent.
    redirected.detach();
    frame->Destroy();
}

// A path is quoted whole in the notice, space included. OSEventLog is not treated as a path but
// selects a fixed text.
INSTANTIATE_TEST_SUITE_P(Destinations, CustomLogViewerDestinationTest,
    ::testing::Values(DestinationRow { "file", "/var/log/qv client.log",
                          "This log has been redirected to /var/log/qv client.log" },
        DestinationRow { "systemLog", "OSEventLog",
            "The log has been redirected to syslog - viewable in MacOS Console" }),
    [](const ::testing::TestParamInfo<DestinationRow>& info) { return info.param.name; });

} // namespace
