/*
 * Joins a client driver to a scripted server and to simulated controllers, and takes them down
 * again around each test. SetUp links services and driver before binding, then waits until the
 * controllers are powered, so a test starts with the ports ready. Tests bind devices through the
 * driver's message queue and act as the system through the first controller. The simulated USB
 * host is one shared instance, so its injections and violations are cleared at both ends of a
 * test.
 */
#include "OSX11ClientDriverFixture.h"

#include "Bus.h"
#include "BusEventId.h"
#include "IOUSBHostCIMessage.h"
#include "IOUSBHostCIMessageStatus.h"
#include "IOUSBHostCIMessageType.h"
#include "IOUSBHostControllerInterface.h"
#include "SimulatedHostController.h"
#include "SimulatedUsbHost.h"

OSX11ClientDriverFixture::Recorder::Recorder()
{
    bindings.bind(BUS_PERFORM_STOP_USING_DEVICE, &Recorder::handleStopUsing, this);
    bindings.bind(BUS_DISPLAY_COALESCABLE_MESSAGE_BOX, &Recorder::handleMessageBox, this);
}

void OSX11ClientDriverFixture::Recorder::handleStopUsing(wxThreadEvent& event)
{
    if (auto payload = Bus::payload<QualifiedAddressPayload>(event))
        stopUsing.push_back(*payload);
}

void OSX11ClientDriverFixture::Recorder::handleMessageBox(wxThreadEvent& event)
{
    if (auto payload = Bus::payload<MessageBoxEvent>(event))
        messageBoxes.push_back(*payload);
}

void OSX11ClientDriverFixture::SetUp()
{
    WxLoopTest::SetUp();
    usbHost().resetInjections();
    usbHost().clearViolations();
    services.addConnection(kConnection, { 4, 2, 0 });
    driver = std::make_unique<OSX11ClientDriver>(&services);
    services.setDriver(driver.get());
    driver->setRequestSecond(kUnit);
    ASSERT_TRUE(driver->bindToDriver());
    for (std::size_t index = 0; index < OSX11ClientDriver::kControllerCount; ++index)
        ASSERT_TRUE(driver->hostController(index)->host().waitForPowerOn());
}

void OSX11ClientDriverFixture::TearDown()
{
    shutDown();
    // Checked after the shutdown, so that violations made while the driver goes away count as
    // well.
    EXPECT_EQ(usbHost().violations(), std::vector<std::string> {});
    usbHost().resetInjections();
    usbHost().clearViolations();
    WxLoopTest::TearDown();
}

SimulatedUsbHost& OSX11ClientDriverFixture::usbHost()
{
    return SimulatedUsbHost::instance();
}

SimulatedHostController& OSX11ClientDriverFixture::system()
{
    return driver->hostController(0)->host();
}

std::uint8_t OSX11ClientDriverFixture::bindDevice(std::uint32_t address, std::uint8_t speedCode,
    bool enumerate, std::uint16_t connectionId, std::optional<std::uint8_t> expectedPort)
{
    // The refusal has to be in place before the bind is queued, because the enumeration may begin
    // at once.
    if (!enumerate)
        usbHost().refuseNextCommand(IOUSBHostCIMessageTypePortStatus);
    // A port named by the test leaves the counter alone: after ports 1 and 2, a rebind on 1 is
    // still followed by 3.
    const std::uint8_t port = expectedPort ? *expectedPort : nextPort_++;
    driver->queueDriverMsg(ScriptedDeviceServices::bindAck(address, speedCode), connectionId);
    // Returns once the enumeration has ended, whichever way.
    const auto enumerated = system().waitForDevice(port);
    EXPECT_EQ(enumerated.has_value(), enumerate) << "port " << static_cast<int>(port);
    EXPECT_EQ(driver->portView(0, port).deviceAddress, address);
    return port;
}

void OSX11ClientDriverFixture::commandsHandled()
{
    // A refused command changes nothing; its answer comes after the
    // handler of every command before it has returned.
    usbHost().refuseNextCommand(IOUSBHostCIMessageTypePortSuspend);
    EXPECT_EQ(system().issueCommand(IOUSBHostCIMessage::make(
                  IOUSBHostCIMessageTypePortSuspend, OSX11ClientDriver::kPortsPerController)),
        std::optional<std::uint8_t>(IOUSBHostCIMessageStatusError));
}

void OSX11ClientDriverFixture::shutDown()
{
    // TearDown calls this again after a test that shut the driver down itself.
    if (!driver)
        return;
    driver->shutdownDriver();
    // The services must let go of their pointer before the driver behind it is destroyed.
    services.setDriver(nullptr);
    driver.reset();
}
