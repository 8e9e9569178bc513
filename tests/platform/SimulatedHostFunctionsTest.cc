// The system devices the simulated host builds on configured devices of the
// controllers (virtual ports, disks, serial ports, capture devices), and
// how the operating-system watchers report them.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio> // for std::snprintf
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bus.h"
#include "BusBindings.h"
#include "CaptureDeviceCenter.h"
#include "DeviceFunctions.h"
#include "DiskUtility.h"
#include "IOUSBHostControllerInterface.h"
#include "OSDeviceAddedPayload.h"
#include "OSXOSEventHelper.h"
#include "PlatformRoot.h"
#include "ScopedEnvironmentVariable.h"
#include "ScriptedControllerDriver.h"
#include "SerialPortEnd.h"
#include "SerialRegistry.h"
#include "SimulatedHostController.h"
#include "SimulatedUsbHost.h"
#include "TempDir.h"
#include "VirtualPortRegistry.h"
#include "WxLoopTest.h"

namespace {

using namespace std::chrono_literals;
using Function = ScriptedControllerDriver::Function;

constexpr std::uint8_t kPort = 3;
// How long to watch for something that must not happen.
constexpr auto kQuietSpell = 300ms;

// Always eight lower-case digits with leading zeros, so 0x3000 gives "00003000". Tests cut digits
// out by position and build device ids from it, which needs the fixed width.
std::string hex8(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
    return text;
}

// The virtual ports registered for the controller with that location id,
// as (location id, port number).
std::vector<std::pair<std::uint64_t, std::uint8_t>> portsOf(std::uint32_t controllerLocation)
{
    std::vector<std::pair<std::uint64_t, std::uint8_t>> ports;
    for (const auto& port : VirtualPortRegistry::instance().virtualPorts()) {
        // The high 16 bits name the controller and the low 16 are left for the port, so masking
        // 0x14203000 gives 0x14200000. Entries without a port number are left out, as front()
        // needs at least one byte.
        if ((port.locationId & 0xFFFF0000u) == controllerLocation && port.port && !port.port->empty())
            ports.emplace_back(port.locationId, port.port->front());
    }
    return ports;
}

// The ids alone, in the order the center lists its devices, so a test can search for one.
std::vector<std::string> captureDeviceIds()
{
    std::vector<std::string> ids;
    for (const auto& device : CaptureDeviceCenter::instance().connectedDevices())
        ids.push_back(device.uniqueID);
    return ids;
}

// One watcher report as it reached the main thread.
struct Seen {
    // These defaults are also what a report without a usable payload leaves behind, so such a
    // report fails a comparison instead of going unnoticed.
    int id = 0;
    std::string name;
    unsigned port = 0;
    std::uint32_t controllerLocation = 0;

    // Compares all four fields, so a right name with a wrong port or controller is a mismatch.
    bool operator==(const Seen&) const = default;
};

// GoogleTest finds this by argument lookup and uses it in failure messages, where the struct would
// otherwise appear as raw bytes.
void PrintTo(const Seen& seen, std::ostream* out)
{
    // An id without a name gives null, which must not reach the stream as a string.
    const char* name = busEventIdName(seen.id);
    *out << (name ? name : "?") << " \"" << seen.name << "\" port " << seen.port << " controller 0x"
         << hex8(seen.controllerLocation);
}

// Collects the serial and video reports from the bus in the order they arrive. Tests pump the
// event loop until seen has the size they expect, then compare its entries.
class WatcherReports {
public:
    WatcherReports()
    {
        for (BusEventId id : { BUS_OS_SERIAL_DEVICE_ADDED, BUS_OS_VIDEO_DEVICE_ADDED })
            bindings_.bind(id, &WatcherReports::handle, this);
    }

    std::vector<Seen> seen;

private:
    void handle(wxThreadEvent& event)
    {
        Seen entry;
        entry.id = event.GetId();
        // The entry is stored even when this yields no payload, so the number of entries matches
        // the number of events.
        if (const auto added = Bus::payload<OSDeviceAddedPayload>(event)) {
            entry.name = added->name.utf8_string();
            entry.port = added->port;
            entry.controllerLocation = added->controllerLocation;
        }
        seen.push_back(entry);
        // Lets wxWidgets go on to other handlers of the same event; without it this one would
        // swallow the report.
        event.Skip();
    }

    BusBindings bindings_;
};

// Gives each test two controllers and a record of the watcher reports. The registries and the
// simulated host are shared by the whole process, so SetUp() clears what an earlier test left, and
// TearDown() checks that no rule of the controller interface was broken.
class SimulatedHostFunctionsTest : public WxLoopTest {
protected:
    void SetUp() override
    {
        WxLoopTest::SetUp();
        SerialRegistry::instance().reset();
        DiskUtility::clearHistory();
        SimulatedUsbHost::instance().clearViolations();
    }

