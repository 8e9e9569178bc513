#pragma once

#include <chrono>
#include <cstddef> // for std::size_t
#include <cstdint>
#include <memory>
#include <optional>

#include "ConnectionManager.h"
#include "FakeServerProcess.h"
#include "LocalApplicationDriverServices.h"
#include "OSX11ClientDriver.h"
#include "StandInDeviceRecord.h"
#include "UseFlowFixture.h"

class Transport;

// The product's client driver on the simulated host controllers, in the
// application, behind a real connection manager, connection and protocol
// handler to one stand-in server on loopback TCP. The driver is made as
// the first use makes it, or earlier by createDriver().
class DriverWireFixture : public UseFlowFixture {
protected:
    static constexpr std::uint16_t kConnectionId = 1; // the manager's first

    void SetUp() override;
    // The driver goes first, as in the product's shut-down: its controllers
    // and workers end before the connection does. Then the simulated host
    // must have seen every rule kept.
    void TearDown() override;

    // Starts the stand-in server and connects to it; returns once the
    // client has told the server it is ready.
    void connectServer(const FakeServerProcess::Options& options = {});
    // The two halves of that: the server alone, and the connection over a
    // transport the test made (the manager takes it), named by text.
    void startServer(const FakeServerProcess::Options& options = {});
    void connectThrough(Transport* transport, const wxString& text);
    // Makes the driver as the first use does and waits until its
    // controllers are powered.
    void createDriver();
    // The server reports the device; returns once the application knows it.
    void reportDevice(const StandInDevice& device);
    std::optional<FakeServerProcess::Frame> waitForFrame(int type, std::size_t index = 0);

    // One second of the driver's request time-outs; set before the driver
    // is made.
    std::chrono::milliseconds requestSecond { 1000 };
    std::unique_ptr<LocalApplicationDriverServices> services;
    OSX11ClientDriver* driver = nullptr; // set once the driver is made
    std::unique_ptr<FakeServerProcess> server;
    std::unique_ptr<ConnectionManager> manager;
};
