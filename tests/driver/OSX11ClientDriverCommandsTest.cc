/*
 * Issues controller, port and device commands from a simulated USB host to the driver, then checks
 * the answer status, the port state left behind, the log lines and the messages sent to the
 * server. Most tests bind a device first, which gives it a virtual port, and then pass a message
 * carrying that port number to system().issueCommand, which yields a status, or nothing when no
 * answer comes. The fixture's services take the server's part: they hold what was sent and decide
 * how a port reset is answered. Rows of a table share one fixture, so each row must leave the
 * state that the next one relies on.
 */
#include <algorithm>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IOUSBHostCIMessage.h"
#include "IOUSBHostCIMessageStatus.h"
#include "IOUSBHostCIMessageType.h"
#include "IOUSBHostCIPortStateMachine.h"
#include "IOUSBHostControllerInterface.h"
#include "LogCapture.h"
#include "Message.h"
#include "MessageLayout.h"
#include "OSX11ClientDriverFixture.h"
#include "SimulatedHostController.h"
#include "SimulatedUsbHost.h"
#include "SpeedAndPortCodes.h"

namespace {

// The port state machine numbers speeds differently from the bind messages: high speed is 3 here,
// but code 2 in the speed table of the device destroy test.
constexpr std::uint8_t kFrameworkHighSpeed = 3;
// Link state expected while a device is bound, including after a port reset.
constexpr std::uint8_t kLinkU0 = 0;
// Link state expected of a powered port with no device on it, where the speed reads 0.
constexpr std::uint8_t kLinkRxDetect = 5;

// Matches part anywhere inside a text, so a caller can search for as little as "Warning:". An
// empty list gives false.
bool anyContains(const std::vector<std::string>& texts, const std::string& part)
{
    return std::any_of(texts.begin(), texts.end(),
        [&](const std::string& text) { return text.find(part) != std::string::npos; });
}

using OSX11ClientDriverCommandsTest = OSX11ClientDriverFixture;

TEST_F(OSX11ClientDriverCommandsTest, portResetIsCarriedToTheServerAndAnsweredWhateverItsOutcome)
{
    // Differs from kConnection, so its row runs into the time limit even though the scripted
    // server status is 0.
    constexpr std::uint16_t kGoneConnection = 9;
    struct Case {
        const char* name;
        // Without a value the server does not answer, and the reset ends by running out of time.
        std::optional<std::int32_t> serverStatus;
        std::uint16_t connectionId = kConnection;
        const char* expectedLine = nullptr; // nothing logged when null
    };
    const Case cases[] = {
        { .name = "server resets", .serverStatus = 0 },
        { .name = "server fails",
            .serverStatus = -1,
            .expectedLine = "Warning: hc 0 Port 1 failed to reset (error -1)" },
        { .name = "server silent",
            .serverStatus = std::nullopt,
            .expectedLine = "Warning: Port 1 reset did not complete in time." },
        { .name = "connection gone",
            .serverStatus = 0,
            .connectionId = kGoneConnection,
            .expectedLine = "Warning: Port 2 reset did not complete in time." },
    };
    // The order of binding matters: the live device gets port 1 and the one on the gone connection
    // port 2, and the expected log lines name those numbers.
    const std::uint8_t livePort = bindDevice(20, kHighSpeedCode, false);
    const std::uint8_t gonePort = bindDevice(21, kHighSpeedCode, false, kGoneConnection);
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        services.setPortResetStatus(row.serverStatus);
        const std::uint8_t port = row.connectionId == kConnection ? livePort : gonePort;
        const auto answer
            = system().issueCommand(IOUSBHostCIMessage::make(IOUSBHostCIMessageTypePortReset, port));
        // The system is told of success in all four rows. A reset that failed or timed out shows
        // only in the log.
        EXPECT_EQ(answer, IOUSBHostCIMessageStatusSuccess);

        if (row.connectionId == kConnection) {
            // Waiting also takes the message out of the sent ones, which is why the count further
            // down can be zero for the live connection too.
            const auto sent = services.waitForSent(MSG_PORT_RESET);
            ASSERT_NE(sent, nullptr);
            EXPECT_EQ(sent->size(), 33u);
            EXPECT_EQ(sent->deviceAddress(), 20u);
            // The upper half of the 64-bit tag has to stay zero, so a request is identified by its
            // low 32 bits alone.
            EXPECT_EQ(sent->requestTag() >> 32, 0u);
        }
        // For the live connection this shows that the reset was sent just once; for the gone
        // connection, that it was not sent at all.
        EXPECT_EQ(services.sentCount(MSG_PORT_RESET), 0u);
        // The link comes back as the bound device left it.
        IOUSBHostCIPortStateMachine* machine = driver->hostController(0)->portStateMachine(port);
        EXPECT_EQ(machine->linkState(), kLinkU0);
        EXPECT_EQ(machine->speed(), kFrameworkHighSpeed);
        // A reset that timed out must be withdrawn from the pending requests just like one that
        // was answered.
        EXPECT_EQ(driver->pendingRequestCount(), 0u);

        // These lines are logged at info level although their text begins with "Warning:", so the
        // level alone would not find them.
        const auto info = log.messages(wxLOG_Info);
        const bool warned = anyContains(info, "Warning:");
        // A row without an expected line demands that no warning appears, not merely that nothing
        // is checked.
        if (row.expectedLine)
            EXPECT_TRUE(anyContains(info, row.expectedLine)) << ::testing::PrintToString(info);
        else
            EXPECT_FALSE(warned) << ::testing::PrintToString(info);
    }
}

