/*
 * Feeds a connection registry hand-built connection and device events, then reads the outcome back
 * through lookups, copies and visitors. The fixture gives each test a fresh registry over its own
 * fake settings, so nothing carries over between tests. A connection has to be reported before its
 * devices, because a device of an unknown connection is refused. Tests that need a record those
 * reports would not produce build it by hand and put it in whole.
 */
#include "ConnectionRegistry.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FakeApplication.h"

namespace {

class ConnectionRegistryTest : public ::testing::Test {
protected:
    static ConnectionEvent connection(std::uint16_t id, const wxString& serial)
    {
        ConnectionEvent event;
        event.connectionId = id;
        event.serverSerial = serial;
        event.state = ConnectionEvent::kStateConnected;
        return event;
    }

    // The default state of 1 keeps the device in the registry, while 0 makes the same report a
    // removal. The vendor and product ids are fixed because the hook keys further down spell them
    // out as 0781.5567. The address goes into the product text so that a visitor's output shows
    // which device it was given.
    static DeviceEvent device(std::uint16_t connectionId, std::uint32_t address, std::uint8_t state = 1)
    {
        DeviceEvent event;
        event.connectionId = connectionId;
        event.address = address;
        event.state = state;
        event.idVendor = 0x0781;
        event.idProduct = 0x5567;
        event.product = wxString::Format("device %u", address);
        return event;
    }

    // Lists the addresses in the order the record holds its devices. An unknown connection gives
    // an empty list, just like one without devices.
    std::vector<std::uint32_t> addresses(std::uint16_t connectionId) const
    {
        std::vector<std::uint32_t> out;
        if (const auto record = registry.findConnection(connectionId))
            for (const DeviceEvent& entry : record->devices)
                out.push_back(entry.address);
        return out;
    }

    // Declared before the registry, which is constructed from it: members are built in this order
    // and destroyed in reverse.
    FakeApplication settings;
    ConnectionRegistry registry { settings, [](const ConnectionEvent& c) { return c.serverSerial; } };
};

TEST_F(ConnectionRegistryTest, findsADeviceByAddressAfterItsRecordChanged)
{
    registry.updateConnection(connection(3, "SN-3"));
    for (std::uint32_t address = 1; address <= 50; ++address)
        ASSERT_TRUE(registry.updateDevice(device(3, address)));
    // Taking 25 out of the middle of fifty and then changing its neighbour 26 would expose a
    // lookup that still relied on old positions.
    registry.updateDevice(device(3, 25, 0));
    DeviceEvent renamed = device(3, 26, 3);
    renamed.nickname = "scanner";
    registry.updateDevice(renamed);

    EXPECT_FALSE(registry.findDevice(3, 25).has_value()) << "a report of state 0 removes the device";
    const auto found = registry.findDevice(3, 26);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->device.nickname, "scanner");
    EXPECT_EQ(found->device.state, 3);
    EXPECT_EQ(found->connection.serverSerial, "SN-3");
    EXPECT_FALSE(registry.findDevice(4, 26).has_value()) << "another connection's device is not this one";
}

TEST_F(ConnectionRegistryTest, keepsDevicesNewestFirstAndALaterConnectionEventKeepsThem)
{
    registry.updateConnection(connection(1, "first"));
    registry.updateDevice(device(1, 10));
    registry.updateDevice(device(1, 11));
    // A repeated report updates the device where it stands. Had it counted as new, the order would
    // be 10, 11 instead of the expected 11, 10.
    registry.updateDevice(device(1, 10, 3));
    registry.updateConnection(connection(1, "second"));

    EXPECT_EQ(addresses(1), std::vector<std::uint32_t>({ 11, 10 }));
    EXPECT_EQ(registry.findConnection(1)->connectionEvent->serverSerial, "second");
}

TEST_F(ConnectionRegistryTest, ignoresDevicesOfAnUnknownConnection)
{
    EXPECT_FALSE(registry.updateDevice(device(9, 1)));
    // The refused device must not leave an empty connection record behind either.
    EXPECT_EQ(registry.connectionCount(), 0U);
}

TEST_F(ConnectionRegistryTest, aRemovedDeviceTakesItsSerialPortsAlong)
{
    registry.updateConnection(connection(2, "SN"));
    registry.updateDevice(device(2, 5));
    // Port names gather under the device's address, joined by a comma in the order they were
    // added.
    registry.addComPort(2, 5, "ttyUSB0");
    registry.addComPort(2, 5, "ttyUSB1");
    EXPECT_EQ(registry.findConnection(2)->comPortNames.at(5), "ttyUSB0,ttyUSB1");

    registry.updateDevice(device(2, 5, 0));
    // Looks for the key itself, so an entry left behind with an empty text would fail too.
    EXPECT_EQ(registry.findConnection(2)->comPortNames.count(5), 0U);
}

