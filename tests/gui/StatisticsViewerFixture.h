#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "GUIControllerTest.h"
#include "LatencySandbox.h"
#include "UserInput.h"

class StatisticsViewer;

// The statistics viewer as the main window opens it, in a home folder of
// the test's own (no desktop settings there, so the documents folder is
// "Documents" in it), with real connections to stand-in servers that
// answer pings as late as the test says.
class StatisticsViewerFixture : public GUIControllerTest {
protected:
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
    void dropStandIns() { sandbox->dropStandIns(); }

    [[nodiscard]] std::filesystem::path documents() const { return sandbox->documents(); }
    [[nodiscard]] std::filesystem::path logFile() const { return documents() / "qv_statistics.csv"; }
    // The file's lines, without their line ends.
    [[nodiscard]] std::vector<std::string> lines() const;
    // The file as Python's csv module reads it (Debian's interpreter):
    // each row's fields, exactly.
    [[nodiscard]] std::vector<std::vector<std::string>> csvRows() const;

    static void postSample(std::uint16_t id, float latency, const wxString& name);

    std::optional<LatencySandbox> sandbox;
    UserInput user;
};
