/*
 * Builds a LocalApplication on the test event loop, feeds it connection and device events through
 * the bus, and lets a test read back what came of them. SetUp() fills in the services, makes the
 * application and binds its handlers, then adds the event log and the marker handler; TearDown()
 * undoes this in reverse. The deliver methods post an event and then settle, so their caller sees
 * the state after the handlers ran. Results come back through the configuration, files in the
 * temporary directory, the event log and the list of delays.
 */
#include "UseFlowFixture.h"

#include <fstream>

#include "ConfigurationStore.h"
#include "ReadFile.h"

namespace {

// The id that marks how far the loop has handled the queue; nothing of
// the application is bound to it in these tests.
constexpr BusEventId kMarkerId = BUS_APP_NOOP;
// How many generations of events settle() waits for: a by-address
// request posts a toggle, which posts a use, which posts the request to
// the server.
constexpr int kSettleRounds = 5;

} // namespace

PostedEventLog::PostedEventLog(const std::vector<BusEventId>& ids)
{
    for (const BusEventId id : ids)
        bindings_.bind(id, &PostedEventLog::record, this);
}

std::size_t PostedEventLog::count(BusEventId id) const
{
    std::size_t n = 0;
    for (const auto& event : events_)
        n += event->GetId() == id ? 1 : 0;
    return n;
}

std::vector<BusEventId> PostedEventLog::order() const
{
    std::vector<BusEventId> ids;
    ids.reserve(events_.size());
    for (const auto& event : events_)
        ids.push_back(static_cast<BusEventId>(event->GetId()));
    return ids;
}

void PostedEventLog::record(wxThreadEvent& event)
{
    // The event loop destroys the posted event after handling it, so the log keeps its own clone.
    // Clone() returns a wxEvent pointer that the caller owns, hence the cast and the unique_ptr.
    events_.emplace_back(static_cast<wxThreadEvent*>(event.Clone()));
    // Without Skip() the search would end here and the application's handlers would not see the
    // event.
    event.Skip();
}

void UseFlowFixture::SetUp()
{
    WxLoopTest::SetUp();
    driverFactory = [this] { return std::make_unique<TestClientDriver>(driverAttaches, driverCalls); };
    // Looks up driverFactory at the time of the call, so a test may still replace or empty it
    // after SetUp().
    appServices.clientDriverFactory = [this]() -> std::unique_ptr<ClientDriver> {
        return driverFactory ? driverFactory() : nullptr;
    };
    // Captures the shared log instead of the fixture, so a late call still finds it alive. The
    // zero it returns is the wait itself; the delay asked for is only recorded.
    appServices.autoUseDelayTime = [log = delayLog_](std::chrono::seconds delay) {
        std::lock_guard lock(log->mutex);
        log->delays.push_back(delay);
        return std::chrono::milliseconds { 0 };
    };
    app = std::make_unique<LocalApplication>(wxTheApp, appServices);
    app->openConfiguration(std::make_unique<ConfigurationStore>(wxString((dir / "qvui.ini").string())));
    app->redirectPath = wxString((dir / "response.txt").string());
    app->bindApplicationHandlers();
    posted = std::make_unique<PostedEventLog>(std::vector<BusEventId> { BUS_USE_DEVICE,
        BUS_PERFORM_USE_DEVICE, BUS_PERFORM_STOP_USING_DEVICE, BUS_DISPLAY_COALESCABLE_MESSAGE_BOX,
        BUS_SET_DEVICE_NICKNAME, BUS_SEND_IGNORE_DEVICE, BUS_TOGGLE_AUTO_USE_DEVICE_PORT,
        BUS_TOGGLE_AUTO_USE_DEVICE, BUS_TOGGLE_AUTO_USE_PORT, BUS_TOGGLE_AUTO_USE_HUB,
        BUS_REQUEST_DEVICE_PASSWORD, BUS_USE_DEVICE_WITH_PASSWORD, BUS_UPDATE_PRESAVED_PASSWORD });
    markerBindings_.bind(kMarkerId, &UseFlowFixture::handleMarker, this);
}