TEST_F(ConnectionRegistryTest, findsReportedDevicesByTheConnectionIdOfTheirEvent)
{
    ConnectionState record;
    record.connectionEvent = connection(7, "SN-7");
    record.devices.push_back(device(7, 20));
    // Stored under 1 while its event says 7, so the two ids can be told apart: the lookup has to
    // succeed for 7 and fail for 1.
    registry.put(1, record);

    EXPECT_TRUE(registry.findReportedDevice(7, 20).has_value());
    EXPECT_FALSE(registry.findReportedDevice(1, 20).has_value());
}

TEST_F(ConnectionRegistryTest, visitsOneDeviceWithItsConnectionAndNothingWhenEitherIsMissing)
{
    registry.updateConnection(connection(3, "SN-3"));
    for (std::uint32_t address = 1; address <= 50; ++address)
        ASSERT_TRUE(registry.updateDevice(device(3, address)));
    registry.updateDevice(device(3, 25, 0));
    ConnectionState silent; // a record whose connection has reported nothing yet
    silent.devices.push_back(device(5, 7));
    // Put in directly, since updateConnection would have given the record an event.
    registry.put(5, silent);

    std::vector<std::string> visited;
    const auto visit = [&](const ConnectionEvent& c, const DeviceEvent& d) {
        visited.push_back(c.serverSerial.utf8_string() + " " + d.product.utf8_string());
    };
    EXPECT_TRUE(registry.visitDevice(3, 26, visit));
    EXPECT_EQ(visited, std::vector<std::string> { "SN-3 device 26" });

    // Emptied so that the last check covers all four refused visits: returning false is not
    // enough, the visitor must not have been called at all.
    visited.clear();
    EXPECT_FALSE(registry.visitDevice(3, 25, visit)) << "a report of state 0 removed it";
    EXPECT_FALSE(registry.visitDevice(3, 51, visit)) << "never reported";
    EXPECT_FALSE(registry.visitDevice(4, 26, visit)) << "no such connection";
    EXPECT_FALSE(registry.visitDevice(5, 7, visit)) << "a connection without its event has no name to give";
    EXPECT_TRUE(visited.empty());
}

TEST_F(ConnectionRegistryTest, collectsEveryHookBeforeBindingAndTheMostSpecificOtherwise)
{
    registry.updateConnection(connection(1, "SN-1"));
    registry.updateDevice(device(1, 4));
    // The two keys for this event run from the most specific, with ids, address and serial, to the
    // serial alone. With Every both are collected in that order, so "first" is at index 0 and the
    // SN-1 key at index 1.
    settings.set("/Events/onClientBeforeBind.0781.5567.4.SN-1", "first");
    settings.set("/Events/onClientBeforeBind.SN-1", "third");
    // The key with the ids outranks the one with only the serial. FirstOnly therefore stops at
    // this empty command and never gets to the other.
    settings.set("/Events/onClientAfterBind.0781.5567", "");
    settings.set("/Events/onClientAfterBind.SN-1", "never");

    const auto every = registry.findDeviceHooks("onClientBeforeBind", 1, 4, ConnectionRegistry::HookRun::Every);
    ASSERT_TRUE(every.has_value());
    ASSERT_EQ(every->hooks.size(), 2U);
    EXPECT_EQ(every->hooks[0].command, "first");
    EXPECT_EQ(every->hooks[1].key, "/Events/onClientBeforeBind.SN-1");

    const auto first
        = registry.findDeviceHooks("onClientAfterBind", 1, 4, ConnectionRegistry::HookRun::FirstOnly);
    ASSERT_TRUE(first.has_value());
    ASSERT_EQ(first->hooks.size(), 1U) << "an empty command still ends the search";
    EXPECT_EQ(first->hooks[0].key, "/Events/onClientAfterBind.0781.5567");

    // Address 99 was never reported, so the result has no value at all, rather than a value with
    // an empty list.
    EXPECT_FALSE(registry.findDeviceHooks("onClientAfterBind", 1, 99, ConnectionRegistry::HookRun::Every))
        << "no device, no hooks";
}

TEST_F(ConnectionRegistryTest, walksInTheSameOrderAsItsCopies)
{
    // The ids come unsorted and one is removed afterwards, so that the walk and the copy have a
    // real chance to disagree. The test does not fix which order they use, only that it is the
    // same.
    for (std::uint16_t id : { 40, 3, 17, 9, 1 })
        registry.updateConnection(connection(id, "SN"));
    registry.removeConnection(17);

    std::vector<std::uint16_t> walked;
    // The visitor returns true every time, and the walk is expected to reach all four records that
    // remain of the five.
    registry.visit([&](const ConnectionState& record) {
        walked.push_back(record.connectionEvent->connectionId);
        return true;
    });
    std::vector<std::uint16_t> copied;
    for (const ConnectionState& record : registry.copyAll())
        copied.push_back(record.connectionEvent->connectionId);
    EXPECT_EQ(walked.size(), 4U);
    EXPECT_EQ(walked, copied);
}

} // namespace
