// The built program in its service form while an outside party floods it
// with input that each time costs a line in the log: malformed server
// messages, malformed local requests. Each such line is limited per source
// and kind, and the lines of worker threads reach the log file through a
// bound, so the flood leaves the log holding its first lines and a count
// line a second, while the local interface answers within a second, the
// client's memory stays bounded and SIGTERM ends the process in order.

#include <atomic>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "ClientControl.h"
#include "ClientProgram.h"
#include "FloodChecks.h"
#include "LogRateLimiter.h"
#include "MessageFloodServer.h"
#include "PrivateRoot.h"
#include "ReadFile.h"
#include "RefusingPort.h"
#include "ServiceProbe.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

using namespace FloodChecks;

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
        service
            = std::make_unique<ChildProcess>(withClient({ "-n", "-l", log.string(), "-c", config.string() }));
        ASSERT_TRUE(flood.waitFor("FLOOD STARTED", kStepLimit)) << flood.output() << readFile(log);
    }

    PrivateRoot root;
    MessageFloodServer flood { GetParam().kind };
    const fs::path config = root.dir / "qvui.ini";
    const fs::path log = root.dir / "client.log";
    std::unique_ptr<ChildProcess> service;
};

TEST_P(ServerLogFloodTest, theLogKeepsFirstLinesAndCountsWhileTheClientStaysResponsive)
{
    ASSERT_NO_FATAL_FAILURE(expectServiceWithstands(root.serviceSocketPath(), *service, GetParam().name));
    // Dropped messages are dropped, not a reason to leave the server.
    EXPECT_FALSE(flood.sessionEnded()) << flood.output();

    expectTermEndsIt(*service);

    expectFirstLinesAndCounts(readFile(log), GetParam().line);
    expectLastSecondCounted(readFile(log), GetParam().line);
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

// A local client that sends malformed requests as fast as the service
// answers them: each one's record is refused with a line in the log.
class LocalClientLogFloodTest : public ::testing::Test {
protected:
    static constexpr const char* kMalformed
        = R"(EVT,<QualifiedAddressPayload eventId="57" address="99999999999" connectionId="1"/>)";
    static constexpr int kFloodingClients = 2;

    void SetUp() override
    {
        std::ofstream(config) << "[General]\nAutoFind=0\n";
        service
            = std::make_unique<ChildProcess>(withClient({ "-n", "-l", log.string(), "-c", config.string() }));
        ClientControl::Reply reply;
        ASSERT_TRUE(ClientControl::askUntil(
            "LIST", reply, [](const ClientControl::Reply& answer) { return answer.status == 0; }, kStepLimit))
            << reply.output << readFile(log);
    }

    void TearDown() override
    {
        stop = true;
        for (std::thread& client : clients)
            client.join();
    }

    void flood()
    {
        for (int n = 0; n < kFloodingClients; ++n)
            clients.emplace_back([this] {
                while (!stop)
                    static_cast<void>(
                        ServiceProbe::askWithin(root.serviceSocketPath(), kMalformed, kListAnswerLimit));
            });
    }

    PrivateRoot root;
    const fs::path config = root.dir / "qvui.ini";
    const fs::path log = root.dir / "client.log";
    std::unique_ptr<ChildProcess> service;
    std::atomic<bool> stop { false };
    std::vector<std::thread> clients;
};

TEST_F(LocalClientLogFloodTest, theLogKeepsFirstLinesAndCountsWhileTheClientStaysResponsive)
{
    flood();
    ASSERT_NO_FATAL_FAILURE(expectServiceWithstands(root.serviceSocketPath(), *service, "MalformedLocalRequests"));

    expectTermEndsIt(*service);
    expectFirstLinesAndCounts(
        readFile(log), R"(QualifiedAddressPayload XML not read: attribute "address" is out of range)");
}

// Servers that name a new device address in every isochronous completion
// they send, each without a block header, so that each is dropped with a
// line. The address is that line's kind, of which a connection has a
// bounded number, not its source: the flood gets a bounded share of the
// log however many addresses it names, and lines of other sources, our
// own among them, still reach the log.
class IsoAddressFloodTest : public ::testing::Test {
protected:
    static constexpr auto kLongFlood = std::chrono::seconds { 15 };
    static constexpr int kOwnLines = 20;
    static constexpr const char* kLine = "ropped the isochronous completion of device ";

    // The lines of each connection's completions in the log.
    struct ConnectionLines {
        std::size_t written = 0;
        std::size_t countLines = 0;
        // A count line came before the rate's first lines.
        bool countedFirst = false;
        // The last line is a count line: the end wrote the count of the
        // second it cut short.
        bool countedLast = false;
    };

    void startService(const std::vector<const MessageFloodServer*>& servers)
    {
        std::string hubs;
        for (const MessageFloodServer* server : servers) {
            ASSERT_NE(server->port(), 0) << server->output();
            hubs += (hubs.empty() ? "" : ",") + std::string("127.0.0.1:") + std::to_string(server->port());
        }
        std::ofstream(config) << "[General]\nAutoFind=0\n[Settings]\nManualHubs=" << hubs << "\n";
        service
            = std::make_unique<ChildProcess>(withClient({ "-n", "-l", log.string(), "-c", config.string() }));
        started = std::chrono::steady_clock::now();
    }

    // Seconds the service has run, rounded up, with one for the second it
    // is cut short in.
    [[nodiscard]] std::size_t secondsRun() const
    {
        return static_cast<std::size_t>(
                   std::chrono::ceil<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count())
            + 1;
    }

    static std::map<std::string, ConnectionLines> linesByConnection(const std::string& text)
    {
        std::map<std::string, ConnectionLines> found;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            const auto at = line.find(kLine);
            if (at == std::string::npos)
                continue;
            // A line that names no connection counts as nobody's.
            const auto name = line.rfind("Connection ", at);
            ConnectionLines& lines = found[name == std::string::npos ? "nobody" : line.substr(name, at - name - 2)];
            if (line.find("more like it in the last second") != std::string::npos) {
                lines.countedFirst = lines.countedFirst || lines.written < kLinesPerSecond;
                ++lines.countLines;
                lines.countedLast = true;
            } else {
                ++lines.written;
                lines.countedLast = false;
            }
        }
        return found;
    }

    // Per connection, the first lines of the flood and its count lines,
    // and no more lines a second than its bounded kinds pass.
    void expectBoundedShares(std::size_t connections, std::size_t seconds)
    {
        const auto found = linesByConnection(readFile(log));
        for (const auto& [connection, lines] : found)
            std::cout << connection << ": " << lines.written << " lines and " << lines.countLines
                      << " count lines in " << seconds << " s\n";
        EXPECT_EQ(found.size(), connections);
        for (const auto& [connection, lines] : found) {
            SCOPED_TRACE(connection);
            EXPECT_GE(lines.written, kLinesPerSecond);
            EXPECT_GE(lines.countLines, 1u);
            EXPECT_FALSE(lines.countedFirst);
            EXPECT_TRUE(lines.countedLast);
            EXPECT_LE(lines.written, seconds * (LogRateLimiter::kDetailsPerKind + 1) * kLinesPerSecond);
        }
    }

    PrivateRoot root;
    const fs::path config = root.dir / "qvui.ini";
    const fs::path log = root.dir / "client.log";
    std::unique_ptr<ChildProcess> service;
    std::chrono::steady_clock::time_point started;
};