TEST_F(OSX11ClientDriverCommandsTest, refusedCommandsAreAnsweredWithTheErrorStatusAndChangeNothing)
{
    const std::uint8_t port = bindDevice(20, kHighSpeedCode, false);
    // The device is created by hand so that the refused device destroy in the last row has
    // something it could wrongly remove.
    ASSERT_EQ(system().issueCommand(IOUSBHostCIMessage::make(IOUSBHostCIMessageTypeDeviceCreate, port)),
        IOUSBHostCIMessageStatusSuccess);
    // Taken once before the loop, so a change made by one refused command fails its own row and
    // stays visible in the later ones.
    const OSX11ClientDriver::PortView before = driver->portView(0, port);
    ASSERT_TRUE(before.hasDevice);

    struct Case {
        const char* name;
        std::uint8_t type;
    };
    const Case cases[] = {
        { "controller power on", IOUSBHostCIMessageTypeControllerPowerOn },
        { "controller start", IOUSBHostCIMessageTypeControllerStart },
        { "controller pause", IOUSBHostCIMessageTypeControllerPause },
        { "port power on", IOUSBHostCIMessageTypePortPowerOn },
        { "port power off", IOUSBHostCIMessageTypePortPowerOff },
        { "port resume", IOUSBHostCIMessageTypePortResume },
        { "port suspend", IOUSBHostCIMessageTypePortSuspend },
        { "port reset", IOUSBHostCIMessageTypePortReset },
        { "port disable", IOUSBHostCIMessageTypePortDisable },
        { "port status", IOUSBHostCIMessageTypePortStatus },
        { "device destroy", IOUSBHostCIMessageTypeDeviceDestroy },
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // The refusal is tied to a command type, so it is set again for each row just before that
        // command is issued.
        usbHost().refuseNextCommand(row.type);
        EXPECT_EQ(
            system().issueCommand(IOUSBHostCIMessage::make(row.type, port)), IOUSBHostCIMessageStatusError);
        EXPECT_EQ(driver->portView(0, port), before);
    }
    EXPECT_EQ(services.sentCount(MSG_PORT_RESET), 0u) << "a refused reset reaches no server";
    // Port power off was among the refused commands, so the port must still have its power.
    EXPECT_TRUE(driver->hostController(0)->portStateMachine(port)->powered());
}

