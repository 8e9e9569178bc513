// The statistics viewer's close box, which the window manager draws: the
// close ends logging at once and lets the main window open a fresh viewer.

#include "StatisticsViewer.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/toplevel.h>

#include "BusSpy.h"
#include "ConnectionLatencyStatisticPayload.h"
#include "StatisticsViewerFixture.h"

namespace {

using namespace std::chrono_literals;

bool anyViewer()
{
    for (wxWindow* window : wxTopLevelWindows)
        if (dynamic_cast<StatisticsViewer*>(window))
            return true;
    return false;
}

class StatisticsViewerCloseTest : public StatisticsViewerFixture { };

TEST_F(StatisticsViewerCloseTest, theCloseBoxEndsLoggingAtOnce)
{
    makeAndStartController();
    StatisticsViewer& viewer = openViewer();
    clickLogSwitch();
    BusSpy spy({ BUS_CONNECTION_LATENCY });
    connectStandIn(1, 10, "Only");
    ASSERT_TRUE(pumpUntil([&] { return lines().size() >= 2; }, 30s));

    ASSERT_TRUE(user.clickCloseBox(*this, viewer)) << "no title bar: is the window manager running?";
    ASSERT_TRUE(pumpUntil([&] { return controller->statisticsViewer() == nullptr && !anyViewer(); }));
    const std::size_t written = lines().size();
    const std::size_t seen = spy.count(BUS_CONNECTION_LATENCY);
    // Three more samples after the close, none of them written.
    ASSERT_TRUE(pumpUntil([&] { return spy.count(BUS_CONNECTION_LATENCY) >= seen + 3; }, 30s));
    EXPECT_EQ(lines().size(), written);

    // The next viewer is a new one, with the switch cleared.
    StatisticsViewer& next = openViewer();
    EXPECT_FALSE(next.logCheckBox()->GetValue());
    EXPECT_FALSE(next.logging());
    EXPECT_EQ(next.logCheckBox()->GetLabel(), "Log to file");
}

} // namespace
