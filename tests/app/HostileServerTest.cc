// The built program in its service form against a hostile server that
// reports a hundred thousand devices at once (peer/device_flood_server.py).
// However many reports are on their way, the local interface answers within
// a second and SIGTERM ends the process within a second.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib> // for std::getenv
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "ClientProgram.h"
#include "PrivateRoot.h"
#include "ScopedFd.h"
#include "ScopedEnvironmentVariable.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

constexpr int kDevices = 100000;
// What the client is given for each answer, and for its exit.
constexpr auto kAnswerLimit = 1s;
constexpr auto kExitLimit = 1s;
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

// One request over the local interface's socket, answered by the server's
// closing of the connection; nothing when the answer has not come within
// limit (or the socket is not there).
std::optional<std::string> askWithin(const std::string& socketPath, const std::string& request,
    std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const ScopedFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (socket.get() < 0 || connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return std::nullopt;
    const std::string framed = request + '\x04';
    if (send(socket.get(), framed.data(), framed.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(framed.size()))
        return std::nullopt;
    std::string reply;
    for (;;) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd ready { socket.get(), POLLIN, 0 };
        if (poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            continue; // the deadline decides on the next turn
        char buffer[4096];
        const ssize_t got = recv(socket.get(), buffer, sizeof buffer, 0);
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return reply;
        reply.append(buffer, static_cast<std::size_t>(got));
    }
}

// The service, connected to the flood server only, logging to its standard
// error, with its local interface in the private root.
class HostileServerTest : public ::testing::Test {
protected:
    // Under AddressSanitizer every free goes through its quarantine, whose
    // recycling costs a hundred times the free itself: freeing the hundred
    // thousand records of a closed connection then takes seconds, which is
    // the sanitizer's time, not the program's. The child runs without the
    // quarantine (and an unsanitized build ignores the variable).
    static std::string withoutQuarantine()
    {
        const char* options = std::getenv("ASAN_OPTIONS");
        std::string all = options ? options : "";
        if (!all.empty())
            all += ':';
        return all + "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
    }

    void SetUp() override
    {
        ASSERT_NE(flood.port(), 0) << flood.output();
        std::ofstream(config) << "[General]\nAutoFind=0\n[Settings]\nManualHubs=127.0.0.1:" << flood.port()
                              << "\n";
        service = std::make_unique<ChildProcess>(
            std::vector<std::string> { kClient, "-n", "-l", "/dev/stderr", "-c", config.string() });
        ASSERT_TRUE(service->waitForOutput("Quorvane Client is running as a service\n", kStepLimit))
            << service->output();
        ASSERT_TRUE(flood.waitFor("FLOOD SENDING " + std::to_string(kDevices), kStepLimit)) << flood.output();
    }

    // Whether the device of that address has been recorded; nothing when
    // the answer did not come in time.
    std::optional<bool> recorded(int address)
    {
        const auto reply = askWithin(root.serviceSocketPath(), "DEVICE INFO,flood." + std::to_string(address), kAnswerLimit);
        if (!reply)
            return std::nullopt;
        return reply->find("ADDRESS: flood." + std::to_string(address) + "\n") != std::string::npos;
    }

    const ScopedEnvironmentVariable asan { "ASAN_OPTIONS", withoutQuarantine() };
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

TEST_F(HostileServerTest, sigtermEndsTheProcessWithinASecondWhileDeviceReportsWait)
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

} // namespace
