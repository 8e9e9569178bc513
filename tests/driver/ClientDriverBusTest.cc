/*
 * Drives a client driver through the event bus and checks what it queues for its connections and
 * what it posts back. A test binds devices to ports in the driver, fills the fake services with
 * matching records, posts an event and pumps the main loop until the recorder has seen the
 * outcome. Queued messages are then read from the driver itself, while posted events are read from
 * the recorder. Since the recorder sits behind the driver on the bus, an event it has counted has
 * already been through the driver's handler. The last test leaves the bus aside and takes a queued
 * message on a second thread.
 */
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bus.h"
#include "BusBindings.h"
#include "ConnectionEvent.h"
#include "FakeDriverServices.h"
#include "Message.h"
#include "MessageType.h"
#include "OSDeviceAddedPayload.h"
#include "OsDeviceBoundEventPayload.h"
#include "TableClientDriver.h"
#include "WxLoopTest.h"

namespace {

// How long a test pumps before it concludes that nothing, or nothing more, was posted. Such a test
// always spends this time in full.
constexpr auto kQuiet = std::chrono::milliseconds { 200 };

// What reaches the end of the bus for the ids the driver posts or passes
// on. Made before the driver, so its handlers run after the driver's.
class Recorder : public wxEvtHandler {
public:
    Recorder()
    {
        // All six bound ids share one handler, which keeps the id next to the payload so that a
        // test can tell which kind was posted.
        for (const BusEventId id : { BUS_SERIAL_DEVICE_BOUND, BUS_VIDEO_DEVICE_BOUND, BUS_OTHER_DEVICE_BOUND,
                 BUS_HID_DEVICE_BOUND, BUS_OTHER_DEVICE_BOUND_2, BUS_AUDIO_DEVICE_BOUND })
            bindings_.bind(id, &Recorder::handleBound, this);
        bindings_.bind(BUS_CONNECTION_EVENT, &Recorder::handleConnectionEvent, this);
        bindings_.bind(BUS_SHUTDOWN_CONNECTIONS, &Recorder::handleShutdownConnections, this);
    }

    // Event id and a copy of the payload, in order of arrival.
    std::vector<std::pair<int, OsDeviceBoundEventPayload>> bound;
    int connectionEvents = 0;
    int shutdownConnections = 0;

private:
    void handleBound(wxThreadEvent& event)
    {
        // An event without a payload of this type is not recorded, so a test waiting for a bound
        // device fails instead of reading a wrong one.
        if (auto payload = Bus::payload<OsDeviceBoundEventPayload>(event))
            bound.emplace_back(event.GetId(), *payload);
    }
    void handleConnectionEvent(wxThreadEvent&) { ++connectionEvents; }
    void handleShutdownConnections(wxThreadEvent&) { ++shutdownConnections; }

    BusBindings bindings_;
};

class ClientDriverBusTest : public WxLoopTest {
protected:
    // Announces a connection's state on the bus. The effect shows only once the loop is pumped, so
    // callers wait for the recorder's count before they look at the driver.
    void postConnection(std::uint16_t connectionId, std::int32_t state)
    {
        ConnectionEvent event;
        event.connectionId = connectionId;
        event.state = state;
        Bus::post(BUS_CONNECTION_EVENT, event);
    }

    // The order of these members matters: the recorder is constructed first to come after the
    // driver on the bus, and the services outlive the driver, which holds a pointer to them.
    Recorder recorder;
    FakeDriverServices services;
    TableClientDriver driver { &services };
};

TEST_F(ClientDriverBusTest, aClosedConnectionUnbindsEachOfItsDevicesThenSaysItClosed)
{
    driver.bindDevice(4, 10, 1);
    driver.bindDevice(4, 11, 2);
    driver.bindDevice(4, 12, 3);
    driver.bindDevice(5, 10, 4);

    postConnection(4, ConnectionEvent::kStateClosed);
    ASSERT_TRUE(pumpUntil([&] { return recorder.connectionEvents == 1; }));

    // Three unbind messages, one for each device of connection 4, and then the closing message.
    const auto queued = driver.takeQueued();
    ASSERT_EQ(queued.size(), 4u);
    std::set<std::uint32_t> unbound;
    // The order among the unbind messages is left open, so their addresses are gathered in a set;
    // only the closing message has a fixed place, the last.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(queued[i].message->type(), MSG_UNBIND_ACK);
        EXPECT_EQ(queued[i].message->payloadLength(), 0u);
        EXPECT_EQ(queued[i].connectionId, 4);
        unbound.insert(queued[i].message->deviceAddress());
    }
    EXPECT_EQ(unbound, (std::set<std::uint32_t> { 10, 11, 12 }));
    EXPECT_EQ(queued[3].message->type(), MSG_DRIVER_CONNECTION_CLOSED);
    EXPECT_EQ(queued[3].message->deviceAddress(), 4u) << "the connection id";
    // Device 10 exists on both connections. Only the one on connection 5 may remain, which shows
    // that devices are matched by connection as well as by address.
    EXPECT_EQ(driver.boundDeviceCount(), 1u);
    EXPECT_EQ(driver.devicePort(5, 10), 4);
}

