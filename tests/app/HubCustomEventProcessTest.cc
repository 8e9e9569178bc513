// The windowed program with its hub manager, driven by custom-event
// commands through its real local interface: the hub words reach the
// maker's hub on the stand-in server, in any case but with nothing around
// them, and never another device; and only when an administrator sends
// them.

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "ClientControl.h"
#include "ClientProgram.h"
#include "FakeServerProcess.h"
#include "IPCTestPeers.h"
#include "PrivateRoot.h"
#include "ReadFile.h"
#include "SecondUser.h"
#include "StandInDeviceRecord.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kHubAddress = 30;
constexpr std::uint32_t kOtherAddress = 31;
// The message by which the client says it reads the server's events.
constexpr int kClientReadyType = 9;

// The server's messages for hub requests (asynchronous control
// transfers) and for a device's custom command.
constexpr int kHubRequestType = 59;
constexpr int kCustomCommandType = 47;

// The hub requests the server took, as their payloads in hex.
std::vector<std::string> hubRequests(const FakeServerProcess& server)
{
    std::vector<std::string> requests;
    std::istringstream lines(server.output());
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("FRAME type=" + std::to_string(kHubRequestType) + " ", 0) != 0)
            continue;
        const std::size_t at = line.find(" payload=");
        requests.push_back(line.substr(at + 9, line.find(' ', at + 9) - at - 9));
    }
    return requests;
}

// The custom command texts the server took, without their ending NUL.
std::vector<std::string> customCommands(const FakeServerProcess& server)
{
    std::vector<std::string> texts;
    for (const FakeServerProcess::Frame& frame : server.frames()) {
        if (frame.type != kCustomCommandType)
            continue;
        std::string text(frame.payload.begin(), frame.payload.end());
        texts.push_back(text.substr(0, text.find('\0')));
    }
    return texts;
}

// The windowed program (the hub manager belongs to its main window),
// connected to a stand-in server that offers the maker's hub and another
// device of the maker.
class HubCustomEventProcessTest : public ::testing::Test {
protected:
    void startProgram()
    {
        ASSERT_NE(server.port(), 0);
        std::ofstream(config) << "[General]\nAutoFind=0\n[Settings]\nManualHubs=127.0.0.1:" << server.port()
                              << "\n";
        program = std::make_unique<ChildProcess>(
            std::vector<std::string> { kClient, "-g", "-l", log.string(), "-c", config.string() });

        // The client reads the server's events once it has said so.
        ASSERT_TRUE(
            server.waitUntil([&] { return server.findFrame(kClientReadyType).has_value(); }, kStepLimit))
            << readFile(log);
        ClientControl::Reply reply;
        ASSERT_TRUE(ClientControl::reportDevice(server,
            { .address = kHubAddress,
                .product = "KVM Hub",
                .idVendor = 0x366B,
                .idProduct = 0x0005,
                .interfaceClass = 0xFF }));
        ASSERT_TRUE(ClientControl::reportDevice(server,
            { .address = kOtherAddress,
                .product = "Other Device",
                .idVendor = 0x366B,
                .idProduct = 0x0006,
                .interfaceClass = 0xFF }));
        ASSERT_TRUE(ClientControl::askUntil(
            "LIST", reply,
            [](const ClientControl::Reply& r) {
                return r.output.find("KVM Hub") != std::string::npos
                    && r.output.find("Other Device") != std::string::npos;
            },
            kStepLimit))
            << reply.output;
    }

    void endProgram()
    {
        program->sendSignal(SIGTERM);
        EXPECT_EQ(program->wait(kStepLimit), 0) << program->output();
    }