TEST_F(IsoAddressFloodTest, aServerNamingANewAddressEveryMessageGetsABoundedShareAndOtherLinesStillCome)
{
    MessageFloodServer flood { "iso-addresses" };
    ASSERT_NO_FATAL_FAILURE(startService({ &flood }));
    ASSERT_TRUE(flood.waitFor("FLOOD STARTED", kStepLimit)) << flood.output() << readFile(log);
    // Servers on which nothing listens: each connection's failure is a
    // line of our own, from a worker thread, amid the flood; each must
    // arrive, not one by chance.
    std::vector<std::unique_ptr<RefusingPort>> refusing;
    std::vector<std::string> refused;
    for (int n = 0; n < kOwnLines; ++n) {
        refusing.push_back(std::make_unique<RefusingPort>());
        refused.push_back("127.0.0.1:" + std::to_string(refusing.back()->port()));
        ASSERT_TRUE(
            ServiceProbe::askWithin(root.serviceSocketPath(), "MANUAL HUB ADD," + refused.back(), kListAnswerLimit));
    }

    ASSERT_NO_FATAL_FAILURE(
        expectServiceWithstands(root.serviceSocketPath(), *service, "IsochronousAddresses", kLongFlood));
    EXPECT_FALSE(flood.sessionEnded()) << flood.output();
    expectTermEndsIt(*service);

    const std::string text = readFile(log);
    for (const std::string& server : refused)
        EXPECT_NE(text.find("Could not connect to " + server + "\n"), std::string::npos) << server;
    // The flood's share never filled the hand-over.
    EXPECT_EQ(text.find("left out while the log fell behind"), std::string::npos);
    expectBoundedShares(1, secondsRun());
}

TEST_F(IsoAddressFloodTest, twoServersFloodingAtOnceEachKeepTheirFirstLinesAndCountLines)
{
    MessageFloodServer first { "iso-addresses" };
    MessageFloodServer second { "iso-addresses" };
    ASSERT_NO_FATAL_FAILURE(startService({ &first, &second }));
    ASSERT_TRUE(first.waitFor("FLOOD STARTED", kStepLimit)) << first.output() << readFile(log);
    ASSERT_TRUE(second.waitFor("FLOOD STARTED", kStepLimit)) << second.output() << readFile(log);

    ASSERT_NO_FATAL_FAILURE(expectServiceWithstands(root.serviceSocketPath(), *service, "TwoServers"));
    expectTermEndsIt(*service);

    expectBoundedShares(2, secondsRun());
}

} // namespace