void UseFlowFixture::TearDown()
{
    markerBindings_.unbindAll();
    posted.reset();
    // The shut-down deletes the driver in the product; these tests have none.
    app->driverSink.set(nullptr);
    // The sink was emptied first, so it no longer refers to the driver deleted here. With no
    // driver made, this deletes null, which does nothing.
    delete app->clientDriver;
    app->clientDriver = nullptr;
    app.reset();
    WxLoopTest::TearDown();
}

void UseFlowFixture::handleMarker(wxThreadEvent&)
{
    ++markersSeen_;
}

void UseFlowFixture::settle()
{
    // A marker comes up after everything queued before it, but what those handlers post lands
    // behind it. Round one thus covers the events already queued, round two what they posted, and
    // so on to the fifth generation.
    for (int round = 0; round < kSettleRounds; ++round) {
        const int before = markersSeen_;
        Bus::post(kMarkerId);
        // A failed assertion leaves only settle(); the calling test is marked failed but runs on.
        ASSERT_TRUE(pumpUntil([&] { return markersSeen_ > before; }));
    }
}

void UseFlowFixture::connect(std::uint16_t connectionId, const wxString& serverSerial,
    const wxString& serverName, const wxString& host, std::int32_t port)
{
    ConnectionEvent connection;
    connection.connectionId = connectionId;
    connection.state = ConnectionEvent::kStateConnected | ConnectionEvent::kStateHelloHandled;
    connection.serverSerial = serverSerial;
    connection.serverName = serverName;
    connection.host = host;
    connection.port = port;
    // The same byte that device() writes for Holder::Us, so such a device carries this
    // connection's UUID.
    connection.uuid.fill(kOurUuidByte);
    deliverConnection(connection);
}

void UseFlowFixture::deliverConnection(const ConnectionEvent& connection)
{
    Bus::post(BUS_CONNECTION_EVENT, connection);
    settle();
}

DeviceEvent UseFlowFixture::device(std::uint16_t connectionId, std::uint32_t address, std::uint8_t state,
    Holder holder, std::uint16_t vendor, std::uint16_t product, const wxString& productName)
{
    DeviceEvent event;
    event.connectionId = connectionId;
    event.address = address;
    event.state = state;
    event.idVendor = vendor;
    event.idProduct = product;
    event.product = productName;
    {
        // The server's names come from the registry, so connect() has to run before device();
        // otherwise these fields keep their defaults.
        const auto found = app->registry().findConnection(connectionId);
        if (found && found->connectionEvent) {
            // As the protocol handler fills it in from its connection.
            const ConnectionEvent& connection = *found->connectionEvent;
            event.serverSerial = connection.serverSerial;
            event.serverName = connection.serverName;
            event.serverInterfaceName = connection.interfaceName;
        }
    }
    event.connectionUUID.fill(kOurUuidByte);
    // Holder::None leaves the field as DeviceEvent starts it.
    if (holder == Holder::Us)
        event.boundConnectionUUID.fill(kOurUuidByte);
    else if (holder == Holder::Other)
        event.boundConnectionUUID.fill(0x77);
    deliverDevice(event);
    return event;
}

void UseFlowFixture::deliverDevice(const DeviceEvent& event)
{
    Bus::post(BUS_DEVICE_EVENT, event);
    settle();
}

wxString UseFlowFixture::key(const wxString& key)
{
    wxString value;
    return app->configReadString(key, &value) ? value : wxString("<absent>");
}

wxString UseFlowFixture::marking(const std::string& name) const
{
    // Appending keeps one line for each run, in the order the hooks ran. The path is quoted, but
    // name is not, so it should be a plain word such as after-bind.
    return wxString::Format("echo %s >> '%s'", name, (dir / "markers").string());
}

std::vector<std::string> UseFlowFixture::markers() const
{
    // If no hook has run there is no file; the first getline then fails and the result is empty.
    std::ifstream in(dir / "markers");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string UseFlowFixture::response() const
{
    return readFile(dir / "response.txt");
}

std::vector<std::chrono::seconds> UseFlowFixture::delays() const
{
    // The returned copy is made before the lock is released.
    std::lock_guard lock(delayLog_->mutex);
    return delayLog_->delays;
}