    void TearDown() override
    {
        // The watchers stop before the controllers go, so the tear-down below isn't watched.
        OSXOSEventHelper::stopSerialWatcher();
        OSXOSEventHelper::stopOSXVideoListener();
        driver.destroy();
        other.destroy();
        // Checked after both controllers are destroyed, so a violation during their tear-down
        // counts too.
        EXPECT_EQ(SimulatedUsbHost::instance().violations(), std::vector<std::string> {});
        WxLoopTest::TearDown();
    }

    static std::uint32_t locationOf(ScriptedControllerDriver& which)
    {
        return which.controller().locationId();
    }

    // A powered controller with the device on the port configured.
    void plug(ScriptedControllerDriver& which, std::uint8_t port, Function function, std::string product = {})
    {
        if (!which.create()) {
            // FAIL and ASSERT leave only this function, so callers wrap it in
            // ASSERT_NO_FATAL_FAILURE to stop the test as well.
            FAIL() << "no controller";
        }
        ASSERT_TRUE(which.controller().host().waitForPowerOn());
        // Has to precede connect(), since the host reads the descriptors once the port is
        // connected.
        which.setDevice(port, function, std::move(product));
        which.connect(port);
        // Waits until the host reports the device, so the caller can look for its disk or port
        // straight away.
        ASSERT_TRUE(which.controller().host().waitForDevice(port).has_value());
    }

    void unplug(ScriptedControllerDriver& which, std::uint8_t port)
    {
        which.disconnect(port);
        // Waits for the host to let go of the device, so checks that follow don't race with its
        // removal.
        ASSERT_TRUE(which.controller().host().waitForNoDevice(port));
    }

    void startSerialWatcher()
    {
        OSXOSEventHelper::startSerialWatcher();
        // Waits until the watcher has registered, so a device plugged in afterwards is sure to
        // meet a running watcher.
        ASSERT_TRUE(pumpUntil([&] { return SerialRegistry::instance().firstMatchRegistrations() == 1; }));
    }

    ScriptedControllerDriver driver;
    // A second controller, for checks that a device is found under its own location and not under
    // another one with the same port number.
    ScriptedControllerDriver other;
    WatcherReports reports;
};

// --- what a configuration declares

TEST(DeviceFunctionsTest, readsTheFunctionsOfAConfigurationsInterfaces)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> configuration;
        DeviceFunctions expected;
    };
    // One configuration and one interface descriptor without endpoints, 9 + 9 = 18 bytes, for
    // cases where class and subclass alone decide.
    const auto interface = [](std::uint8_t interfaceClass, std::uint8_t subclass) {
        return std::vector<std::uint8_t> { 9, 2, 18, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 0, interfaceClass, subclass,
            0, 0 };
    };
    // A configuration of one interface descriptor (its seven fields after
    // length and type) and the endpoint descriptors behind it.
    const auto dataInterface = [](std::vector<std::uint8_t> fields, std::vector<std::uint8_t> endpoints) {
        std::vector<std::uint8_t> block { 9, 2, 0, 0, 1, 1, 0, 0x80, 50, 9, 4 };
        block.insert(block.end(), fields.begin(), fields.end());
        block.insert(block.end(), endpoints.begin(), endpoints.end());
        // The total length is filled in at the end because it depends on the endpoints: 11 bytes
        // so far, 7 fields and two 7-byte endpoints give 32.
        block[2] = static_cast<std::uint8_t>(block.size());
        return block;
    };
    // Data endpoints are expected only if a bulk pair, in and out, stands in the data interface's
    // setting 0; the other modem rows still count as serial but have no endpoints. In the last row
    // a disk interface follows the zero-length descriptor, so it would be found if the walk went
    // on.
    const Case cases[] = {
        { .name = "vendor-specific", .configuration = ScriptedControllerDriver::configurationOf(Function::Plain),
            .expected = {} },
        { .name = "disk", .configuration = ScriptedControllerDriver::configurationOf(Function::Storage),
            .expected = { .massStorage = true } },
        { .name = "modem", .configuration = ScriptedControllerDriver::configurationOf(Function::Serial),
            .expected = { .serial = true,
                .serialDataIn = ScriptedControllerDriver::kBulkIn,
                .serialDataOut = ScriptedControllerDriver::kBulkOut } },
        { .name = "camera", .configuration = ScriptedControllerDriver::configurationOf(Function::Video),
            .expected = { .video = true } },
        { .name = "modem control alone", .configuration = interface(0x02, 0x02), .expected = { .serial = true } },
        { .name = "modem data alone", .configuration = interface(0x0A, 0x00), .expected = { .serial = true } },
        { .name = "modem data that only comes in",
            .configuration = dataInterface({ 0, 0, 1, 0x0A, 0x00, 0x00, 0 }, { 7, 5, 0x81, 2, 64, 0, 0 }),
            .expected = { .serial = true } },
        { .name = "modem data endpoints only in a later alternate setting",
            .configuration = dataInterface({ 0, 1, 2, 0x0A, 0x00, 0x00, 0 },
                { 7, 5, 0x81, 2, 64, 0, 0, 7, 5, 0x02, 2, 64, 0, 0 }),
            .expected = { .serial = true } },
        { .name = "interrupt endpoints of a data interface carry no data",
            .configuration = dataInterface({ 0, 0, 2, 0x0A, 0x00, 0x00, 0 },
                { 7, 5, 0x81, 3, 64, 0, 1, 7, 5, 0x02, 3, 64, 0, 1 }),
            .expected = { .serial = true } },
        { .name = "communications but not a modem", .configuration = interface(0x02, 0x06), .expected = {} },
        { .name = "interface cut off by the block's end",
            .configuration = std::vector<std::uint8_t> { 9, 2, 14, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 0 },
            .expected = {} },
        { .name = "zero-length descriptor ends the walk",
            .configuration = std::vector<std::uint8_t> { 9, 2, 20, 0, 1, 1, 0, 0x80, 50, 0, 4, 9, 4, 0, 0, 0, 8,
                0, 0, 0 },
            .expected = {} },
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(DeviceFunctions::of(row.configuration), row.expected);
    }
}

