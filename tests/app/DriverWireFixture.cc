#include "DriverWireFixture.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bus.h"
#include "CoreShutdown.h"
#include "IOUSBHostControllerInterface.h"
#include "LookupStateChangePayload.h"
#include "MessageType.h"
#include "ProtocolHandler.h"
#include "SimulatedHostController.h"
#include "SimulatedUsbHost.h"
#include "TCPTransport.h"

void DriverWireFixture::SetUp()
{
    UseFlowFixture::SetUp();
    SimulatedUsbHost::instance().resetInjections();
    SimulatedUsbHost::instance().clearViolations();
    services = std::make_unique<LocalApplicationDriverServices>(*app);
    // Runs when the driver is made, so requestSecond is read then and not here. Ownership leaves
    // with the return; the fixture keeps a plain pointer.
    driverFactory = [this] {
        auto made = std::make_unique<OSX11ClientDriver>(services.get());
        made->setRequestSecond(requestSecond);
        driver = made.get();
        return made;
    };
}

void DriverWireFixture::TearDown()
{
    shutDownDriverThenConnections(*this, app.get(), manager);
    server.reset();
    UseFlowFixture::TearDown();
    services.reset();
    // Checked last, so a rule broken during the shut-down counts too.
    EXPECT_EQ(SimulatedUsbHost::instance().violations(), std::vector<std::string> {});
}

void DriverWireFixture::connectServer(const FakeServerProcess::Options& options)
{
    startServer(options);
    // A failed ASSERT in startServer() leaves only that method, so the port is checked again
    // before connecting.
    if (server->port() == 0)
        return;
    connectThrough(new TCPTransport(-1, app.get(), "127.0.0.1", server->port(), false),
        wxString::Format("127.0.0.1:%d", server->port()));
}

void DriverWireFixture::startServer(const FakeServerProcess::Options& options)
{
    server = std::make_unique<FakeServerProcess>(options);
    ASSERT_NE(server->port(), 0) << "the stand-in server did not start";
}

void DriverWireFixture::connectThrough(Transport* transport, const wxString& text)
{
    ConnectionManager::Options managerOptions;
    managerOptions.connection.createMessageHandler = ProtocolHandler::factory();
    manager = std::make_unique<ConnectionManager>(app.get(), &app->driverSink, managerOptions);
    // The driver's messages travel on the application's manager.
    app->connectionManager = manager.get();
    LookupStateChangePayload change;
    change.transport.reset(transport);
    change.text = text;
    Bus::post(BUS_LOOKUP_STATE_CHANGE, change);
    ASSERT_TRUE(waitForFrame(MSG_CLIENT_READY));
}

void DriverWireFixture::createDriver()
{
    app->createClientDriver();
    ASSERT_NE(driver, nullptr);
    ASSERT_EQ(app->clientDriver, driver);
    for (std::size_t index = 0; index < OSX11ClientDriver::kControllerCount; ++index)
        ASSERT_TRUE(driver->hostController(index)->host().waitForPowerOn());
}

void DriverWireFixture::reportDevice(const StandInDevice& device)
{
    ASSERT_TRUE(server->command("send " + std::to_string(MSG_DEVICE_EVENT) + " " + hex(deviceRecord(device))
        + " address=" + std::to_string(device.address)));
    ASSERT_TRUE(pumpUntil([&] {
        const auto found = app->registry().findConnection(kConnectionId);
        if (!found)
            return false;
        for (const DeviceEvent& known : found->devices) {
            // The state must match too: when a device known as free is reported in use, its
            // address alone would match the old record and end the wait too early.
            if (known.address == device.address && known.state == device.state)
                return true;
        }
        return false;
    }));
}

std::optional<FakeServerProcess::Frame> DriverWireFixture::waitForFrame(int type, std::size_t index)
{
    std::optional<FakeServerProcess::Frame> frame;
    // The result of the pump is dropped: a frame that does not come in time shows as an empty
    // optional.
    pumpUntil([&] { return (frame = server->findFrame(type, index)).has_value(); });
    return frame;
}
