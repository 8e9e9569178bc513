// The windowed program with its hub manager, driven by "-t" custom-event
// commands through its real local interface: the hub words reach the
// maker's hub on the stand-in server, in any case but with nothing around
// them, and never another device.

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "ClientControl.h"
#include "ClientProgram.h"
#include "FakeServerProcess.h"
#include "PrivateRoot.h"
#include "ReadFile.h"
#include "StandInDeviceRecord.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kHubAddress = 30;
constexpr std::uint32_t kOtherAddress = 31;
// The message by which the client says it reads the server's events.
constexpr int kClientReadyType = 9;

// The hub requests the server took (asynchronous control transfers), as
// their payloads in hex.
std::vector<std::string> hubRequests(const FakeServerProcess& server)
{
    std::vector<std::string> requests;
    std::istringstream lines(server.output());
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("FRAME type=59 ", 0) != 0)
            continue;
        const std::size_t at = line.find(" payload=");
        requests.push_back(line.substr(at + 9, line.find(' ', at + 9) - at - 9));
    }
    return requests;
}

TEST(HubCustomEventProcessTest, theHubWordsReachOnlyTheMakersHubWhateverTheirCase)
{
    PrivateRoot root;
    FakeServerProcess server(FakeServerProcess::Options {
        .hello = { "server_name=rack", "hostname=rack", "server_serial=RACK-0001",
            "uuid=404142434445464748494a4b4c4d4e4f" } });
    ASSERT_NE(server.port(), 0);
    const fs::path config = root.dir / "qvui.ini";
    const fs::path log = root.dir / "client.log";
    std::ofstream(config) << "[General]\nAutoFind=0\n[Settings]\nManualHubs=127.0.0.1:" << server.port()
                          << "\n";
    // The windowed program: the hub manager belongs to its main window.
    ChildProcess program({ kClient, "-g", "-l", log.string(), "-c", config.string() });

    // The client reads the server's events once it has said so.
    ASSERT_TRUE(server.waitUntil([&] { return server.findFrame(kClientReadyType).has_value(); }, kStepLimit))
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

    const std::string hub = "rack." + std::to_string(kHubAddress);
    const std::string other = "rack." + std::to_string(kOtherAddress);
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
    program.sendSignal(SIGTERM);
    EXPECT_EQ(program.wait(kStepLimit), 0) << program.output();
}

} // namespace