// --- virtual ports

TEST_F(SimulatedHostFunctionsTest, aControllersPortsAreRegisteredWhileItRuns)
{
    ASSERT_TRUE(driver.create());
    const std::uint32_t location = locationOf(driver);
    std::vector<std::pair<std::uint64_t, std::uint8_t>> expected;
    // A port's location is the controller's with the port number in bits 12 to 15: port 3 adds
    // 0x3000 and port 15 adds 0xF000, which just fits below the controller's half.
    for (std::uint8_t port = 1; port <= 15; ++port)
        expected.emplace_back(location | (port << 12), port);
    EXPECT_EQ(portsOf(location), expected);
    EXPECT_EQ(driver.controller().host().portLocationId(kPort), location | 0x3000u);

    driver.destroy();
    // The location was saved beforehand, so the lookup doesn't need the destroyed controller.
    EXPECT_TRUE(portsOf(location).empty());
}

// --- disks

TEST_F(SimulatedHostFunctionsTest, aDiskIsListedOnlyForItsPortAndController)
{
    ASSERT_NO_FATAL_FAILURE(plug(driver, kPort, Function::Storage));
    // A plain device on the same port number of another controller, so a lookup that ignored the
    // controller would wrongly find the disk there too.
    ASSERT_NO_FATAL_FAILURE(plug(other, kPort, Function::Plain));
    const std::uint32_t location = locationOf(driver);

    const auto disks = DiskUtility::disksOfDevice(location, kPort);
    ASSERT_EQ(disks.size(), 1u);
    EXPECT_TRUE(disks.front().starts_with("disk"));
    // The number follows the four letters of "disk" and has to be 2 or higher.
    EXPECT_GE(std::stoi(disks.front().substr(4)), 2);
    EXPECT_TRUE(DiskUtility::disksOfDevice(location, kPort + 1).empty());
    EXPECT_TRUE(DiskUtility::disksOfDevice(locationOf(other), kPort).empty());
    EXPECT_TRUE(DiskUtility::history().empty()) << "mounting runs no utility";
}

TEST_F(SimulatedHostFunctionsTest, anUnmountRunsTheUtilityAndSucceedsOnlyWhileTheDiskIsMounted)
{
    ASSERT_NO_FATAL_FAILURE(plug(driver, kPort, Function::Storage));
    const auto disks = DiskUtility::disksOfDevice(locationOf(driver), kPort);
    ASSERT_EQ(disks.size(), 1u);
    // The expected command line, one element per argument; the utility gets the device path
    // although the caller passes the bare disk name.
    const std::vector<std::string> run { "diskutil", "unmountDisk", "/dev/" + disks.front() };

    EXPECT_EQ(DiskUtility::unmountDisk(disks.front()), 0);
    EXPECT_TRUE(DiskUtility::disksOfDevice(locationOf(driver), kPort).empty());
    // The disk is no longer mounted, so this fails, but the utility still runs. That is why the
    // history below holds the same command twice.
    EXPECT_NE(DiskUtility::unmountDisk(disks.front()), 0);
    EXPECT_EQ(DiskUtility::history(), (std::vector<std::vector<std::string>> { run, run }));

    DiskUtility::clearHistory();
    EXPECT_TRUE(DiskUtility::history().empty());
}

