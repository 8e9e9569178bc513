#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <wx/event.h>

#include "Bus.h"
#include "BusBindings.h"
#include "ConnectionEvent.h"
#include "DeviceEvent.h"
#include "LocalApplication.h"
#include "LogCapture.h"
#include "QualifiedAddressPayload.h"
#include "TempDir.h"
#include "TestClientDriver.h"
#include "WxLoopTest.h"

// Keeps a copy of every event of the given ids when it is posted: bound
// after the application's handlers, so it runs before them, and passes
// each event on.
class PostedEventLog : public wxEvtHandler {
public:
    explicit PostedEventLog(const std::vector<BusEventId>& ids);

    [[nodiscard]] std::size_t count(BusEventId id) const;
    // The id of every event kept, oldest first.
    [[nodiscard]] std::vector<BusEventId> order() const;
    // The records of every event of that id, oldest first.
    template <class Record> [[nodiscard]] std::vector<Record> records(BusEventId id) const;
    void clear() { events_.clear(); }

private:
    void record(wxThreadEvent& event);

    std::vector<std::unique_ptr<wxThreadEvent>> events_;
    BusBindings bindings_;
};

// Who holds a device the tests report: nobody, this client, another one.
enum class Holder { None, Us, Other };

// The application's use flow on the harness's event loop: a
// LocalApplication with its handlers bound, a configuration file in a
// fresh directory, one-shot messages going to a file there, a test client
// driver, and delayed uses that record their delay instead of sleeping.
class UseFlowFixture : public WxLoopTest {
protected:
    static constexpr std::uint16_t kVendor = 0x0781;
    static constexpr std::uint16_t kProduct = 0x5567;
    // This client's connection as the test servers name it.
    static constexpr std::uint8_t kOurUuidByte = 0x40;

    void SetUp() override;
    void TearDown() override;

    // A connected server with the given name and serial.
    void connect(std::uint16_t connectionId, const wxString& serverSerial = "SER1",
        const wxString& serverName = "server", const wxString& host = "10.0.0.1", std::int32_t port = 7575);
    void deliverConnection(const ConnectionEvent& connection);
    // A device as the server reports it, held by the given client.
    DeviceEvent device(std::uint16_t connectionId, std::uint32_t address, std::uint8_t state,
        Holder holder = Holder::None, std::uint16_t vendor = kVendor, std::uint16_t product = kProduct,
        const wxString& productName = "Stick");
    void deliverDevice(const DeviceEvent& event);

    // Runs the event loop until everything queued now, and what handling it
    // posts a few steps on, has been handled.
    void settle();

    void setKey(const wxString& key, const wxString& value) { app->configWriteString(key, value); }
    // The stored text, or "<absent>".
    wxString key(const wxString& key);

    // A hook command that appends name as one line to the marker file.
    [[nodiscard]] wxString marking(const std::string& name) const;
    [[nodiscard]] std::vector<std::string> markers() const;
    // What the application wrote through its one-shot output.
    [[nodiscard]] std::string response() const;

    // The delays the delayed uses waited, in the order they were asked.
    [[nodiscard]] std::vector<std::chrono::seconds> delays() const;

    [[nodiscard]] static QualifiedAddressPayload at(std::uint32_t address, std::uint16_t connectionId)
    {
        return QualifiedAddressPayload(address, connectionId);
    }

    LogCapture log;
    TempDir dir;
    // What SetUp gives the application; a fixture built on this one may
    // fill in more before it calls SetUp. SetUp itself gives the driver
    // factory and the delayed uses' wait.
    LocalApplicationServices appServices;
    std::unique_ptr<LocalApplication> app;
    // What the application's driver factory makes; empty, it makes nothing.
    std::function<std::unique_ptr<ClientDriver>()> driverFactory;
    bool driverAttaches = true;
    std::shared_ptr<TestClientDriver::Calls> driverCalls = std::make_shared<TestClientDriver::Calls>();
    std::unique_ptr<PostedEventLog> posted;

private:
    struct DelayLog {
        mutable std::mutex mutex;
        std::vector<std::chrono::seconds> delays;
    };
    std::shared_ptr<DelayLog> delayLog_ = std::make_shared<DelayLog>();
    void handleMarker(wxThreadEvent& event);
    int markersSeen_ = 0;
    BusBindings markerBindings_;
};

template <class Record> std::vector<Record> PostedEventLog::records(BusEventId id) const
{
    std::vector<Record> out;
    for (const auto& event : events_) {
        if (event->GetId() != id)
            continue;
        if (auto record = Bus::payload<Record>(*event))
            out.push_back(*record);
    }
    return out;
}
