// The whole road of a used serial device into the tree: the stand-in
// server plays a USB serial device, the application's own client driver
// connects it to a virtual port, the simulated host enumerates it and
// publishes its serial port, the serial watcher reports the port, the
// driver names the used device it belongs to, and the main window shows
// the port in the device's label.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bus.h"
#include "BusSpy.h"
#include "ClientDriver.h"
#include "ConfigurationStore.h"
#include "ConnectionManager.h"
#include "DeviceTree.h"
#include "DeviceTreeFixture.h"
#include "FakeServerProcess.h"
#include "LocalApplication.h"
#include "LookupStateChangePayload.h"
#include "OSXOSEventHelper.h"
#include "OsDeviceBoundEventPayload.h"
#include "ProtocolHandler.h"
#include "QVTreeCtrl.h"
#include "QualifiedAddressPayload.h"
#include "SimulatedUsbHost.h"
#include "StandInDeviceRecord.h"
#include "TCPTransport.h"
#include "TempDir.h"

namespace {

// The connection manager's first connection.
constexpr std::uint16_t kConnectionId = 1;
constexpr std::uint32_t kAddress = 7;
// The message by which the client says it reads the server's events.
constexpr int kClientReadyType = 9;
// The server's device event message.
constexpr int kDeviceEventType = 16;
// The server names this client's connection by the uuid of its hello, whose
// first byte this is; a device bound to it is used here.
constexpr std::uint8_t kOurUuidFirst = 0x40;

class SerialPortRoadTest : public DeviceTreeFixture {
protected:
    void SetUp() override
    {
        DeviceTreeFixture::SetUp();
        SimulatedUsbHost::instance().resetInjections();
        SimulatedUsbHost::instance().clearViolations();
        // The product's services: the first use makes the driver on the
        // virtual host controllers.
        app = std::make_unique<LocalApplication>(wxTheApp, LocalApplicationServices());
        app->openConfiguration(std::make_unique<ConfigurationStore>(wxString((dir / "qvui.ini").string())));
        app->bindApplicationHandlers();
        makeAndStartController();
        OSXOSEventHelper::startSerialWatcher();

        server = std::make_unique<FakeServerProcess>(FakeServerProcess::Options {
            .hello = { "server_name=Bench", "server_serial=BENCH-0001", "uuid=404142434445464748494a4b4c4d4e4f" } });
        ASSERT_NE(server->port(), 0) << "the stand-in server did not start";
        ConnectionManager::Options options;
        options.connection.createMessageHandler = ProtocolHandler::factory();
        manager = std::make_unique<ConnectionManager>(app.get(), &app->driverSink, options);
        app->connectionManager = manager.get();
        LookupStateChangePayload change;
        change.transport = new TCPTransport(-1, app.get(), "127.0.0.1", server->port(), false);
        change.text = wxString::Format("127.0.0.1:%d", server->port());
        Bus::post(BUS_LOOKUP_STATE_CHANGE, change);
    }

    // As the product's shut-down: the driver first, then the connection.
    void TearDown() override
    {
        OSXOSEventHelper::stopSerialWatcher();
        if (app && app->clientDriver) {
            app->clientDriver->unbindEvents();
            app->clientDriver->shutdownDriver();
        }
        if (manager) {
            Bus::post(BUS_DISCONNECT_ALL);
            EXPECT_TRUE(pumpUntil([&] { return manager->connectionCount() == 0; }));
            app->connectionManager = nullptr;
            manager.reset();
        }
        server.reset();
        if (controller)
            stopController();
        if (app) {
            app->driverSink.set(nullptr);
            delete app->clientDriver;
            app->clientDriver = nullptr;
            app.reset();
        }
        DeviceTreeFixture::TearDown();
        EXPECT_EQ(SimulatedUsbHost::instance().violations(), std::vector<std::string> {});
    }

    bool report(const StandInDevice& device)
    {
        return server->command("send " + std::to_string(kDeviceEventType) + " " + hex(deviceRecord(device))
            + " address=" + std::to_string(device.address));
    }

    [[nodiscard]] wxTreeItemId modem() const
    {
        return model().findTreeItem(tree().GetRootItem(), kConnectionId, kAddress);
    }

    TempDir dir;
    std::unique_ptr<LocalApplication> app;
    std::unique_ptr<FakeServerProcess> server;
    std::unique_ptr<ConnectionManager> manager;
};

TEST_F(SerialPortRoadTest, aUsedSerialDeviceShowsItsLocalPortInItsBoldLabel)
{
    BusSpy spy({ BUS_SERIAL_DEVICE_BOUND });
    ASSERT_TRUE(pumpUntil([&] { return model().findServerItem(kConnectionId).IsOk(); })) << server->output();
    // The client reads device events once it has said it is ready; one
    // sent earlier would be lost.
    ASSERT_TRUE(pumpUntil([&] { return server->findFrame(kClientReadyType).has_value(); })) << server->output();
    ASSERT_TRUE(server->command("usb-device " + std::to_string(kAddress) + " serial"));
    const StandInDevice offered { .address = kAddress, .product = "Modem", .serial = "SNModem", .interfaceClass = 2 };
    ASSERT_TRUE(report(offered));
    ASSERT_TRUE(pumpUntil([&] { return modem().IsOk(); })) << dump();
    ASSERT_EQ(tree().GetItemText(modem()), "Modem ");

    Bus::post(BUS_USE_DEVICE, QualifiedAddressPayload(kAddress, kConnectionId));
    // What a server reports once it has bound the device to this client.
    ASSERT_TRUE(pumpUntil([&] { return server->output().find("USB 7 BOUND") != std::string::npos; }))
        << server->output();
    StandInDevice used = offered;
    used.state = DeviceEvent::kStateAttached | DeviceEvent::kStateBound;
    used.boundUuidFirst = kOurUuidFirst;
    ASSERT_TRUE(report(used));

    ASSERT_TRUE(pumpUntil([&] { return spy.count(BUS_SERIAL_DEVICE_BOUND) == 1; })) << server->output();
    const auto bound = spy.payload<OsDeviceBoundEventPayload>(BUS_SERIAL_DEVICE_BOUND);
    ASSERT_TRUE(bound);
    EXPECT_TRUE(bound->comPortName.StartsWith("/dev/cu.usbmodem")) << bound->comPortName;
    const wxString expected = "(" + bound->comPortName + ") Modem (In use by you)";
    EXPECT_TRUE(pumpUntil([&] { return tree().GetItemText(modem()) == expected && tree().IsBold(modem()); }))
        << dump();
}

} // namespace
