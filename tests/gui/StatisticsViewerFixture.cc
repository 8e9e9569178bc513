#include "StatisticsViewerFixture.h"

#include <csignal>
#include <cstdio>
#include <sstream>

#include <wx/checkbox.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>

#include "Bus.h"
#include "ChildProcess.h"
#include "ConnectionLatencyStatisticPayload.h"
#include "ReadFile.h"
#include "StatisticsViewer.h"
#include "WindowedTestApp.h"

namespace {

// Each row of the file, each field in hexadecimal, so that commas, quotes
// and line breaks come through the pipe unharmed.
const char* const kCsvReader = R"(
import csv, sys
with open(sys.argv[1], newline="", encoding="utf-8") as f:
    for row in csv.reader(f):
        print("ROW " + " ".join(field.encode("utf-8").hex() or "-" for field in row))
print("END")
)";

std::string fromHex(const std::string& hex)
{
    if (hex == "-")
        return {};
    std::string bytes;
    for (std::size_t at = 0; at + 1 < hex.size(); at += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16)));
    return bytes;
}

} // namespace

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
    wxCheckBox* box = controller->statisticsViewer()->logCheckBox();
    const bool before = box->GetValue();
    // A window manager may still move a window it has just mapped: a click
    // that found the box where it was no longer is made again where it is.
    constexpr int kTries = 5;
    for (int attempt = 0; attempt < kTries && box->GetValue() == before; ++attempt) {
        // The box's own square, at its left: the label may run far to the
        // right.
        const wxRect rect = box->GetScreenRect();
        wxUIActionSimulator mouse;
        mouse.MouseMove(rect.GetLeft() + rect.GetHeight() / 2, rect.GetTop() + rect.GetHeight() / 2);
        WindowedTestApp::get().Yield();
        mouse.MouseClick();
        pumpUntil([&] { return box->GetValue() != before; }, std::chrono::seconds { 2 });
    }
    ASSERT_NE(box->GetValue(), before);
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
    ChildProcess python({ "/usr/bin/python3", "-c", kCsvReader, logFile().string() });
    EXPECT_EQ(python.wait(), 0);
    std::vector<std::vector<std::string>> rows;
    std::istringstream output(python.output());
    bool ended = false;
    for (std::string line; std::getline(output, line);) {
        if (line == "END") {
            ended = true;
            continue;
        }
        if (line.rfind("ROW ", 0) != 0)
            continue;
        std::vector<std::string> fields;
        std::istringstream words(line.substr(4));
        for (std::string word; words >> word;)
            fields.push_back(fromHex(word));
        rows.push_back(fields);
    }
    EXPECT_TRUE(ended) << python.output();
    return rows;
}

void StatisticsViewerFixture::postSample(std::uint16_t id, float latency, const wxString& name)
{
    ConnectionLatencyStatisticPayload sample;
    sample.connectionId = id;
    sample.latency = latency;
    sample.connectionName = name;
    Bus::post(BUS_CONNECTION_LATENCY, sample);
}
