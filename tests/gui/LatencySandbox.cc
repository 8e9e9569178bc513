#include "LatencySandbox.h"

#include <csignal>
#include <sstream>

#include <gtest/gtest.h>

#include "FakeApplication.h"
#include "ReadFile.h"

LatencySandbox::LatencySandbox(FakeApplication& application)
    : application_(application)
    , homeVariable_("HOME", home_.path().string())
    , configVariable_("XDG_CONFIG_HOME", (home_ / ".config").string())
{
    // As the application does: a write to a closed stream comes back as an
    // error.
    std::signal(SIGPIPE, SIG_IGN);
    application_.set("/Transport/PingInterval", "2");
    // Many keep-alive units.
    application_.set("/Transport/PingTimeout", "200");
}

LatencySandbox::~LatencySandbox()
{
    dropStandIns();
}

StandInLink& LatencySandbox::connectStandIn(
    std::uint16_t connectionId, int delayMs, const std::string& serverName)
{
    const StandInLink::Options options {
        .connectionId = connectionId,
        .serverName = serverName,
        .pongDelayMs = delayMs,
        .keepAliveUnit = kKeepAliveUnit,
    };
    standIns_.push_back(std::make_unique<StandInLink>(application_, driverSink_, options));
    EXPECT_TRUE(standIns_.back()->ok());
    // The reference outlives later additions, because the vector holds pointers, but ends with
    // dropStandIns(). A link that failed is reported and still returned.
    return *standIns_.back();
}

std::vector<std::string> LatencySandbox::lines(const std::filesystem::path& file)
{
    std::vector<std::string> result;
    std::istringstream text(readFile(file));
    // A line end at the close of the file adds no empty last line.
    for (std::string line; std::getline(text, line);)
        result.push_back(line);
    return result;
}
