// The whole road of a used serial device into the tree: the stand-in
// server plays a USB serial device, the application's own client driver
// connects it to a virtual port, the simulated host enumerates it and
// publishes its serial port, the serial watcher reports the port, the
// driver names the used device it belongs to, and the main window shows
// the port in the device's label.

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "Bus.h"
#include "BusSpy.h"
#include "ClientCoreRoadFixture.h"
#include "FakeServerProcess.h"
#include "OSXOSEventHelper.h"
#include "OsDeviceBoundEventPayload.h"
#include "QVTreeCtrl.h"
#include "QualifiedAddressPayload.h"
#include "SerialPortEnd.h"
#include "StandInDeviceRecord.h"

namespace {

constexpr std::uint32_t kAddress = 7;

class SerialPortRoadTest : public ClientCoreRoadFixture {
protected:
    void SetUp() override
    {
        ClientCoreRoadFixture::SetUp();
        startCore();
        OSXOSEventHelper::startSerialWatcher();
        connectToStandInServer();
    }

    void TearDown() override
    {
        OSXOSEventHelper::stopSerialWatcher();
        ClientCoreRoadFixture::TearDown();
    }

    [[nodiscard]] wxTreeItemId modem() const { return deviceItem(kAddress); }
};

TEST_F(SerialPortRoadTest, aUsedSerialDeviceShowsItsLocalPortInItsBoldLabel)
{
    BusSpy spy({ BUS_SERIAL_DEVICE_BOUND });
    ASSERT_NO_FATAL_FAILURE(waitUntilClientReady());
    ASSERT_TRUE(server->command("usb-device " + std::to_string(kAddress) + " serial"));
    const StandInDevice offered { .address = kAddress, .product = "Modem", .serial = "SNModem", .interfaceClass = 2 };
    ASSERT_TRUE(reportDevice(offered));
    ASSERT_TRUE(pumpUntil([&] { return modem().IsOk(); })) << dump();
    ASSERT_EQ(tree().GetItemText(modem()), "Modem ");

    Bus::post(BUS_USE_DEVICE, QualifiedAddressPayload(kAddress, kConnectionId));
    // What a server reports once it has bound the device to this client.
    ASSERT_TRUE(pumpUntil([&] { return server->output().find("USB 7 BOUND") != std::string::npos; }))
        << server->output();
    StandInDevice used = offered;
    used.state = DeviceEvent::kStateAttached | DeviceEvent::kStateBound;
    used.boundUuidFirst = kOurUuidFirst;
    ASSERT_TRUE(reportDevice(used));

    ASSERT_TRUE(pumpUntil([&] { return spy.count(BUS_SERIAL_DEVICE_BOUND) == 1; })) << server->output();
    const auto bound = spy.payload<OsDeviceBoundEventPayload>(BUS_SERIAL_DEVICE_BOUND);
    ASSERT_TRUE(bound);
    EXPECT_TRUE(SerialPortEnd(bound->comPortName.utf8_string()).isTerminal()) << bound->comPortName;
    const wxString expected = "(" + bound->comPortName + ") Modem (In use by you)";
    EXPECT_TRUE(pumpUntil([&] { return tree().GetItemText(modem()) == expected && tree().IsBold(modem()); }))
        << dump();
}

} // namespace
