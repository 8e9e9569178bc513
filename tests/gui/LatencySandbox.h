#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DriverSinkSlot.h"
#include "ScopedEnvironmentVariable.h"
#include "StandInLink.h"
#include "TempDir.h"

class FakeApplication;

// What the tests of a statistics window stand on: a home folder of the
// test's own, set as HOME while this lives (no desktop settings there, so
// the documents folder is "Documents" in it), and real connections to
// stand-in servers that answer pings as late as the test says, pinged
// often. Main thread.
class LatencySandbox {
public:
    // One connection's keep-alive unit: pings follow each other quickly,
    // and a time-out of many units is not reached on a loaded machine.
    static constexpr auto kKeepAliveUnit = std::chrono::milliseconds { 50 };

    // Sets the ping settings of the application too.
    explicit LatencySandbox(FakeApplication& application);
    // The connections go first, then the home folder.
    ~LatencySandbox();

    LatencySandbox(const LatencySandbox&) = delete;
    LatencySandbox& operator=(const LatencySandbox&) = delete;
    LatencySandbox(LatencySandbox&&) = delete;
    LatencySandbox& operator=(LatencySandbox&&) = delete;

    // A connection to a fresh stand-in server whose pongs come delayMs
    // late; its name is the server's name in the hello reply.
    StandInLink& connectStandIn(std::uint16_t connectionId, int delayMs, const std::string& serverName);
    // Closes and forgets every stand-in connection.
    void dropStandIns() { standIns_.clear(); }
    [[nodiscard]] const std::vector<std::unique_ptr<StandInLink>>& standIns() const { return standIns_; }

    [[nodiscard]] std::filesystem::path documents() const { return home_ / "Documents"; }
    // The file's lines, without their line ends.
    [[nodiscard]] static std::vector<std::string> lines(const std::filesystem::path& file);

private:
    FakeApplication& application_;
    TempDir home_;
    ScopedEnvironmentVariable homeVariable_;
    ScopedEnvironmentVariable configVariable_;
    DriverSinkSlot driverSink_; // empty: nothing is used
    std::vector<std::unique_ptr<StandInLink>> standIns_;
};