TEST_F(SimulatedHostFunctionsTest, aNameThatIsNotOneDiskIsRefusedWithoutARun)
{
    ASSERT_NO_FATAL_FAILURE(plug(driver, kPort, Function::Storage));
    const auto disks = DiskUtility::disksOfDevice(locationOf(driver), kPort);
    ASSERT_EQ(disks.size(), 1u);
    struct Case {
        const char* name;
        std::string bsdName;
    };
    // Most rows contain the name of a disk that really is mounted, so they would do harm if the
    // name were shortened to its last part instead of refused.
    const Case cases[] = {
        { .name = "empty", .bsdName = "" },
        { .name = "a path", .bsdName = "/dev/" + disks.front() },
        { .name = "a slash inside", .bsdName = "x/" + disks.front() },
        { .name = "up a directory", .bsdName = "../" + disks.front() },
        { .name = "two dots alone", .bsdName = ".." },
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_NE(DiskUtility::unmountDisk(row.bsdName), 0);
    }
    // An empty history shows that the names were turned down before the utility was run, not by
    // the utility.
    EXPECT_TRUE(DiskUtility::history().empty());
    // The disk is still listed, so none of the refused names unmounted it.
    EXPECT_EQ(DiskUtility::disksOfDevice(locationOf(driver), kPort), disks);
}

// --- tear-down

TEST_F(SimulatedHostFunctionsTest, aDevicesSystemDevicesGoWithIt)
{
    struct Case {
        const char* name;
        Function function;
        bool byDestroy; // the controller goes rather than the device
    };
    // Each of the three functions goes once by disconnecting the device and once by destroying its
    // controller, as the two take different ways to the same result.
    const Case cases[] = {
        { .name = "disk, disconnected", .function = Function::Storage, .byDestroy = false },
        { .name = "modem, disconnected", .function = Function::Serial, .byDestroy = false },
        { .name = "camera, disconnected", .function = Function::Video, .byDestroy = false },
        { .name = "disk, controller destroyed", .function = Function::Storage, .byDestroy = true },
        { .name = "modem, controller destroyed", .function = Function::Serial, .byDestroy = true },
        { .name = "camera, controller destroyed", .function = Function::Video, .byDestroy = true },
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // A driver of its own for each row, because plug() creates a controller and half of the
        // rows destroy theirs.
        ScriptedControllerDriver scripted;
        ASSERT_NO_FATAL_FAILURE(plug(scripted, kPort, row.function, "Camera"));
        const std::uint32_t location = locationOf(scripted);
        // The id is the port's location followed by vendor 1234 and product 5678 from the scripted
        // device descriptor. A controller at 0x14200000 would give "0x1420300012345678".
        const std::string cameraId = "0x" + hex8(location | 0x3000u) + "12345678";
        // Three flags in the order disk, serial port, camera. Disk and camera are looked up for
        // this very device, while the serial flag counts any callout device, so it needs the
        // registry reset in SetUp().
        const auto present = [&] {
            return std::vector<bool> { !DiskUtility::disksOfDevice(location, kPort).empty(),
                !SerialRegistry::instance().calloutDevices().empty(),
                std::ranges::count(captureDeviceIds(), cameraId) > 0 };
        };
        const std::vector<bool> expected { row.function == Function::Storage, row.function == Function::Serial,
            row.function == Function::Video };
        // Compares all three flags, so a disk that also showed up as a camera would fail here.
        EXPECT_EQ(present(), expected);

        if (row.byDestroy)
            scripted.destroy();
        else
            ASSERT_NO_FATAL_FAILURE(unplug(scripted, kPort));
        EXPECT_EQ(present(), (std::vector<bool> { false, false, false }));
        EXPECT_TRUE(DiskUtility::history().empty()) << "a disk that goes with its device is not unmounted";
    }
}

// --- what the watchers report

