#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "BusRecorder.h"
#include "Connection.h"
#include "DriverSinkSlot.h"
#include "FakeApplication.h"
#include "FakeServerProcess.h"
#include "LogCapture.h"
#include "RecordingHandlerFactory.h"
#include "WxLoopTest.h"

class Transport;

// The Connection tests: a real wx event loop, the bus recorded at its end,
// recording message handlers made through the connection's factory seam,
// and an in-memory configuration. Connections are made by the test and
// must die before the fixture (they are locals of the test body).
class ConnectionFixture : public WxLoopTest {
protected:
    static constexpr auto kShortDelay = std::chrono::milliseconds { 50 };
    static constexpr const char* kClientId = "Test Client (tester)";

    void SetUp() override;

    // The product's options with the test's handler factory, a short delay
    // after a failed connect and the keep-alive unit of the test.
    [[nodiscard]] Connection::Options options();

    [[nodiscard]] std::unique_ptr<Connection> make(
        std::uint16_t connectionId, std::unique_ptr<Transport> transport, const wxString& lookupText);
    // A connection to 127.0.0.1:port through the connect thread, as the
    // manager makes one for a server of its list.
    [[nodiscard]] std::unique_ptr<Connection> connectTo(
        std::uint16_t connectionId, std::int32_t port, bool secure = false);

    // Pumps until the connection has posted an event with this state.
    bool waitForState(std::uint16_t connectionId, std::int32_t state,
        std::chrono::milliseconds limit = kDefaultPumpLimit);
    // Asks the connection to close over the bus and waits for its final
    // event.
    bool closeOverBus(std::uint16_t connectionId);
    // The index-th message of that type the server received, pumping the
    // loop while it waits.
    [[nodiscard]] std::optional<FakeServerProcess::Frame> waitForFrame(
        const FakeServerProcess& server, int type, std::size_t index = 0);
    // Handles what is queued for the main thread now, with nothing new.
    void drainEvents();

    // Threads and open descriptors of this process.
    [[nodiscard]] static std::size_t threadCount();
    [[nodiscard]] static std::size_t descriptorCount();

    LogCapture log;
    FakeApplication application;
    DriverSinkSlot driverSink; // the application's slot, empty until first use
    RecordingHandlerFactory handlers;
    BusRecorder bus;
    std::chrono::milliseconds keepAliveUnit = Connection::kKeepAliveUnit;
};
