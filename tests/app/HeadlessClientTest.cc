// The headless client from start to exit, as a user of a server room runs
// it: the program started in its service form against two stand-in
// servers that offer USB devices, driven from other processes through
// "-t", the way scripts drive it.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "ClientControl.h"
#include "ClientProgram.h"
#include "FakeServerProcess.h"
#include "PrivateRoot.h"
#include "ReadFile.h"
#include "StandInDeviceRecord.h"

namespace fs = std::filesystem;

namespace {

using namespace ClientControl;

constexpr std::uint8_t kAlphaUuid = 0x40;
constexpr std::uint8_t kBetaUuid = 0x50;

FakeServerProcess::Options standIn(const std::string& name, const std::string& serial, std::uint8_t uuid)
{
    return { .hello = { "server_name=" + name, "hostname=" + name, "server_serial=" + serial,
                 "uuid=" + uuidHex(uuid), "skylane_available=0" } };
}

TEST(HeadlessClientTest, servesTwoServersDevicesFromTheFirstListToTheExit)
{
    PrivateRoot root;
    FakeServerProcess alpha(standIn("alpha", "ALPHA-0001", kAlphaUuid));
    FakeServerProcess beta(standIn("beta", "BETA-0002", kBetaUuid));
    ASSERT_NE(alpha.port(), 0);
    ASSERT_NE(beta.port(), 0);
    ASSERT_TRUE(alpha.command("usb-device 5 storage"));
    ASSERT_TRUE(beta.command("usb-device 9 echo"));

    const fs::path config = root.dir / "qvui.ini";
    const fs::path log = root.dir / "client.log";
    std::ofstream(config) << "[General]\nAutoFind=0\n[Settings]\nManualHubs=127.0.0.1:" << alpha.port()
                          << ",127.0.0.1:" << beta.port() << "\n";
    ChildProcess service(withClient({ "-n", "-l", log.string(), "-c", config.string() }));

    ASSERT_TRUE(alpha.waitUntil([&] { return alpha.findFrame(kClientReady).has_value(); }, kStepLimit)
        && beta.waitUntil([&] { return beta.findFrame(kClientReady).has_value(); }, kStepLimit))
        << readFile(log);
    const StandInDevice disk { .address = 5, .product = "Disk", .serial = "SN-5" };
    const StandInDevice echo { .address = 9, .product = "Echo", .interfaceClass = 0xFF };
    ASSERT_TRUE(reportDevice(alpha, disk));
    ASSERT_TRUE(reportDevice(beta, echo));

    Reply list;
    ASSERT_TRUE(askUntil(
        "LIST", list,
        [](const Reply& reply) {
            return reply.output.find("Disk (alpha.5)") != std::string::npos
                && reply.output.find("Echo (beta.9)") != std::string::npos;
        },
        kStepLimit))
        << list.output;
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.output.find("Quorvane Client is running as a service"), std::string::npos) << list.output;

    // The reply comes once the server reports the device in use by us.
    ChildProcess use(withClient({ "-t", "USE,alpha.5" }));
    ASSERT_TRUE(alpha.waitForLine("USB 5 BOUND", kStepLimit)) << alpha.output();
    StandInDevice inUse = disk;
    inUse.state = kDeviceInUse;
    inUse.boundUuidFirst = kAlphaUuid;
    inUse.clientId = "me";
    ASSERT_TRUE(reportDevice(alpha, inUse));
    EXPECT_EQ(use.wait(), 0) << use.output();
    EXPECT_EQ(use.output(), "OK\n");
    EXPECT_TRUE(alpha.waitUntil([&] { return configurationSet(alpha, 5); }, kStepLimit))
        << "the used device was not enumerated\n"
        << readFile(log);
    list = control("LIST");
    EXPECT_NE(list.output.find("Disk (alpha.5) (In-use by you)"), std::string::npos) << list.output;

    ChildProcess stop(withClient({ "-t", "STOP USING,alpha.5" }));
    ASSERT_TRUE(alpha.waitForLine("USB 5 UNBOUND", kStepLimit)) << alpha.output();
    ASSERT_TRUE(reportDevice(alpha, disk));
    EXPECT_EQ(stop.wait(), 0) << stop.output();
    EXPECT_EQ(stop.output(), "OK\n");

    // A plain second start hands over and says how to reach the service
    // (in a message box, which "-r" turns into a file to read).
    const fs::path redirect = root.dir / "second-start.txt";
    ChildProcess second(withClient({ "-r", redirect.string(), "-c", config.string() }));
    EXPECT_EQ(second.wait(), 0) << second.output();
    EXPECT_NE(
        readFile(redirect).find("Quorvane Client is currently running as a service, run:"), std::string::npos)
        << second.output();

    const Reply exit = control("EXIT");
    EXPECT_EQ(exit.status, 0) << exit.output;
    EXPECT_EQ(service.wait(kStepLimit), 0) << readFile(log);
    EXPECT_TRUE(alpha.waitForLine("SESSION 1 CLOSED clean")) << alpha.output();
    EXPECT_TRUE(beta.waitForLine("SESSION 1 CLOSED clean")) << beta.output();
}

} // namespace
