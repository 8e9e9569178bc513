// Runs with a windowed application object on a virtual display, so that the
// toolkit's clipboard is real.

#include <chrono>

#include <gtest/gtest.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>

#include "Bus.h"
#include "BusBindings.h"
#include "ClipboardChangeCounter.h"
#include "GuiLoopTest.h"
#include "OSXOSEventHelper.h"
#include "Pasteboard.h"

namespace {

using namespace std::chrono_literals;

// Several looks of the counter, to show that none of them counts.
constexpr auto kQuietSpell = 4 * ClipboardChangeCounter::kPollInterval;

// The clipboard's timer and the toolkit's selection traffic need the
// windowed event loop itself, which the console harness does not run.
class ClipboardChangeCounterTest : public GuiLoopTest {
protected:
    void SetUp() override
    {
        GuiLoopTest::SetUp();
        bindings_.bind(BUS_CLIPBOARD_CHANGED, &ClipboardChangeCounterTest::handleChanged, this);
        // Short turns, so that each change is seen soon.
        OSXOSEventHelper::watcherTurn = 10ms;
    }

    void TearDown() override
    {
        OSXOSEventHelper::stopClipboardWatcherThread();
        OSXOSEventHelper::watcherTurn = 1s;
        counter.stop();
        bindings_.unbindAll();
        GuiLoopTest::TearDown();
    }

    static void setClipboardText(const wxString& text)
    {
        wxClipboardLocker locker;
        ASSERT_FALSE(!locker);
        ASSERT_TRUE(wxTheClipboard->SetData(new wxTextDataObject(text)));
    }

    void handleChanged(wxThreadEvent& event)
    {
        ++reported;
        event.Skip();
    }

    ClipboardChangeCounter counter;
    int reported = 0;

private:
    BusBindings bindings_;
};

TEST_F(ClipboardChangeCounterTest, eachNewTextOnTheClipboardIsCountedAndReported)
{
    ASSERT_NO_FATAL_FAILURE(setClipboardText("there before the start"));
    ASSERT_TRUE(counter.start());
    EXPECT_TRUE(counter.running());
    OSXOSEventHelper::startClipboardWatcherThread();
    const std::int32_t before = Pasteboard::instance().changeCount();
    pumpFor(kQuietSpell);
    EXPECT_EQ(reported, 0) << "what was there at the start is not a change";

    ASSERT_NO_FATAL_FAILURE(setClipboardText("first"));
    ASSERT_TRUE(pumpUntil([&] { return reported == 1; }));
    EXPECT_EQ(Pasteboard::instance().changeCount(), before + 1);

    ASSERT_NO_FATAL_FAILURE(setClipboardText("second"));
    ASSERT_TRUE(pumpUntil([&] { return reported == 2; }));
    pumpFor(kQuietSpell);
    EXPECT_EQ(reported, 2);
    EXPECT_EQ(Pasteboard::instance().changeCount(), before + 2);
}

TEST_F(ClipboardChangeCounterTest, nothingIsCountedAfterTheCounterStops)
{
    ASSERT_TRUE(counter.start());
    OSXOSEventHelper::startClipboardWatcherThread();
    const std::int32_t before = Pasteboard::instance().changeCount();
    counter.stop();
    EXPECT_FALSE(counter.running());

    ASSERT_NO_FATAL_FAILURE(setClipboardText("after the stop"));
    pumpFor(kQuietSpell);
    EXPECT_EQ(Pasteboard::instance().changeCount(), before);
    EXPECT_EQ(reported, 0);
}

// Another part of the program holding the clipboard open (a copy that
// runs the loop while the desktop answers) keeps it open: the counter
// leaves that look out rather than opening and closing it underneath.
TEST_F(ClipboardChangeCounterTest, aClipboardTheProgramHoldsOpenStaysOpenAcrossItsLooks)
{
    ASSERT_TRUE(counter.start());
    ASSERT_TRUE(wxTheClipboard->Open());
    pumpFor(kQuietSpell);
    EXPECT_TRUE(wxTheClipboard->IsOpened());
    wxTheClipboard->Close();
}

} // namespace
