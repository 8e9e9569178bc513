// The stand-in server's emulator dongle used by the built program: its
// serial function becomes a port below the program's root that opens, and
// MIN frames cross it both ways to the dongle's firmware on the server. The
// service form has no KVM controller, so the test speaks on the port itself;
// in the windowed program the controller's dongle object opens it and its
// heartbeat reaches the dongle. A dongle gone wrong that floods the
// program with short frames leaves it as responsive as any other flood.

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "ClientControl.h"
#include "ClientProgram.h"
#include "FakeServerProcess.h"
#include "FloodChecks.h"
#include "PrivateRoot.h"
#include "ReadFile.h"
#include "SerialPortEnd.h"
#include "StandInDeviceRecord.h"

namespace {

namespace fs = std::filesystem;
using namespace ClientControl;

constexpr std::uint32_t kDongleAddress = 5;
constexpr std::uint8_t kRackUuid = 0x40;

// Plain MIN frames as the wire carries them: a heartbeat (id 2, no
// payload) and a state report (id 3) of state 04.
const SerialPortEnd::Bytes kHeartbeatFrame { 0xAA, 0xAA, 0xAA, 0x02, 0x00, 0x73, 0xEF, 0x70, 0x7D, 0x55 };
const SerialPortEnd::Bytes kStateReportFrame { 0xAA, 0xAA, 0xAA, 0x03, 0x01, 0x04, 0xE3, 0x71, 0x92, 0x13,
    0x55 };

class DongleSerialProcessTest : public ::testing::Test {
protected:
    DongleSerialProcessTest()
        : server(FakeServerProcess::Options {
            .hello = { "server_name=rack", "hostname=rack", "server_serial=RACK-0001",
                "uuid=" + uuidHex(kRackUuid), "skylane_available=0" } })
    {
    }

    void SetUp() override
    {
        ASSERT_NE(server.port(), 0);
        ASSERT_TRUE(server.command("usb-device " + std::to_string(kDongleAddress) + " emulator"));
        std::ofstream(config) << "[General]\nAutoFind=0\n[Settings]\nManualHubs=127.0.0.1:" << server.port()
                              << "\n";
    }

    // Offers the dongle once the program reads the server's events, and
    // uses it through the local interface.
    void useDongle(StandInDevice dongle = { .address = kDongleAddress,
                       .product = "KVM Emulator",
                       .idVendor = 0x366B,
                       .idProduct = 0x0001,
                       .serial = "EMU0001",
                       .interfaceClass = 2 })
    {
        ASSERT_TRUE(server.waitUntil([&] { return server.findFrame(kClientReady).has_value(); }, kStepLimit))
            << readFile(log);
        ASSERT_TRUE(reportDevice(server, dongle));
        const std::string name = "rack." + std::to_string(dongle.address);
        Reply list;
        ASSERT_TRUE(askUntil(
            "LIST", list,
            [&](const Reply& reply) {
                return reply.output.find(dongle.product + " (" + name + ")") != std::string::npos;
            },
            kStepLimit))
            << list.output;
        ChildProcess use(withClient({ "-t", "USE," + name }));
        ASSERT_TRUE(server.waitForLine("USB " + std::to_string(dongle.address) + " BOUND", kStepLimit))
            << server.output();
        dongle.state = kDeviceInUse;
        dongle.boundUuidFirst = kRackUuid;
        ASSERT_TRUE(reportDevice(server, dongle));
        EXPECT_EQ(use.wait(), 0) << use.output();
    }

    // The link the system made for the dongle's port below the root.
    [[nodiscard]] std::string portLink() const
    {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(root.dir / "dev", error)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("cu.usbmodem") && entry.is_symlink())
                return entry.path().string();
        }
        return {};
    }

    // Whether the dongle's MIN peer printed an event with all these fields.
    [[nodiscard]] bool minEvent(const std::vector<std::string>& fields, std::uint32_t address = kDongleAddress) const
    {
        std::istringstream lines(server.output());
        const std::string prefix = "USB " + std::to_string(address) + " MIN ";
        for (std::string line; std::getline(lines, line);) {
            if (!line.starts_with(prefix))
                continue;
            bool all = true;
            for (const std::string& field : fields)
                all = all && line.find(field) != std::string::npos;
            if (all)
                return true;
        }
        return false;
    }

    PrivateRoot root;
    FakeServerProcess server;
    const fs::path config = root.dir / "qvui.ini";
    const fs::path log = root.dir / "client.log";
};