TEST_F(SimulatedHostFunctionsTest, aModemIsReportedWithItsPortAndControllerAndAnOutsidePortWithNeither)
{
    // Below a private root the port takes the system's name there, as a
    // link to its terminal.
    const TempDir root;
    // Declared after the folder, so the variable gets its former value back before the folder is
    // removed. The device has to be plugged in and out while it is set.
    const ScopedEnvironmentVariable rootVariable(PlatformRoot::kEnvironmentVariable, root.path().string());
    ASSERT_NO_FATAL_FAILURE(startSerialWatcher());
    ASSERT_NO_FATAL_FAILURE(plug(driver, kPort, Function::Serial));
    const std::uint32_t location = locationOf(driver);
    ASSERT_TRUE(pumpUntil([&] { return reports.seen.size() == 1; }));
    // The port's location without its trailing zeros: controller, then port.
    std::string digits = hex8(location).substr(0, 4);
    digits += "3";
    const std::string path = (root / ("dev/cu.usbmodem" + digits + "1")).string();
    EXPECT_EQ(reports.seen.front(),
        (Seen { .id = BUS_OS_SERIAL_DEVICE_ADDED, .name = path, .port = kPort, .controllerLocation = location }));
    // Opens the reported path itself, which shows that the name leads to a usable terminal and
    // isn't just text.
    EXPECT_TRUE(SerialPortEnd(path).isTerminal()) << path;

    // Attached directly with location 0, so it belongs to no controller, and the report below has
    // to carry 0 for both port and controller.
    SerialRegistry::instance().attachSerialPort("/dev/cu.Bluetooth-Incoming-Port", 0);
    ASSERT_TRUE(pumpUntil([&] { return reports.seen.size() == 2; }));
    EXPECT_EQ(reports.seen.back(),
        (Seen { .id = BUS_OS_SERIAL_DEVICE_ADDED,
            .name = "/dev/cu.Bluetooth-Incoming-Port",
            .port = 0,
            .controllerLocation = 0 }));

    ASSERT_NO_FATAL_FAILURE(unplug(driver, kPort));
    // Looks at the link itself without following it, so a link left behind with its terminal gone
    // would be noticed too.
    EXPECT_FALSE(std::filesystem::is_symlink(path)) << "the port's name goes with its device";
}

TEST_F(SimulatedHostFunctionsTest, aCameraIsReportedUnderItsProductNameOrTheGenericOne)
{
    OSXOSEventHelper::startOSXVideoListener();
    ASSERT_NO_FATAL_FAILURE(plug(driver, 5, Function::Video, "Desk Camera"));
    // Plugged in without a product name, so its descriptor has product index 0 and the report
    // falls back to the generic name.
    ASSERT_NO_FATAL_FAILURE(plug(other, 2, Function::Video));
    const std::uint32_t named = locationOf(driver);
    const std::uint32_t unnamed = locationOf(other);

    ASSERT_TRUE(pumpUntil([&] { return reports.seen.size() == 2; }));
    // Two reports are already here; going on for a while shows that no third one follows, such as
    // a repeat for the same camera.
    pumpFor(kQuietSpell);
    // The order is fixed because plug() returns only when the first camera is configured. A name
    // consists of the product, the manufacturer in brackets and the camera's id.
    EXPECT_EQ(reports.seen,
        (std::vector<Seen> {
            { .id = BUS_OS_VIDEO_DEVICE_ADDED,
                .name = "Desk Camera (Scripted Devices) 0x" + hex8(named | 0x5000u) + "12345678",
                .port = 5,
                .controllerLocation = named },
            { .id = BUS_OS_VIDEO_DEVICE_ADDED,
                .name = "USB Video Device (Scripted Devices) 0x" + hex8(unnamed | 0x2000u) + "12345678",
                .port = 2,
                .controllerLocation = unnamed },
        }));
}

TEST_F(SimulatedHostFunctionsTest, stoppedWatchersReportNoLaterDevice)
{
    ASSERT_NO_FATAL_FAILURE(startSerialWatcher());
    OSXOSEventHelper::startOSXVideoListener();
    // Both watchers ran before they are stopped, so the test is about stopping and not about
    // watchers that were never started.
    OSXOSEventHelper::stopSerialWatcher();
    OSXOSEventHelper::stopOSXVideoListener();

    ASSERT_NO_FATAL_FAILURE(plug(driver, kPort, Function::Serial));
    ASSERT_NO_FATAL_FAILURE(plug(other, kPort, Function::Video));
    // The absence of a report can't be waited for, so the loop runs for a fixed time in which a
    // late one would arrive.
    pumpFor(kQuietSpell);
    EXPECT_TRUE(reports.seen.empty());
    // The devices are there; only nobody watches.
    EXPECT_EQ(SerialRegistry::instance().calloutDevices().size(), 1u);
}

} // namespace
