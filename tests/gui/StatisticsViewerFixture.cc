#include "StatisticsViewerFixture.h"

#include <csignal>
#include <cstdio>
#include <sstream>

#include <wx/checkbox.h>
#include <wx/toplevel.h>

#include "Bus.h"
#include "ConnectionLatencyStatisticPayload.h"
#include "CsvReadBack.h"
#include "ReadFile.h"
#include "StatisticsViewer.h"

void StatisticsViewerFixture::SetUp()
{
    GUIControllerTest::SetUp();
    // As the application does: a write to a closed stream comes back as an
    // error.
    std::signal(SIGPIPE, SIG_IGN);
    homeVariable.emplace("HOME", home.path().string());
    configVariable.emplace("XDG_CONFIG_HOME", (home / ".config").string());
    application.set("/General/ClientId", "Statistics Test (tester)");
    application.set("/Transport/PingInterval", "2");
    application.set("/Transport/PingTimeout", kPingTimeoutUnits);
}

void StatisticsViewerFixture::TearDown()
{
    dropStandIns();
    GUIControllerTest::TearDown();
    configVariable.reset();
    homeVariable.reset();
}

StatisticsViewer& StatisticsViewerFixture::openViewer()
{
    Bus::post(BUS_SHOW_STATISTICS_VIEWER);
    EXPECT_TRUE(pumpUntil(
        [&] { return controller->statisticsViewer() && controller->statisticsViewer()->IsShownOnScreen(); }));
    return *controller->statisticsViewer();
}

void StatisticsViewerFixture::clickLogSwitch()
{
    ASSERT_TRUE(user.toggle(*this, *controller->statisticsViewer()->logCheckBox()));
}

StandInLink& StatisticsViewerFixture::connectStandIn(
    std::uint16_t connectionId, int delayMs, const std::string& serverName)
{
    const StandInLink::Options options {
        .connectionId = connectionId,
        .serverName = serverName,
        .pongDelayMs = delayMs,
        .keepAliveUnit = kKeepAliveUnit,
    };
    standIns.push_back(std::make_unique<StandInLink>(application, driverSink, options));
    EXPECT_TRUE(standIns.back()->ok());
    return *standIns.back();
}

void StatisticsViewerFixture::dropStandIns()
{
    standIns.clear();
}

std::vector<std::string> StatisticsViewerFixture::lines() const
{
    std::vector<std::string> result;
    std::istringstream text(readFile(logFile()));
    for (std::string line; std::getline(text, line);)
        result.push_back(line);
    return result;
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