TEST_F(OSX11ClientDriverCommandsTest, commandsWithoutAHandlerAreLoggedAndLeftUnanswered)
{
    struct Case {
        const char* name;
        std::uint8_t type;
        // Info is the usual level for an unhandled command; the frame number row overrides it with
        // error.
        wxLogLevel level = wxLOG_Info;
    };
    const Case cases[] = {
        { .name = "controller power off", .type = IOUSBHostCIMessageTypeControllerPowerOff },
        { .name = "type 0x15", .type = 0x15 },
        { .name = "type 0x1f", .type = 0x1F },
        { .name = "device start", .type = IOUSBHostCIMessageTypeDeviceStart },
        { .name = "device pause", .type = IOUSBHostCIMessageTypeDevicePause },
        { .name = "device update", .type = IOUSBHostCIMessageTypeDeviceUpdate },
        { .name = "endpoint start", .type = IOUSBHostCIMessageTypeEndpointStart },
        { .name = "type 0x3f", .type = 0x3F },
        { .name = "frame number", .type = IOUSBHostCIMessageTypeControllerFrameNumber, .level = wxLOG_Error },
    };
    // Every row waits out the whole limit, so nine rows take about 2.7 seconds. The same 300 ms
    // appear in the violation text checked below.
    usbHost().setAnswerLimit(std::chrono::milliseconds { 300 });
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        const auto command = IOUSBHostCIMessage::make(row.type, 1);
        // No value means that the command got no answer, which is different from an error status.
        EXPECT_EQ(system().issueCommand(command), std::nullopt);
        const auto violations = usbHost().violations();
        ASSERT_EQ(violations.size(), 1u);
        EXPECT_NE(violations.front().find("was not answered within 300 ms"), std::string::npos)
            << violations.front();
        // Violations pile up in the host, so without this the second row would find two where one
        // is expected.
        usbHost().clearViolations();

        // The type name comes from the same conversion that the expected log line uses, so rows
        // such as 0x15 need no name written out here.
        const std::string expected = row.type == IOUSBHostCIMessageTypeControllerFrameNumber
            ? std::string("handleControllerFrameNumber !!")
            : std::string("Unhandled control request ") + IOUSBHostCIMessageTypeToString(row.type);
        const auto lines = log.messages(row.level);
        // Compares whole lines rather than parts, and wants exactly one, so a command logged twice
        // fails as well.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), expected), 1) << ::testing::PrintToString(lines);
    }
}

TEST_F(OSX11ClientDriverCommandsTest, deviceCreateGivesThePortAsAddressAndTellsTheMessageTable)
{
    // The first two devices fill ports 1 and 2. The third then gets address 3, which could not
    // come from a fixed first address.
    bindDevice(30, kHighSpeedCode, true);
    bindDevice(31, kHighSpeedCode, true);
    const std::uint8_t port = bindDevice(32, kHighSpeedCode, true);
    ASSERT_EQ(port, 3);
    // The enumeration took the address that device create answered.
    EXPECT_EQ(system().waitForDevice(port), std::optional<std::uint8_t>(3));
    // The address went through the table, which keeps it for the disks of
    // a mass-storage device and sends it to no server.
    EXPECT_EQ(driver->massStorageAddress(kConnection, 32), std::optional<std::uint32_t>(3));
    // The first device keeps address 1 after two later creates, so each device has an entry of its
    // own in the table.
    EXPECT_EQ(driver->massStorageAddress(kConnection, 30), std::optional<std::uint32_t>(1));
    EXPECT_EQ(services.sentCount(MSG_SET_DEVICE_ADDRESS), 0u);
    EXPECT_TRUE(driver->portView(0, port).hasDevice);
}

TEST_F(OSX11ClientDriverCommandsTest, aSecondDeviceCreateOnAPortStopsTheUseAndTellsTheUser)
{
    // With true, the system has already created the device by the time this returns, so the create
    // issued below is the second one.
    const std::uint8_t port = bindDevice(44, kHighSpeedCode, true);
    LogCapture log;
    EXPECT_EQ(system().issueCommand(IOUSBHostCIMessage::make(IOUSBHostCIMessageTypeDeviceCreate, port)),
        IOUSBHostCIMessageStatusError);
    // The calls to the recorder may come after the command has been answered, so both lists are
    // awaited before either is read.
    ASSERT_TRUE(pumpUntil([&] { return !recorder.stopUsing.empty() && !recorder.messageBoxes.empty(); }));
    ASSERT_EQ(recorder.stopUsing.size(), 1u);
    // The use is stopped by the device address on the server, 44, and not by the port number that
    // the command carried.
    EXPECT_EQ(recorder.stopUsing.front().address, 44u);
    EXPECT_EQ(recorder.stopUsing.front().connectionId, kConnection);
    ASSERT_EQ(recorder.messageBoxes.size(), 1u);
    EXPECT_EQ(recorder.messageBoxes.front().message, "Unable to enumerate device at address 44");
    EXPECT_EQ(recorder.messageBoxes.front().style, 516);
    EXPECT_TRUE(log.contains("Unable to enumerate device at address 44"));
    EXPECT_TRUE(driver->portView(0, port).hasDevice) << "the new machine replaces the old one";
}

