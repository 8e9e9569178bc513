// The windowed front end of a running service, as a user meets it: the
// client runs as a service against a stand-in server, and the program is
// started again without arguments on the test's display.

#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "ClientControl.h"
#include "ClientProgram.h"
#include "DisplayWindows.h"
#include "FakeServerProcess.h"
#include "PrivateRoot.h"
#include "ReadFile.h"
#include "StandInDeviceRecord.h"

namespace fs = std::filesystem;

namespace {

using namespace ClientControl;

constexpr std::uint8_t kAlphaServerUuid = 0x40;

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// One service for the whole story: starting it and its server is the
// costly part.
TEST(ServiceFrontEndTest, showsTheServicesWindowWritesItsSettingsAndLeavesItsDevicesInUse)
{
    PrivateRoot root;
    DisplayWindows windows;
    FakeServerProcess alpha({ .hello = { "server_name=alpha", "hostname=alpha", "server_serial=ALPHA-0001",
                                  "uuid=" + uuidHex(kAlphaServerUuid), "skylane_available=0" } });
    ASSERT_NE(alpha.port(), 0);
    ASSERT_TRUE(alpha.command("usb-device 5 storage"));

    const fs::path config = root.dir / "qvui.ini";
    const fs::path log = root.dir / "service.log";
    std::ofstream(config) << "[General]\nAutoFind=0\n[Settings]\nManualHubs=127.0.0.1:" << alpha.port() << "\n";
    ChildProcess service({ kClient, "-n", "-l", log.string(), "-c", config.string() });
    ASSERT_TRUE(alpha.waitUntil([&] { return alpha.findFrame(kClientReady).has_value(); }, kStepLimit))
        << readFile(log);
    const StandInDevice disk { .address = 5, .product = "Disk", .serial = "SN-5" };
    ASSERT_TRUE(reportDevice(alpha, disk));
    Reply list;
    ASSERT_TRUE(askUntil(
        "LIST", list, [](const Reply& reply) { return contains(reply.output, "Disk (alpha.5)"); },
        kStepLimit))
        << list.output;

    ChildProcess use({ kClient, "-t", "USE,alpha.5" });
    ASSERT_TRUE(alpha.waitForLine("USB 5 BOUND", kStepLimit)) << alpha.output();
    StandInDevice inUse = disk;
    inUse.state = kDeviceInUse;
    inUse.boundUuidFirst = kAlphaServerUuid;
    inUse.clientId = "me";
    ASSERT_TRUE(reportDevice(alpha, inUse));
    ASSERT_EQ(use.wait(), 0) << use.output();

    // The program without arguments finds the service and shows its window.
    ChildProcess frontEnd({ kClient });
    ASSERT_TRUE(windows.waitUntilViewable("Quorvane Client", true, kStepLimit)) << frontEnd.output();
    // Its window keeps its size in the service's configuration.
    Reply width;
    EXPECT_TRUE(askUntil(
        "CONFIG_READ_STRING,/General/MainFrameWidth,none", width,
        [](const Reply& reply) { return reply.status == 0 && !contains(reply.output, "none"); }, kStepLimit))
        << width.output;

    // Quitting the front end leaves the service and its devices alone.
    frontEnd.sendSignal(SIGTERM);
    EXPECT_EQ(frontEnd.wait(kStepLimit), 0) << frontEnd.output();
    EXPECT_TRUE(windows.waitUntilViewable("Quorvane Client", false, kStepLimit));
    list = control("LIST");
    EXPECT_TRUE(contains(list.output, "Disk (alpha.5) (In-use by you)")) << list.output;
    EXPECT_EQ(alpha.output().find("USB 5 UNBOUND"), std::string::npos) << alpha.output();

    const Reply exit = control("EXIT");
    EXPECT_EQ(exit.status, 0) << exit.output;
    EXPECT_EQ(service.wait(kStepLimit), 0) << readFile(log);
    // The front end's write reached the service's file.
    EXPECT_TRUE(contains(readFile(config), "MainFrameWidth=" + width.output.substr(0, width.output.find('\n'))))
        << readFile(config);
}

} // namespace