TEST_F(ClientDriverBusTest, aClosedConnectionWithoutDevicesOnlySaysItClosed)
{
    driver.bindDevice(5, 10, 4);
    postConnection(4, ConnectionEvent::kStateClosed);
    ASSERT_TRUE(pumpUntil([&] { return recorder.connectionEvents == 1; }));
    const auto queued = driver.takeQueued();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].message->type(), MSG_DRIVER_CONNECTION_CLOSED);
}

TEST_F(ClientDriverBusTest, otherConnectionStatesChangeNothing)
{
    driver.bindDevice(4, 10, 1);
    // States are combined as bits; these two together, without the closed state, must neither
    // unbind device 10 nor queue a message.
    postConnection(4, ConnectionEvent::kStateConnected | ConnectionEvent::kStateHelloHandled);
    ASSERT_TRUE(pumpUntil([&] { return recorder.connectionEvents == 1; }));
    EXPECT_EQ(driver.queuedCount(), 0u);
    EXPECT_EQ(driver.boundDeviceCount(), 1u);
}

// Pairs the id that announces a new system device with the id the driver must answer with.
struct SystemDeviceCase {
    const char* name;
    BusEventId added;
    BusEventId bound;
};

class ClientDriverSystemDeviceTest : public ClientDriverBusTest,
                                     public ::testing::WithParamInterface<SystemDeviceCase> { };

// The system device names only its port, 2. The driver has to get from there to device 10 on
// connection 4, then gather the payload from the device's record, its hub and the connection. The
// hub's own port is 3, so a mix-up of the two ports would show.
TEST_P(ClientDriverSystemDeviceTest, aSystemDeviceOnAUsedPortIsReportedAsBound)
{
    services.addConnection(4, { 5, 0, 0 }, "SRV-1");
    FakeDriverServices::Device device { 0x1234, 0x5678, "DEV-9", {} };
    device.hub.port = 3;
    device.hub.address = 77;
    device.hub.containerID[0] = 0xAB;
    device.hub.containerIDPrefix = 2;
    services.addDevice(4, 10, device);
    driver.bindDevice(4, 10, 2);

    OSDeviceAddedPayload added;
    added.name = "/dev/cu.usbmodem1";
    added.port = 2;
    Bus::post(GetParam().added, added);
    ASSERT_TRUE(pumpUntil([&] { return !recorder.bound.empty(); }));

    ASSERT_EQ(recorder.bound.size(), 1u);
    EXPECT_EQ(recorder.bound[0].first, GetParam().bound);
    const OsDeviceBoundEventPayload& payload = recorder.bound[0].second;
    EXPECT_EQ(payload.connectionId, 4);
    EXPECT_EQ(payload.address, 10u);
    EXPECT_EQ(payload.idVendor, 0x1234);
    EXPECT_EQ(payload.idProduct, 0x5678);
    EXPECT_EQ(payload.deviceSerial, "DEV-9");
    EXPECT_EQ(payload.comPortName, "/dev/cu.usbmodem1");
    EXPECT_EQ(payload.serverSerial, "SRV-1");
    EXPECT_EQ(payload.parentHubAddress, 77u);
    EXPECT_EQ(payload.parentHubContainerID[0], 0xAB);
    EXPECT_EQ(payload.parentHubPort, 3);
    EXPECT_EQ(payload.parentHubContainerIDPrefix, 2);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ClientDriverSystemDeviceTest,
    ::testing::Values(SystemDeviceCase { "serial", BUS_OS_SERIAL_DEVICE_ADDED, BUS_SERIAL_DEVICE_BOUND },
        SystemDeviceCase { "video", BUS_OS_VIDEO_DEVICE_ADDED, BUS_VIDEO_DEVICE_BOUND },
        SystemDeviceCase { "other", BUS_OS_DEVICE_ADDED_OTHER, BUS_OTHER_DEVICE_BOUND },
        SystemDeviceCase { "hid", BUS_OS_HID_DEVICE_ADDED, BUS_HID_DEVICE_BOUND },
        SystemDeviceCase { "other2", BUS_OS_DEVICE_ADDED_OTHER_2, BUS_OTHER_DEVICE_BOUND_2 },
        SystemDeviceCase { "audio", BUS_OS_AUDIO_DEVICE_ADDED, BUS_AUDIO_DEVICE_BOUND }),
    [](const ::testing::TestParamInfo<SystemDeviceCase>& info) { return std::string(info.param.name); });

