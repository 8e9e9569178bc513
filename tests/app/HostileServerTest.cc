// The built program in its service form against hostile servers: one that
// reports a hundred thousand devices at once (peer/device_flood_server.py),
// and ones that send one kind of message without end
// (peer/message_flood_server.py). However much is on its way, the local
// interface answers within a second, the client's memory stays bounded and
// SIGTERM ends the process in order.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "ClientControl.h"
#include "ClientProgram.h"
#include "MessageFloodServer.h"
#include "PrivateRoot.h"
#include "ServiceProbe.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using ServiceProbe::askWithin;

constexpr int kDevices = 100000;
// What the client is given for each answer.
constexpr auto kAnswerLimit = 1s;
// What the client is given for its exit. Its shut-down waits on no
// time-out: from the signal to the end of the process it needs 0.1 to
// 0.2 s of processor time in a sanitized build, its other threads are
// joined within the first half second, and the rest is the main thread's
// clean-up and the leak checker, which stops the process to scan its
// memory after the main function returns. With a dozen sanitized programs
// sharing four cores that processor time took up to 2.5 s to come by,
// the process runnable all along (measured).
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QV_SANITIZED_EXIT 1
#endif
#endif
#ifdef QV_SANITIZED_EXIT
constexpr auto kExitLimit = 5s;
#else
constexpr auto kExitLimit = 1s;
#endif
// How long the whole flood may take to be recorded; the steps themselves
// end as soon as their condition holds.
constexpr auto kFloodLimit = std::chrono::minutes { 5 };

// The hostile server, run with the system's Python.
class FloodServer {
public:
    explicit FloodServer(int devices)
        : process_({ "/usr/bin/python3", QV_APP_PEER_DIR "/device_flood_server.py", "--devices",
            std::to_string(devices) })
    {
        const std::string port = process_.waitForLine("PORT ", kStepLimit);
        port_ = port.empty() ? 0 : std::stoi(port);
    }

    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] bool waitFor(const std::string& line, std::chrono::milliseconds limit)
    {
        return process_.waitForOutput(line + "\n", limit);
    }
    [[nodiscard]] std::string output() const { return process_.output(); }

private:
    ChildProcess process_;
    int port_ = 0;
};

// The service in a process of its own, connected to the server at that
// loopback port only, logging to its standard error.
std::unique_ptr<ChildProcess> startServiceFor(int port, const fs::path& config)
{
    std::ofstream(config) << "[General]\nAutoFind=0\n[Settings]\nManualHubs=127.0.0.1:" << port << "\n";
    return std::make_unique<ChildProcess>(
        std::vector<std::string> { kClient, "-n", "-l", "/dev/stderr", "-c", config.string() });
}

// The service, connected to the flood server only, logging to its standard
// error, with its local interface in the private root.
class HostileServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(flood.port(), 0) << flood.output();
        service = startServiceFor(flood.port(), config);
        ASSERT_TRUE(service->waitForOutput("Quorvane Client is running as a service\n", kStepLimit))
            << service->output();
        ASSERT_TRUE(flood.waitFor("FLOOD SENDING " + std::to_string(kDevices), kStepLimit)) << flood.output();
    }

    // Whether the device of that address has been recorded; nothing when
    // the answer did not come in time.
    std::optional<bool> recorded(int address)
    {
        const auto reply = askWithin(
            root.serviceSocketPath(), "DEVICE INFO,flood." + std::to_string(address), kAnswerLimit);
        if (!reply)
            return std::nullopt;
        return reply->find("ADDRESS: flood." + std::to_string(address) + "\n") != std::string::npos;
    }

    PrivateRoot root;
    FloodServer flood { kDevices };
    const fs::path config = root.dir / "qvui.ini";
    std::unique_ptr<ChildProcess> service;
};

