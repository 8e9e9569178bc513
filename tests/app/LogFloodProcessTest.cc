// The built program in its service form while an outside party floods it
// with input that each time costs a line in the log: malformed server
// messages, malformed local requests. Each such line is limited per source
// and kind, and the lines of worker threads reach the log file through a
// bound, so the flood leaves the log holding its first lines and a count
// line a second, while the local interface answers within a second, the
// client's memory stays bounded and SIGTERM ends the process in order.

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "ClientControl.h"
#include "ClientProgram.h"
#include "MessageFloodServer.h"
#include "PrivateRoot.h"
#include "ReadFile.h"
#include "ScopedEnvironmentVariable.h"
#include "ServiceProbe.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

constexpr auto kAnswerLimit = 1s;
// The client's own limit: lines of one source and kind per second.
constexpr std::size_t kLinesPerSecond = 10;
// A count line follows the text of the last line of its kind.
const std::string kCountLineStart = " \u2026 and ";
const std::string kCountLineEnd = " more like it in the last second";

// The log of a flood: the first lines of the kind as they came, then per
// second at most the rate of them and one count line for the rest. The
// count lines say how much was left out, which is the bulk of the flood.
void expectFirstLinesAndCounts(const std::string& log, const std::string& line)
{
    std::size_t written = 0;
    std::size_t countLines = 0;
    std::uint64_t leftOut = 0;
    std::istringstream lines(log);
    for (std::string text; std::getline(lines, text);) {
        const auto count = text.find(kCountLineStart);
        if (count != std::string::npos && text.find(line) != std::string::npos) {
            EXPECT_GE(written, kLinesPerSecond) << "a count line before the first lines:\n" << log;
            ++countLines;
            std::string digits = text.substr(count + kCountLineStart.size());
            digits.erase(std::remove(digits.begin(), digits.end(), ','), digits.end());
            leftOut += std::stoull(digits);
            EXPECT_NE(text.find(kCountLineEnd), std::string::npos) << text;
        } else if (text.find(line) != std::string::npos) {
            ++written;
        }
    }
    EXPECT_GE(written, kLinesPerSecond) << log;
    ASSERT_GE(countLines, 1u) << log;
    // Each second passes at most the rate; the last may end without its
    // count line when the process does.
    EXPECT_LE(written, (countLines + 1) * kLinesPerSecond) << log;
    EXPECT_GT(leftOut, written) << log;
}

struct ServerFloodRow {
    const char* name;
    const char* kind;
    // What the client's line for one dropped message says.
    const char* line;
};

void PrintTo(const ServerFloodRow& row, std::ostream* out)
{
    *out << row.name;
}

// The service, connected to one flooding server, logging to a file of its
// own, which syncs every line.
class ServerLogFloodTest : public ::testing::TestWithParam<ServerFloodRow> {
protected:
    void SetUp() override
    {
        ASSERT_NE(flood.port(), 0) << flood.output();
        std::ofstream(config) << "[General]\nAutoFind=0\n[Settings]\nManualHubs=127.0.0.1:" << flood.port()
                              << "\n";
        service = std::make_unique<ChildProcess>(
            withClient({ "-n", "-l", log.string(), "-c", config.string() }));
        ASSERT_TRUE(flood.waitFor("FLOOD STARTED", kStepLimit)) << flood.output() << readFile(log);
    }

    const ScopedEnvironmentVariable asan { "ASAN_OPTIONS", ServiceProbe::optionsWithoutQuarantine() };
    PrivateRoot root;
    MessageFloodServer flood { GetParam().kind };
    const fs::path config = root.dir / "qvui.ini";
    const fs::path log = root.dir / "client.log";
    std::unique_ptr<ChildProcess> service;
};

TEST_P(ServerLogFloodTest, theLogKeepsFirstLinesAndCountsWhileTheClientStaysResponsive)
{
    const ServiceProbe::Watch watch = ServiceProbe::watchFor(
        root.serviceSocketPath(), service->pid(), MessageFloodServer::kFloodTime, kAnswerLimit);
    std::cout << GetParam().name << ": " << watch.answered << " requests answered, peak resident memory "
              << (watch.peakBytes >> 20) << " MiB\n";
    ASSERT_TRUE(watch.allAnswered) << "request " << watch.answered + 1
                                   << " was not answered within a second\n"
                                   << service->output();
    EXPECT_LT(watch.peakBytes, MessageFloodServer::kClientMemoryBound);
    const ClientControl::Reply list = ClientControl::control("LIST");
    EXPECT_EQ(list.status, 0) << list.output;
    // Dropped messages are dropped, not a reason to leave the server.
    EXPECT_FALSE(flood.sessionEnded()) << flood.output();

    service->sendSignal(SIGTERM);
    EXPECT_EQ(service->wait(MessageFloodServer::kTermLimit), 0) << service->output();

    expectFirstLinesAndCounts(readFile(log), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(Floods, ServerLogFloodTest,
    ::testing::Values(
        ServerFloodRow {
            .name = "DisplayMessagesWithoutText",
            .kind = "short-display",
            .line = "dropped MSG_DISPLAY_MESSAGE (type 45, payload 18 bytes): no text",
        },
        ServerFloodRow {
            .name = "ShortDeviceReports",
            .kind = "short-devices",
            .line = "dropped MSG_DEVICE_EVENT (type 16, payload 20 bytes): shorter than a device record",
        },
        ServerFloodRow {
            .name = "ShortConfigurationChanges",
            .kind = "short-config",
            .line = "(type 41, payload 4 bytes): shorter than the server name and serial",
        }),
    [](const ::testing::TestParamInfo<ServerFloodRow>& info) { return std::string(info.param.name); });

} // namespace
