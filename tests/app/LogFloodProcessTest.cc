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
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "ClientControl.h"
#include "ClientProgram.h"
#include "FloodChecks.h"
#include "MessageFloodServer.h"
#include "PrivateRoot.h"
#include "ReadFile.h"
#include "ScopedEnvironmentVariable.h"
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

    const ScopedEnvironmentVariable asan { "ASAN_OPTIONS", ServiceProbe::optionsWithoutQuarantine() };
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

    const ScopedEnvironmentVariable asan { "ASAN_OPTIONS", ServiceProbe::optionsWithoutQuarantine() };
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

} // namespace