TEST_F(DongleSerialProcessTest, theServiceOpensTheDonglesPortAndFramesCrossItBothWays)
{
    ChildProcess service(withClient({ "-n", "-l", log.string(), "-c", config.string() }));
    ASSERT_NO_FATAL_FAILURE(useDongle());

    std::string link;
    ASSERT_TRUE(server.waitUntil([&] { return !(link = portLink()).empty(); }, kStepLimit)) << readFile(log);
    SerialPortEnd port(link);
    ASSERT_TRUE(port.isTerminal()) << link;

    ASSERT_TRUE(port.writeAll(kHeartbeatFrame, kStepLimit));
    EXPECT_TRUE(server.waitUntil(
        [&] { return minEvent({ R"("event":"frame","id":2,"seq":null,"transport":false,"payload":"")" }); },
        kStepLimit))
        << server.output();
    ASSERT_TRUE(server.command("usb-min 5 send 3 04 plain"));
    EXPECT_EQ(port.read(kStateReportFrame.size(), kStepLimit), kStateReportFrame);

    // The service ends: the device goes from the simulated host, and with
    // it the port and its name.
    service.sendSignal(SIGTERM);
    EXPECT_EQ(service.wait(kStepLimit), 0) << service.output();
    EXPECT_TRUE(port.waitForHangUp(kStepLimit));
    EXPECT_FALSE(fs::is_symlink(link)) << link;
}

TEST_F(DongleSerialProcessTest, theWindowedProgramsDongleObjectSendsItsHeartbeatThroughThePort)
{
    // The KVM controller belongs to the main window.
    ChildProcess program({ kClient, "-g", "-l", log.string(), "-c", config.string() });
    ASSERT_NO_FATAL_FAILURE(useDongle());

    // A transport frame, which the dongle's firmware acknowledges.
    EXPECT_TRUE(server.waitUntil(
        [&] {
            return minEvent({ R"("event":"frame","id":2,)", R"("transport":true,"payload":"")" });
        },
        kStepLimit))
        << server.output() << readFile(log);
    EXPECT_TRUE(minEvent({ R"("event":"sent","kind":"ack")" })) << server.output();

    program.sendSignal(SIGTERM);
    EXPECT_EQ(program.wait(kStepLimit), 0) << program.output();
    EXPECT_FALSE(fs::is_symlink(portLink())) << portLink();
}

// A dongle whose firmware sends settings acknowledgements without their
// one byte of payload as fast as the line takes them: each is dropped with
// a line, limited like every line that outside input causes.
TEST_F(DongleSerialProcessTest, aFloodOfShortFramesLeavesFirstLinesAndCountsWhileTheProgramAnswers)
{
    ChildProcess program({ kClient, "-g", "-l", log.string(), "-c", config.string() });
    ASSERT_NO_FATAL_FAILURE(useDongle());
    // The dongle object has opened the port once its heartbeat crosses it.
    ASSERT_TRUE(server.waitUntil(
        [&] { return minEvent({ R"("event":"frame","id":2,)", R"("transport":true)" }); }, kStepLimit))
        << server.output() << readFile(log);

    std::atomic<bool> stop { false };
    std::thread flood([&] {
        // Each step writes its frames in one go; the next follows once the
        // stand-in has written them.
        while (!stop && server.command("usb-min 5 flood 1000 25 -")) { }
    });
    FloodChecks::expectServiceWithstands(root.socketPath(), program, "ShortDongleFrames");
    FloodChecks::expectTermEndsIt(program);
    stop = true;
    flood.join();

    FloodChecks::expectFirstLinesAndCounts(readFile(log), "sent frame 25 with 0 payload bytes, 1 needed; ignored");
}

// An ATX dongle gone wrong, or a server forging its serial data, floods
// the windowed program with its power LED's change reports and state
// updates that keep changing. The dongle object hands the main loop the
// latest of each, at most once each spacing, so the program answers and
// stays within its memory as under any other flood.
TEST_F(DongleSerialProcessTest, aFloodOfLedAndStateFramesLeavesTheProgramAnswering)
{
    constexpr std::uint32_t kAtxAddress = 6;
    ASSERT_TRUE(server.command("usb-device " + std::to_string(kAtxAddress) + " atx"));
    ChildProcess program({ kClient, "-g", "-l", log.string(), "-c", config.string() });
    ASSERT_NO_FATAL_FAILURE(useDongle({ .address = kAtxAddress,
        .product = "ATX Dongle",
        .idVendor = 0x366B,
        .idProduct = 0x0007,
        .serial = "ATX0001",
        .interfaceClass = 2 }));
    ASSERT_TRUE(server.waitUntil(
        [&] { return minEvent({ R"("event":"frame","id":2,)", R"("transport":true)" }, kAtxAddress); }, kStepLimit))
        << server.output() << readFile(log);

    std::atomic<bool> stop { false };
    std::thread flood([&] {
        const std::string step = "usb-min " + std::to_string(kAtxAddress) + " flood 1000 ";
        // Change values 2 and 3 of the power LED, states 0x1C and 0x0C.
        for (bool odd = false; !stop; odd = !odd) {
            if (!server.command(step + (odd ? "31 7b" : "31 5b")) || !server.command(step + (odd ? "9 0c" : "9 1c")))
                break;
        }
    });
    FloodChecks::expectServiceWithstands(root.socketPath(), program, "AtxLedAndStateFrames");
    FloodChecks::expectTermEndsIt(program);
    stop = true;
    flood.join();
}

} // namespace