TEST_F(OSX11ClientDriverCommandsTest, deviceDestroyLeavesThePortPoweredAndEmptyWhateverTheSpeed)
{
    struct Case {
        const char* name;
        std::uint8_t speedCode;
    };
    const Case cases[] = { { "low", 0 }, { "full", 1 }, { "high", 2 }, { "super", 3 } };
    std::uint32_t address = 50;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Each device is given back before the next: the port is free
        // again once its device is destroyed.
        const std::uint8_t port = bindDevice(address, row.speedCode, false, kConnection, 1);
        ASSERT_EQ(system().issueCommand(IOUSBHostCIMessage::make(IOUSBHostCIMessageTypeDeviceCreate, port)),
            IOUSBHostCIMessageStatusSuccess);
        // The port must first differ from an empty one; otherwise the comparison after the destroy
        // would prove nothing.
        EXPECT_NE(driver->portView(0, port).portStatus, kPoweredEmpty);
        EXPECT_EQ(system().issueCommand(IOUSBHostCIMessage::make(IOUSBHostCIMessageTypeDeviceDestroy, port)),
            IOUSBHostCIMessageStatusSuccess);
        commandsHandled();
        const OSX11ClientDriver::PortView view = driver->portView(0, port);
        EXPECT_EQ(view.portStatus, kPoweredEmpty);
        EXPECT_FALSE(view.hasDevice);
        IOUSBHostCIPortStateMachine* machine = driver->hostController(0)->portStateMachine(port);
        EXPECT_EQ(machine->linkState(), kLinkRxDetect);
        // All four speed codes must end at speed 0, so no trace of the old device's speed stays on
        // the port.
        EXPECT_EQ(machine->speed(), 0);

        auto unbind = Message::create(MSG_UNBIND_ACK, 4);
        // The message takes the current address and only then is it raised, so the rows use 50,
        // 51, 52 and 53 and each unbind names its own device.
        unbind->setDeviceAddress(address++);
        driver->queueDriverMsg(std::move(unbind), kConnection);
        // The next row binds to the same port, so it may not start until the system has seen this
        // device go.
        ASSERT_TRUE(system().waitForNoDevice(port));
    }
}

TEST_F(OSX11ClientDriverCommandsTest, portStatusReportsTheLinkStateAndSpeedOfThePort)
{
    const std::uint8_t bound = bindDevice(20, kHighSpeedCode, false);
    // Just one device is bound, so the next port is empty yet still a virtual port, and its status
    // is answered with success.
    const std::uint8_t empty = bound + 1;
    struct Case {
        const char* name;
        std::uint8_t port;
        std::uint8_t linkState;
        std::uint8_t speed;
    };
    const Case cases[] = {
        { "high-speed device", bound, kLinkU0, kFrameworkHighSpeed },
        { "no device", empty, kLinkRxDetect, 0 },
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(system().issueCommand(IOUSBHostCIMessage::make(IOUSBHostCIMessageTypePortStatus, row.port)),
            IOUSBHostCIMessageStatusSuccess);
        IOUSBHostCIPortStateMachine* machine = driver->hostController(0)->portStateMachine(row.port);
        // The answer to the command carries only a status here; the link state and speed are read
        // from the port's state machine afterwards.
        EXPECT_EQ(machine->linkState(), row.linkState);
        EXPECT_EQ(machine->speed(), row.speed);
    }
}

TEST_F(OSX11ClientDriverCommandsTest, commandsNamingNoVirtualPortOrDeviceAreRefusedAndLogged)
{
    struct Case {
        const char* name;
        std::uint8_t type;
        std::uint32_t data0;
    };
    // The values 0, 16 and 255 lie outside the usable numbers. Port 4 lies inside them, but no
    // device is bound in this test, so its destroy is refused too.
    const Case cases[] = {
        { "device create on port 0", IOUSBHostCIMessageTypeDeviceCreate, 0 },
        { "device destroy of address 0", IOUSBHostCIMessageTypeDeviceDestroy, 0 },
        { "device destroy of address 16", IOUSBHostCIMessageTypeDeviceDestroy, 16 },
        { "device destroy of address 255", IOUSBHostCIMessageTypeDeviceDestroy, 255 },
        { "device destroy of a port without device", IOUSBHostCIMessageTypeDeviceDestroy, 4 },
        { "port power on of port 0", IOUSBHostCIMessageTypePortPowerOn, 0 },
        { "port reset of port 0", IOUSBHostCIMessageTypePortReset, 0 },
        { "port status of port 0", IOUSBHostCIMessageTypePortStatus, 0 },
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        EXPECT_EQ(system().issueCommand(IOUSBHostCIMessage::make(row.type, row.data0)),
            IOUSBHostCIMessageStatusError);
        // Each refusal must leave exactly one error line, so a second report of the same command
        // also fails.
        EXPECT_EQ(log.messages(wxLOG_Error).size(), 1u) << ::testing::PrintToString(log.texts());
    }
    EXPECT_EQ(services.sentCount(MSG_PORT_RESET), 0u);
}

} // namespace
