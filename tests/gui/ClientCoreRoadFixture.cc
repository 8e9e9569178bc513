#include "ClientCoreRoadFixture.h"

#include <gtest/gtest.h>

#include "Bus.h"
#include "ClientDriver.h"
#include "ConfigurationStore.h"
#include "ConnectionEvent.h"
#include "ConnectionManager.h"
#include "ConnectionTreeItemData.h"
#include "CoreShutdown.h"
#include "DeviceTree.h"
#include "FakeServerProcess.h"
#include "LocalApplication.h"
#include "LookupStateChangePayload.h"
#include "ProtocolHandler.h"
#include "QVTreeCtrl.h"
#include "SimulatedUsbHost.h"
#include "StandInDeviceRecord.h"
#include "TCPTransport.h"

// Defined here, where the types the header merely declares are complete, as the unique_ptr members
// need that.
ClientCoreRoadFixture::ClientCoreRoadFixture() = default;
ClientCoreRoadFixture::~ClientCoreRoadFixture() = default;

void ClientCoreRoadFixture::TearDown()
{
    // Runs while the server is still up, so the connection is ended from the client's side.
    shutDownDriverThenConnections(*this, app.get(), manager);
    server.reset();
    if (controller)
        stopController();
    if (app) {
        // The sink drops its pointer before the driver is deleted, and the application's own
        // pointer is cleared before the application is destroyed, so neither is left pointing at a
        // freed driver.
        app->driverSink.set(nullptr);
        delete app->clientDriver;
        app->clientDriver = nullptr;
        app.reset();
    }
    DeviceTreeFixture::TearDown();
    EXPECT_EQ(SimulatedUsbHost::instance().violations(), std::vector<std::string> {});
}

void ClientCoreRoadFixture::startCore()
{
    // The simulated host is shared by the tests of a process, so leftovers are cleared before a
    // driver is made on it.
    SimulatedUsbHost::instance().resetInjections();
    SimulatedUsbHost::instance().clearViolations();
    // The product's services: the first use makes the driver on the
    // virtual host controllers.
    app = std::make_unique<LocalApplication>(wxTheApp, LocalApplicationServices());
    app->openConfiguration(std::make_unique<ConfigurationStore>(wxString((dir / "qvui.ini").string())));
    app->bindApplicationHandlers();
    makeAndStartController();
}

void ClientCoreRoadFixture::connectToStandInServer(
    const std::vector<std::string>& moreHello, const std::vector<std::string>& arguments)
{
    std::vector<std::string> hello { "server_name=Bench", "server_serial=BENCH-0001" };
    hello.insert(hello.end(), moreHello.begin(), moreHello.end());
    // The sixteen bytes run from 40 to 4f; the first must equal kOurUuidFirst.
    hello.emplace_back("uuid=404142434445464748494a4b4c4d4e4f");
    server = std::make_unique<FakeServerProcess>(
        FakeServerProcess::Options { .hello = hello, .extraArguments = arguments });
    ASSERT_NE(server->port(), 0) << "the stand-in server did not start";
    ConnectionManager::Options options;
    options.connection.createMessageHandler = ProtocolHandler::factory();
    manager = std::make_unique<ConnectionManager>(app.get(), &app->driverSink, options);
    // A plain pointer: the fixture keeps the ownership.
    app->connectionManager = manager.get();
    reach(server->port());
}

void ClientCoreRoadFixture::reach(std::int32_t port)
{
    LookupStateChangePayload change;
    change.transport = std::make_shared<TCPTransport>(-1, app.get(), "127.0.0.1", port, false);
    change.text = wxString::Format("127.0.0.1:%d", port);
    Bus::post(BUS_LOOKUP_STATE_CHANGE, change);
}

void ClientCoreRoadFixture::waitUntilClientReady()
{
    ASSERT_TRUE(pumpUntil([&] { return model().findServerItem(kConnectionId).IsOk(); })) << server->output();
    // The client reads device events once it has said it is ready; one
    // sent earlier would be lost.
    ASSERT_TRUE(pumpUntil([&] { return server->findFrame(kClientReadyType).has_value(); })) << server->output();
    // The server's version reaches the tree in an event the connection's
    // thread posts after the ready message; the password prompt reads it
    // there.
    ASSERT_TRUE(pumpUntil([&] {
        const wxTreeItemId item = model().findServerItem(kConnectionId);
        const auto* data = item.IsOk() ? dynamic_cast<const ConnectionTreeItemData*>(tree().GetItemData(item)) : nullptr;
        return data && (data->state & ConnectionEvent::kStateHelloHandled);
    })) << server->output();
}

bool ClientCoreRoadFixture::reportDevice(const StandInDevice& device)
{
    // The order is one line of text: a device at address 5 gives "send 16", the record in hex,
    // then "address=5".
    return server->command("send " + std::to_string(kDeviceEventType) + " " + hex(deviceRecord(device))
        + " address=" + std::to_string(device.address));
}

wxTreeItemId ClientCoreRoadFixture::deviceItem(std::uint32_t address) const
{
    return model().findTreeItem(tree().GetRootItem(), kConnectionId, address);
}
