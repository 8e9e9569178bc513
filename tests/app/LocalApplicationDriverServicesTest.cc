/*
 * Checks the answers LocalApplicationDriverServices gives from the state of a LocalApplication.
 * SetUp puts one device record straight into the application's registry, and the tests then ask
 * for its ids, its parent hub, the trace switch and its connection. No connection is ever opened,
 * so the questions about a connection have to fail cleanly.
 */
#include "LocalApplicationDriverServices.h"

#include <cstdint>
#include <memory>

#include <gtest/gtest.h>
#include <wx/app.h>

#include "ConnectionEvent.h"
#include "ConnectionState.h"
#include "DeviceEvent.h"
#include "LocalApplication.h"
#include "Message.h"

namespace {

class LocalApplicationDriverServicesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ConnectionState state;
        ConnectionEvent event;
        event.connectionId = 7;
        state.connectionEvent = event;
        DeviceEvent device;
        device.connectionId = 7;
        device.address = 20;
        device.idVendor = 0x1234;
        device.idProduct = 0x5678;
        device.deviceSerial = "SER-20";
        device.parentHubPort = 4;
        device.parentHubAddress = 99;
        // A byte far into the array is set, so a lookup that copied only its beginning would be
        // noticed.
        device.parentHubContainerID[15] = 0xEE;
        device.parentHubContainerIDPrefix = 3;
        state.devices.push_back(device);
        // Kept under another key: the connection id of its event counts.
        app.registry().put(1, state);
    }

    // Declared before services, which is built from it and has to be destroyed first.
    LocalApplication app { wxTheApp };
    LocalApplicationDriverServices services { app };
};

TEST_F(LocalApplicationDriverServicesTest, readsTheDeviceRecordsOfTheApplication)
{
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    wxString serial;
    ASSERT_TRUE(services.lookupDeviceIdsByAddress(7, 20, &vendor, &product, &serial));
    EXPECT_EQ(vendor, 0x1234);
    EXPECT_EQ(product, 0x5678);
    EXPECT_EQ(serial, "SER-20");

    ClientDriverServices::ParentHub hub;
    ASSERT_TRUE(services.lookupParentHub(7, 20, &hub));
    EXPECT_EQ(hub.port, 4);
    EXPECT_EQ(hub.address, 99u);
    EXPECT_EQ(hub.containerID[15], 0xEE);
    EXPECT_EQ(hub.containerIDPrefix, 3);

    // The outputs still hold the values of the successful lookup, which lets the last check see
    // whether a miss overwrites them.
    EXPECT_FALSE(services.lookupDeviceIdsByAddress(7, 21, &vendor, &product, &serial));
    EXPECT_FALSE(services.lookupParentHub(1, 20, &hub)) << "the record's key is not its connection id";
    EXPECT_EQ(serial, "SER-20") << "a device not found writes nothing";
}

TEST_F(LocalApplicationDriverServicesTest, followsTheTraceSwitch)
{
    EXPECT_FALSE(services.traceMsgs());
    // The flag changes after services was built, so the answer has to be read from the application
    // at each call and not kept from construction.
    app.traceMsgs = true;
    EXPECT_TRUE(services.traceMsgs());
}

TEST_F(LocalApplicationDriverServicesTest, namesNoConnectionBeforeTheConnectionManagerExists)
{
    auto message = Message::create(MSG_BULK_INT_TRANSFER, 4);
    // The registry does hold a record for connection 7, but a record alone is no open connection,
    // so the send must report failure.
    EXPECT_FALSE(services.sendToConnection(7, message));
    EXPECT_NE(message, nullptr) << "the message stays the caller's";
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    std::uint8_t revision = 0;
    EXPECT_FALSE(services.getServerVersion(7, &major, &minor, &revision));
    EXPECT_EQ(services.getConnectionText(7), "");
}

} // namespace