    PrivateRoot root;
    FakeServerProcess server { FakeServerProcess::Options {
        .hello = { "server_name=rack", "hostname=rack", "server_serial=RACK-0001",
            "uuid=404142434445464748494a4b4c4d4e4f" } } };
    const fs::path config = root.dir / "qvui.ini";
    const fs::path log = root.dir / "client.log";
    std::unique_ptr<ChildProcess> program;
    const std::string hub = "rack." + std::to_string(kHubAddress);
    const std::string other = "rack." + std::to_string(kOtherAddress);
};

TEST_F(HubCustomEventProcessTest, theHubWordsReachOnlyTheMakersHubWhateverTheirCase)
{
    ASSERT_NO_FATAL_FAILURE(startProgram());
    // (A blank after the word cannot come this way: the local interface
    // trims its requests.)
    for (const std::string& command : { "CUSTOM EVENT," + hub + ",flexible",
             "CUSTOM EVENT," + other + ",flex", "CUSTOM EVENT," + other + ",REBOOT_HUB",
             "CUSTOM EVENT," + hub + ",FLEX", "CUSTOM EVENT," + hub + ",Reboot_Hub" }) {
        SCOPED_TRACE(command);
        const ClientControl::Reply sent = ClientControl::control(command);
        EXPECT_EQ(sent.status, 0) << sent.output;
    }
    ASSERT_TRUE(server.waitUntil([&] { return hubRequests(server).size() >= 2; }, kStepLimit))
        << server.output();
    // Only the capitals and the mixed case, to the hub: attach, then reset.
    EXPECT_EQ(
        hubRequests(server), (std::vector<std::string> { "40026285000002000104", "40020000000002000102" }));
    const std::string written = readFile(log);
    EXPECT_NE(written.find("Device 31 on connection"), std::string::npos) << written;
    endProgram();
}

// A hub word acts on the server's hardware, beyond this client: a local
// user who is no administrator is refused it, and nothing of it leaves
// the client, while any other event text for a device stays open to that
// user. The client's own user, an administrator, reaches the hub.
TEST_F(HubCustomEventProcessTest, onlyAnAdministratorsHubWordReachesTheHub)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a local user who is no administrator needs root to create one";
    SecondUser stranger;
    ASSERT_TRUE(stranger.created());
    // As the system's shared temporary folder is: others reach the socket.
    fs::permissions(root.dir.path(), fs::perms(0755));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    const auto asStranger = [&](const std::string& request) {
        ChildProcess client(stranger.runAs(pythonClientCommand(root.socketPath(), request)));
        EXPECT_EQ(client.wait(kStepLimit), 0) << client.output();
        return pythonClientReply(client.output());
    };

    const std::string refused = asStranger("CUSTOM EVENT," + hub + ",REBOOT_HUB");
    EXPECT_EQ(refused.rfind("ERROR: \"CUSTOM EVENT\" is not permitted", 0), 0u) << refused;
    // Another text, even one that begins with a hub word, is open. The
    // client hands it to the server as the device's custom command; once
    // it has arrived, the refused request, sent first and served in order,
    // would have arrived before it.
    EXPECT_EQ(asStranger("CUSTOM EVENT," + other + ",reboot_hub later"), "OK");
    ASSERT_TRUE(server.waitUntil([&] { return !customCommands(server).empty(); }, kStepLimit))
        << server.output();
    EXPECT_EQ(customCommands(server), std::vector<std::string> { "reboot_hub later" });
    EXPECT_TRUE(hubRequests(server).empty()) << server.output();

    const ClientControl::Reply sent = ClientControl::control("CUSTOM EVENT," + hub + ",REBOOT_HUB");
    EXPECT_EQ(sent.status, 0) << sent.output;
    ASSERT_TRUE(server.waitUntil([&] { return hubRequests(server).size() == 1; }, kStepLimit))
        << server.output();
    // The hub's reset, to the hub.
    EXPECT_EQ(hubRequests(server), std::vector<std::string> { "40020000000002000102" });
    const auto reset = server.findFrame(kHubRequestType);
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->deviceAddress, kHubAddress);
    endProgram();
}

} // namespace
