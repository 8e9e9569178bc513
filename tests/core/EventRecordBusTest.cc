/*
 * Sends event records from a second thread through the bus and checks what the handlers on the
 * loop receive. The posting thread builds the samples, posts them and then alters its own copies;
 * the test thread runs the loop until the reading Keepers hold a record. Those must equal freshly
 * built samples, which shows that neither the poster's later changes nor another handler's reach
 * them.
 */
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Bus.h"
#include "BusBindings.h"
#include "EventPrinters.h"
#include "Events.h"
#include "WxLoopTest.h"

namespace {

using EventRecordBusTest = WxLoopTest;

DeviceEvent sampleDevice()
{
    DeviceEvent record;
    // The literal is split because c is a hex digit and would otherwise be read as part of the
    // escape \xBC.
    record.vendor = wxString::FromUTF8("Dr\xC3\xBC"
                                       "cker");
    record.address = 42;
    record.connectionId = 3;
    record.state = DeviceEvent::kStateAttached | DeviceEvent::kStateBound;
    record.connectionUUID.fill(0xAB);
    record.boundConnectionUUID.fill(0xAB);
    record.boundConnectionIp = { 10, 0, 0, 9 };
    record.nickname = "Scanner";
    return record;
}

ConnectionEvent sampleConnection()
{
    ConnectionEvent record;
    record.serverName = "Lab";
    record.host = "10.0.0.7";
    record.port = 7575;
    record.connectionId = 3;
    record.state = ConnectionEvent::kStateConnected;
    record.connectedTime = 1709301909;
    record.uuid.fill(0xCD);
    record.skylanePin = { 1, 2, 3, 4 };
    return record;
}

// Takes its own copy of the record out of the event and, when asked, spoils
// it, as a careless handler might.
template <class Record> class Keeper {
public:
    explicit Keeper(bool spoil)
        : spoil_(spoil)
    {
    }

    void handle(wxThreadEvent& event)
    {
        // The optional stays empty until a payload arrives, which is what the test waits for.
        kept = Bus::payload<Record>(event);
        if (kept && spoil_)
            spoilRecord(*kept);
        // Skip lets the event go on to the handlers bound earlier; without it the spoiler would be
        // the last to see it.
        event.Skip();
    }

    std::optional<Record> kept;

private:
    static void spoilRecord(DeviceEvent& record)
    {
        record.vendor = "spoilt";
        record.connectionUUID.fill(0);
    }
    static void spoilRecord(ConnectionEvent& record)
    {
        record.serverName = "spoilt";
        record.uuid.fill(0);
    }

    bool spoil_;
};

TEST_F(EventRecordBusTest, aRecordOutlivesItsPosterAndEachHandlerCopyIsItsOwn)
{
    Keeper<DeviceEvent> deviceReader(false), deviceSpoiler(true);
    Keeper<ConnectionEvent> connectionReader(false), connectionSpoiler(true);
    // Declared after the keepers and so destroyed before them: the handler pointers it was given
    // stay valid for its whole life.
    BusBindings bindings;
    bindings.bind(BUS_DEVICE_EVENT, &Keeper<DeviceEvent>::handle, &deviceReader);
    // Bound last, so it runs first and spoils its copy before the reader's turn.
    bindings.bind(BUS_DEVICE_EVENT, &Keeper<DeviceEvent>::handle, &deviceSpoiler);
    bindings.bind(BUS_CONNECTION_EVENT, &Keeper<ConnectionEvent>::handle, &connectionReader);
    bindings.bind(BUS_CONNECTION_EVENT, &Keeper<ConnectionEvent>::handle, &connectionSpoiler);

    // The records die with the posting thread, before the loop has run.
    std::thread([] {
        DeviceEvent device = sampleDevice();
        ConnectionEvent connection = sampleConnection();
        Bus::post(BUS_DEVICE_EVENT, device);
        Bus::post(BUS_CONNECTION_EVENT, connection);
        // Altered only after posting, so a bus that still shared the record would fail the
        // comparison below.
        device.vendor = "changed after posting";
        connection.serverName = "changed after posting";
    }).join();

    // Waiting for the readers is enough, since the spoilers have their turn first on the same
    // events.
    ASSERT_TRUE(pumpUntil([&] { return deviceReader.kept && connectionReader.kept; }));
    EXPECT_EQ(*deviceReader.kept, sampleDevice());
    EXPECT_EQ(*connectionReader.kept, sampleConnection());
    ASSERT_TRUE(deviceSpoiler.kept && connectionSpoiler.kept);
    EXPECT_EQ(deviceSpoiler.kept->vendor, "spoilt");
    EXPECT_EQ(connectionSpoiler.kept->serverName, "spoilt");
}

} // namespace
