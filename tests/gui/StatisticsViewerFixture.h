#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DriverSinkSlot.h"
#include "GUIControllerTest.h"
#include "ScopedEnvironmentVariable.h"
#include "StandInLink.h"
#include "TempDir.h"
#include "UserInput.h"

class StatisticsViewer;

// The statistics viewer as the main window opens it, in a home folder of
// the test's own (no desktop settings there, so the documents folder is
// "Documents" in it), with real connections to stand-in servers that
// answer pings as late as the test says.
class StatisticsViewerFixture : public GUIControllerTest {
protected:
    // One connection's keep-alive unit: pings follow each other quickly,
    // and a time-out of many units is not reached on a loaded machine.
    static constexpr auto kKeepAliveUnit = std::chrono::milliseconds { 50 };
    static constexpr const char* kPingTimeoutUnits = "200";

    void SetUp() override;
    void TearDown() override;

    // Posts the request, as the about box and the server properties do,
    // and waits for the viewer to be on screen.
    StatisticsViewer& openViewer();
    // Clicks the log switch where it is on screen.
    void clickLogSwitch();

    // A connection to a fresh stand-in server whose pongs come delayMs
    // late; its name is the server's name in the hello reply.
    StandInLink& connectStandIn(std::uint16_t connectionId, int delayMs, const std::string& serverName);
    // Closes and forgets every stand-in connection.
    void dropStandIns();

    [[nodiscard]] std::filesystem::path documents() const { return home / "Documents"; }
    [[nodiscard]] std::filesystem::path logFile() const { return documents() / "qv_statistics.csv"; }
    // The file's lines, without their line ends.
    [[nodiscard]] std::vector<std::string> lines() const;
    // The file as Python's csv module reads it (Debian's interpreter):
    // each row's fields, exactly.
    [[nodiscard]] std::vector<std::vector<std::string>> csvRows() const;

    static void postSample(std::uint16_t id, float latency, const wxString& name);

    TempDir home;
    std::optional<ScopedEnvironmentVariable> homeVariable;
    std::optional<ScopedEnvironmentVariable> configVariable;
    DriverSinkSlot driverSink; // empty: nothing is used
    std::vector<std::unique_ptr<StandInLink>> standIns;
    UserInput user;
};