TEST_F(HostileServerTest, localInterfaceAnswersWithinASecondThroughoutAFloodOfDevices)
{
    const auto deadline = std::chrono::steady_clock::now() + kFloodLimit;
    int asked = 0;
    for (;;) {
        const auto last = recorded(kDevices);
        ++asked;
        ASSERT_TRUE(last.has_value()) << "request " << asked << " was not answered within a second\n"
                                      << service->output();
        if (*last)
            break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the flood was not recorded in time";
    }
    // Each request waits for the one before, so these asks were spread
    // over the flood.
    EXPECT_GT(asked, 1);
    EXPECT_TRUE(recorded(1).value_or(false)) << "the first device was lost";

    // Ends cleanly; the time limit of the signal is the next test's, while
    // reports still wait. Here the hundred thousand records are freed on
    // the way out, which under the sanitizers alone can take a second.
    service->sendSignal(SIGTERM);
    EXPECT_EQ(service->wait(kStepLimit), 0) << service->output();
}

TEST_F(HostileServerTest, sigtermEndsTheProcessPromptlyWhileDeviceReportsWait)
{
    // The first reports are in: the rest of the flood is on its way, in
    // the client's queues and the stream.
    const auto deadline = std::chrono::steady_clock::now() + kStepLimit;
    for (;;) {
        const auto first = recorded(1);
        ASSERT_TRUE(first.has_value()) << service->output();
        if (*first)
            break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no device was recorded";
    }
    ASSERT_FALSE(recorded(kDevices).value_or(true)) << "the flood was over before the signal";

    service->sendSignal(SIGTERM);
    EXPECT_EQ(service->wait(kExitLimit), 0) << service->output();
}

struct FloodRow {
    const char* name;
    const char* kind;
};

void PrintTo(const FloodRow& row, std::ostream* out)
{
    *out << row.name;
}

class MessageFloodTest : public ::testing::TestWithParam<FloodRow> {
protected:
    void SetUp() override
    {
        ASSERT_NE(flood.port(), 0) << flood.output();
        service = startServiceFor(flood.port(), config);
        ASSERT_TRUE(service->waitForOutput("Quorvane Client is running as a service\n", kStepLimit))
            << service->output();
        ASSERT_TRUE(flood.waitFor("FLOOD STARTED", kStepLimit)) << flood.output();
    }

    PrivateRoot root;
    MessageFloodServer flood { GetParam().kind };
    const fs::path config = root.dir / "qvui.ini";
    std::unique_ptr<ChildProcess> service;
};

TEST_P(MessageFloodTest, memoryStaysBoundedTheInterfaceAnswersAndSigtermEndsTheProcess)
{
    const ServiceProbe::Watch watch = ServiceProbe::watchFor(
        root.serviceSocketPath(), service->pid(), MessageFloodServer::kFloodTime, kAnswerLimit);
    std::cout << GetParam().name << ": " << watch.answered << " requests answered, peak resident memory "
              << (watch.peakBytes >> 20) << " MiB\n";
    ASSERT_TRUE(watch.allAnswered) << "request " << watch.answered + 1
                                   << " was not answered within a second\n"
                                   << service->output();
    EXPECT_LT(watch.peakBytes, MessageFloodServer::kClientMemoryBound);
    // The command line's own request goes through too.
    const ClientControl::Reply list = ClientControl::control("LIST");
    EXPECT_EQ(list.status, 0) << list.output;
    // The server's messages are all ones the client takes: it keeps the
    // connection, and the server could write all along.
    EXPECT_FALSE(flood.sessionEnded()) << flood.output();

    service->sendSignal(SIGTERM);
    EXPECT_EQ(service->wait(MessageFloodServer::kTermLimit), 0) << service->output();
}

INSTANTIATE_TEST_SUITE_P(Floods, MessageFloodTest,
    ::testing::Values(FloodRow { "Notices", "notice" }, FloodRow { "DisplayMessages", "display" },
        FloodRow { "ServerPings", "ping" }, FloodRow { "UnaskedBindReplies", "unsolicited" },
        FloodRow { "DeviceReports", "devices" }),
    [](const ::testing::TestParamInfo<FloodRow>& info) { return std::string(info.param.name); });

} // namespace
