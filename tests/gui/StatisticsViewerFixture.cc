#include "StatisticsViewerFixture.h"

#include <wx/checkbox.h>
#include <wx/toplevel.h>

#include "Bus.h"
#include "ConnectionLatencyStatisticPayload.h"
#include "CsvReadBack.h"
#include "StatisticsViewer.h"

void StatisticsViewerFixture::SetUp()
{
    GUIControllerTest::SetUp();
    sandbox.emplace(application);
    application.set("/General/ClientId", "Statistics Test (tester)");
}

void StatisticsViewerFixture::TearDown()
{
    // The connections go before the base class tears down; the sandbox itself outlasts that step.
    dropStandIns();
    GUIControllerTest::TearDown();
    sandbox.reset();
}

StatisticsViewer& StatisticsViewerFixture::openViewer()
{
    Bus::post(BUS_SHOW_STATISTICS_VIEWER);
    // EXPECT, because ASSERT compiles only in functions returning void.
    EXPECT_TRUE(pumpUntil(
        [&] { return controller->statisticsViewer() && controller->statisticsViewer()->IsShownOnScreen(); }));
    return *controller->statisticsViewer();
}

void StatisticsViewerFixture::clickLogSwitch()
{
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(user.toggle(*this, *controller->statisticsViewer()->logCheckBox()));
}

StandInLink& StatisticsViewerFixture::connectStandIn(
    std::uint16_t connectionId, int delayMs, const std::string& serverName)
{
    return sandbox->connectStandIn(connectionId, delayMs, serverName);
}

std::vector<std::string> StatisticsViewerFixture::lines() const
{
    return LatencySandbox::lines(logFile());
}

std::vector<std::vector<std::string>> StatisticsViewerFixture::csvRows() const
{
    return readCsvRows(logFile());
}

void StatisticsViewerFixture::postSample(std::uint16_t id, float latency, const wxString& name)
{
    ConnectionLatencyStatisticPayload sample;
    sample.connectionId = id;
    sample.latency = latency;
    sample.connectionName = name;
    Bus::post(BUS_CONNECTION_LATENCY, sample);
}
