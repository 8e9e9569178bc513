/*
 * Checks what the application records about connections and their devices when events arrive over
 * the bus, and how it forms a server's key from name, serial and interface. The record tests post
 * an event, pump the loop until a sentinel handler behind the application has seen it, and then
 * read a copy of the record. That makes each helper call synchronous, so a test reads as a list of
 * events with checks in between. The key tests need no events: they set two flags and compare one
 * returned string.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bus.h"
#include "BusHandlers.h"
#include "ConnectionEvent.h"
#include "DeviceEvent.h"
#include "LocalApplication.h"
#include "OsDeviceBoundEventPayload.h"
#include "WxLoopTest.h"

namespace {

// A handler bound before the application's, so it runs after them: once it
// has seen the event, the application's record keeping has run too.
class Sentinel : public wxEvtHandler {
public:
    Sentinel()
    {
        for (BusEventId id : { BUS_CONNECTION_EVENT, BUS_DEVICE_EVENT, BUS_SERIAL_DEVICE_BOUND })
            BusHandlers::of(*wxTheApp).Bind(wxEVT_THREAD, &Sentinel::handle, this, id);
    }
    // wxWidgets finds a binding to remove by its event type, method, object and id, so this loop
    // has to name the same three ids as the constructor.
    ~Sentinel() override
    {
        for (BusEventId id : { BUS_CONNECTION_EVENT, BUS_DEVICE_EVENT, BUS_SERIAL_DEVICE_BOUND })
            BusHandlers::instance().Unbind(wxEVT_THREAD, &Sentinel::handle, this, id);
    }
    // Does not skip the event, so handlers bound even earlier would not get it.
    void handle(wxThreadEvent&) { ++seen; }
    int seen = 0;
};

class LocalApplicationRecordsTest : public WxLoopTest {
protected:
    // The application is made and bound anew for each test, so no record carries over from one
    // test to the next.
    void SetUp() override
    {
        WxLoopTest::SetUp();
        app = std::make_unique<LocalApplication>(wxTheApp);
        app->bindApplicationHandlers();
    }
    // Reverses SetUp(): the application goes first, while what the base class set up is still
    // there.
    void TearDown() override
    {
        app.reset();
        WxLoopTest::TearDown();
    }

    // Posts one event and returns once the sentinel's count has risen, which means the
    // application's handlers have run and skipped it. If a handler kept the event, the wait would
    // fail here. The assertion leaves only this helper, so the calling test goes on to its own
    // checks.
    template <class Record> void deliver(BusEventId id, const Record& record)
    {
        const int before = sentinel.seen;
        Bus::post(id, record);
        ASSERT_TRUE(pumpUntil([&] { return sentinel.seen > before; }));
    }

    void connection(std::uint16_t id, std::int32_t state, const wxString& serverName = "server")
    {
        ConnectionEvent event;
        event.connectionId = id;
        event.state = state;
        event.serverName = serverName;
        deliver(BUS_CONNECTION_EVENT, event);
    }

    void device(std::uint16_t connectionId, std::uint32_t address, std::uint8_t state, const wxString& product = "")
    {
        DeviceEvent event;
        event.connectionId = connectionId;
        event.address = address;
        event.state = state;
        event.product = product;
        deliver(BUS_DEVICE_EVENT, event);
    }

    void serialPort(std::uint16_t connectionId, std::uint32_t address, const wxString& name)
    {
        OsDeviceBoundEventPayload bound;
        bound.connectionId = connectionId;
        bound.address = address;
        bound.comPortName = name;
        deliver(BUS_SERIAL_DEVICE_BOUND, bound);
    }

    // A copy of the record kept under id; null when there is none.
    std::unique_ptr<ConnectionState> record(std::uint16_t id)
    {
        // The copy is a snapshot: events delivered later do not change it, so tests call record()
        // again after each step.
        const auto found = app->registry().findConnection(id);
        return found ? std::make_unique<ConnectionState>(*found) : nullptr;
    }

    // Device addresses in the order the record keeps them. The list is empty both without a record
    // and with a record that has no devices; tests that care about the difference check record()
    // as well.
    std::vector<std::uint32_t> addresses(std::uint16_t id)
    {
        std::vector<std::uint32_t> out;
        if (const auto state = record(id))
            for (const DeviceEvent& entry : state->devices)
                out.push_back(entry.address);
        return out;
    }

    // Built with the fixture, before SetUp() makes the application. Bound later, it would be
    // called first, and since it does not skip, the application would get no event.
    Sentinel sentinel;
    std::unique_ptr<LocalApplication> app;
};

constexpr std::int32_t kConnecting = ConnectionEvent::kStateConnecting;
// States are bit sets; a ready connection has both bits, and the tests expect a record for it just
// as for one that is still connecting.
constexpr std::int32_t kReady = ConnectionEvent::kStateConnected | ConnectionEvent::kStateHelloHandled;
constexpr std::int32_t kClosed = ConnectionEvent::kStateClosed;
constexpr std::uint8_t kAttached = DeviceEvent::kStateAttached;
constexpr std::uint8_t kInUse = DeviceEvent::kStateAttached | DeviceEvent::kStateBound;

TEST_F(LocalApplicationRecordsTest, connectingOrConnectedEventsKeepOneRecordWithTheLatestEvent)
{
    connection(5, kConnecting, "first");
    ASSERT_NE(record(5), nullptr);
    // Gives the record something to lose: if the second connection event replaced the whole record
    // instead of its event, address 10 would be gone below.
    device(5, 10, kAttached);

    connection(5, kReady, "second");
    ASSERT_NE(record(5), nullptr);
    EXPECT_EQ(record(5)->connectionEvent->serverName, "second");
    EXPECT_EQ(addresses(5), std::vector<std::uint32_t>({ 10 })) << "a later event keeps the devices";
    EXPECT_EQ(app->registry().connectionCount(), 1U);
}

TEST_F(LocalApplicationRecordsTest, devicesAreKeptNewestFirstAndLeaveWithStateZero)
{
    connection(1, kReady);
    device(1, 10, kAttached, "old");
    device(1, 11, kAttached);
    device(1, 12, kInUse);
    EXPECT_EQ(addresses(1), std::vector<std::uint32_t>({ 12, 11, 10 }));

    // Address 10 is the oldest and so sits last, which is why back() is the entry to look at. The
    // update changes its product from old to new and its state to in use without moving it to the
    // front.
    device(1, 10, kInUse, "new");
    EXPECT_EQ(addresses(1), std::vector<std::uint32_t>({ 12, 11, 10 })) << "an update keeps the place";
    EXPECT_EQ(record(1)->devices.back().product, "new");
    EXPECT_EQ(record(1)->devices.back().state, kInUse);

    device(1, 11, 0);
    EXPECT_EQ(addresses(1), std::vector<std::uint32_t>({ 12, 10 }));
    device(1, 99, 0);
    EXPECT_EQ(addresses(1), std::vector<std::uint32_t>({ 12, 10 })) << "an unknown device leaving changes nothing";
}

// The early report must be dropped, not stored until the connection appears: the list is still
// empty after connection 3 gets its record, and only a fresh report adds address 10.
TEST_F(LocalApplicationRecordsTest, deviceOfAConnectionWithoutRecordIsIgnoredAndNotBroughtBackLater)
{
    device(3, 10, kAttached);
    EXPECT_EQ(record(3), nullptr);
    connection(3, kReady);
    EXPECT_TRUE(addresses(3).empty());
    device(3, 10, kAttached);
    EXPECT_EQ(addresses(3), std::vector<std::uint32_t>({ 10 }));
}

// Both connections use address 10, so removing it from connection 2 would also empty connection 1
// if devices were matched by address alone.
TEST_F(LocalApplicationRecordsTest, devicesOfOneConnectionDoNotMixWithAnother)
{
    connection(1, kReady);
    connection(2, kReady);
    device(1, 10, kAttached);
    device(2, 10, kAttached);
    device(2, 10, 0);
    EXPECT_EQ(addresses(1), std::vector<std::uint32_t>({ 10 }));
    EXPECT_TRUE(addresses(2).empty());
}

TEST_F(LocalApplicationRecordsTest, closedConnectionDropsItsRecordAndPurgesTheListsEvenWithoutRecord)
{
    connection(1, kReady);
    device(1, 10, kInUse);
    // The payloads take the address first and the connection second, so (11, 2) is device 11 of
    // connection 2. The same entry stands twice in the kicked-off list to show that a purge
    // removes every match and not just the first.
    app->pendingUseDevices = { QualifiedAddressPayload(10, 1), QualifiedAddressPayload(11, 2) };
    app->kickedOffDevices = { QualifiedAddressPayload(10, 1), QualifiedAddressPayload(10, 1) };
    app->pendingPasswords.push_back(AddressConnIdStringPayload(10, 1, "secret"));
    app->pendingPasswords.push_back(AddressConnIdStringPayload(10, 2, "other"));

    connection(1, kClosed);
    EXPECT_EQ(record(1), nullptr);
    EXPECT_EQ(app->pendingUseDevices, std::list<QualifiedAddressPayload>({ QualifiedAddressPayload(11, 2) }));
    EXPECT_TRUE(app->kickedOffDevices.empty());
    ASSERT_EQ(app->pendingPasswords.size(), 1U);
    EXPECT_EQ(app->pendingPasswords.front().connectionId, 2);

    connection(2, kClosed);
    EXPECT_TRUE(app->pendingUseDevices.empty()) << "purged although connection 2 never had a record";
    EXPECT_TRUE(app->pendingPasswords.empty());
}

TEST_F(LocalApplicationRecordsTest, serialPortNamesAreJoinedPerDeviceAndLeaveWithIt)
{
    // No record exists yet, so this name must leave no trace: the joined text expected below has
    // ttyACM0 once, from the report after the connection.
    serialPort(1, 10, "/dev/ttyACM0");
    connection(1, kReady);
    device(1, 10, kInUse);
    serialPort(1, 10, "/dev/ttyACM0");
    serialPort(1, 10, "/dev/ttyACM1");
    // Device 11 was never reported, yet its port name is kept under its address.
    serialPort(1, 11, "/dev/ttyUSB0");
    EXPECT_EQ(record(1)->comPortNames.at(10), "/dev/ttyACM0,/dev/ttyACM1");
    EXPECT_EQ(record(1)->comPortNames.at(11), "/dev/ttyUSB0");

    device(1, 10, 0);
    EXPECT_FALSE(record(1)->comPortNames.contains(10));
    EXPECT_TRUE(record(1)->comPortNames.contains(11));
}

TEST_F(LocalApplicationRecordsTest, recordHandlersPassEachEventOn)
{
    // The sentinel is bound before the application, so it only sees what
    // the application's handlers skipped.
    const int before = sentinel.seen;
    connection(1, kReady);
    device(1, 10, kAttached);
    serialPort(1, 10, "/dev/ttyACM0");
    EXPECT_EQ(sentinel.seen, before + 3);
}

// One row of the key test: the two flags, the three texts a server is described by, and the key
// they must give.
struct ServerKeyCase {
    const char* name;
    bool byName;
    bool byInterface;
    const char* serverName;
    const char* serial;
    const char* interfaceName;
    const char* expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in messages instead
// of its raw bytes.
void PrintTo(const ServerKeyCase& c, std::ostream* out)
{
    *out << c.name;
}

class ServerKeyTest : public ::testing::TestWithParam<ServerKeyCase> {
};

TEST_P(ServerKeyTest, isFormedFromTheQualifyFlags)
{
    // The flags are read when the key is asked for, so setting them on a finished application is
    // enough and no handlers are bound.
    const ServerKeyCase& c = GetParam();
    LocalApplication app(wxTheApp);
    app.qualifyByName = c.byName;
    app.qualifyByInterface = c.byInterface;
    EXPECT_EQ(app.qualifiedServerKey(wxString::FromUTF8(c.serverName), wxString::FromUTF8(c.serial),
                  wxString::FromUTF8(c.interfaceName)),
        wxString::FromUTF8(c.expected));
}

// The name or the serial comes first, then a bar and the interface if that is wanted and not
// empty. Encoding works on the parts, so the joining bar stays as it is: SN and e/0 give SN|e%2F0.
// The literal with the umlaut is split because the c that follows is a hex digit and would be read
// as part of the escape.
INSTANTIATE_TEST_SUITE_P(LocalApplication, ServerKeyTest,
    ::testing::Values(
        ServerKeyCase { "serialAlone", false, false, "hub", "SN1", "eth0", "SN1" },
        ServerKeyCase { "nameAlone", true, false, "hub", "SN1", "eth0", "hub" },
        ServerKeyCase { "serialAndInterface", false, true, "hub", "SN1", "eth0", "SN1|eth0" },
        ServerKeyCase { "nameAndInterface", true, true, "hub", "SN1", "eth0", "hub|eth0" },
        ServerKeyCase { "emptyInterfaceAddsNoBar", false, true, "hub", "SN1", "", "SN1" },
        ServerKeyCase { "emptySerialGivesEmptyKey", false, false, "hub", "", "", "" },
        ServerKeyCase { "nonAsciiKept", true, false, "K\xC3\xBC" "che", "", "", "K\xC3\xBC" "che" },
        ServerKeyCase { "singleDotsKept", true, false, "hub.example.com", "", "", "hub.example.com" },
        // A server chooses its name and serial; none of them may step into
        // another group or entry of the configuration file.
        ServerKeyCase { "slashEncoded", true, false, "../Events/x", "", "", "%2E%2E%2FEvents%2Fx" },
        ServerKeyCase { "backslashEncoded", false, false, "", "a\\b", "", "a%5Cb" },
        ServerKeyCase { "controlEncoded", false, false, "", "a\nb\x01", "", "a%0Ab%01" },
        ServerKeyCase { "percentEncoded", false, false, "", "100%", "", "100%25" },
        ServerKeyCase { "interfaceEncodedToo", false, true, "", "SN", "e/0", "SN|e%2F0" }),
    [](const ::testing::TestParamInfo<ServerKeyCase>& info) { return std::string(info.param.name); });

} // namespace