// The defaults describe a device that can be placed; each case changes a single condition, so a
// failure points to that condition.
struct UnmatchedCase {
    const char* name;
    std::uint16_t port = 2;
    bool knownConnection = true;
    bool knownDevice = true;
};

class ClientDriverUnmatchedDeviceTest : public ClientDriverBusTest,
                                        public ::testing::WithParamInterface<UnmatchedCase> { };

TEST_P(ClientDriverUnmatchedDeviceTest, postsNothingForADeviceItCannotPlace)
{
    if (GetParam().knownConnection)
        services.addConnection(4, { 5, 0, 0 }, "SRV-1");
    if (GetParam().knownDevice)
        services.addDevice(4, 10, {});
    // The driver holds this binding in every case, even when the services know neither the
    // connection nor the device.
    driver.bindDevice(4, 10, 2);

    OSDeviceAddedPayload added;
    added.name = "/dev/cu.x";
    added.port = GetParam().port;
    Bus::post(BUS_OS_SERIAL_DEVICE_ADDED, added);
    // There is no event to wait for when nothing is posted, so the loop runs for the whole quiet
    // time.
    pumpFor(kQuiet);
    EXPECT_TRUE(recorder.bound.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ClientDriverUnmatchedDeviceTest,
    ::testing::Values(UnmatchedCase { .name = "noDeviceOnThePort", .port = 3 },
        UnmatchedCase { .name = "connectionGone", .knownConnection = false },
        UnmatchedCase { .name = "deviceNotInTheRecords", .knownDevice = false }),
    [](const ::testing::TestParamInfo<UnmatchedCase>& info) { return std::string(info.param.name); });

TEST_F(ClientDriverBusTest, onlyTheFirstDeviceOnAPortNumberIsTried)
{
    services.addConnection(4, { 5, 0, 0 }, "SRV-1");
    driver.bindDevice(4, 10, 2);
    driver.bindDevice(4, 11, 2);
    // Only one of the two is in the records; whichever comes first in the
    // map is the only one tried, so at most one is posted.
    services.addDevice(4, 10, {});
    services.addDevice(4, 11, {});

    OSDeviceAddedPayload added;
    added.port = 2;
    Bus::post(BUS_OS_HID_DEVICE_ADDED, added);
    ASSERT_TRUE(pumpUntil([&] { return !recorder.bound.empty(); }));
    // The wait above ends at the first post; pumping on gives a second one time to arrive and be
    // counted.
    pumpFor(kQuiet);
    EXPECT_EQ(recorder.bound.size(), 1u);
}

TEST_F(ClientDriverBusTest, shutDownStopsTheDriverAndHandsOnToTheConnections)
{
    Bus::post(BUS_SHUTDOWN_DRIVER);
    ASSERT_TRUE(pumpUntil([&] { return recorder.shutdownConnections == 1; }));
    EXPECT_EQ(driver.shutdowns, 1);

    // Its handlers are unbound now: a second request reaches it no more,
    // nor does the end of a connection.
    driver.bindDevice(4, 10, 1);
    Bus::post(BUS_SHUTDOWN_DRIVER);
    // Device 10 is bound on this connection, so a handler still in place would queue an unbind and
    // a closing message. The recorder's count shows that the event went round the bus, which makes
    // the empty queue meaningful.
    postConnection(4, ConnectionEvent::kStateClosed);
    ASSERT_TRUE(pumpUntil([&] { return recorder.connectionEvents == 1; }));
    EXPECT_EQ(driver.shutdowns, 1);
    EXPECT_EQ(driver.queuedCount(), 0u);
}

// The take may start before or after the message is queued; either way it must return that
// message.
TEST_F(ClientDriverBusTest, theDriverThreadWaitsForTheNextEntry)
{
    std::optional<std::uint32_t> taken;
    std::thread taker([&] {
        auto entry = driver.driverTxBlockingTake();
        // An entry without a message is stored as 0, which fails the comparison with 42 instead of
        // dereferencing null.
        taken = entry.message ? entry.message->deviceAddress() : 0;
    });
    auto message = Message::create(MSG_UNBIND_ACK, 0);
    message->setDeviceAddress(42);
    driver.queueDriverMsg(std::move(message), 4);
    // Joining first makes the other thread's write to taken visible here.
    taker.join();
    EXPECT_EQ(taken, 42u);
}

} // namespace
