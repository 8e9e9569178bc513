#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Connection.h"
#include "DriverSinkSlot.h"
#include "FakeServerProcess.h"
#include "GuiLoopTest.h"

class Application;
class BusSpy;

// A real connection, with the product's protocol handler, to the stand-in
// server (tests/connection/peer/fake_server.py) on loopback, for window
// tests whose dialogs talk to a server through the bus.
class FakeServerConnection {
public:
    // Starts the server with these hello settings ("key=value").
    explicit FakeServerConnection(std::vector<std::string> hello = {});
    ~FakeServerConnection();

    FakeServerConnection(const FakeServerConnection&) = delete;
    FakeServerConnection& operator=(const FakeServerConnection&) = delete;
    FakeServerConnection(FakeServerConnection&&) = delete;
    FakeServerConnection& operator=(FakeServerConnection&&) = delete;

    // Connects with this id and pumps until the server has the client's
    // ready message and the main thread has the connection's event with the
    // server's hello: from then on the protocol handler takes requests and
    // the windows know the server's version.
    [[nodiscard]] bool open(GuiLoopTest& test, Application& application, std::uint16_t connectionId);

    [[nodiscard]] FakeServerProcess& server() { return server_; }
    // The messages of this type the server has received so far.
    [[nodiscard]] std::vector<FakeServerProcess::Frame> received(int type) const;

private:
    FakeServerProcess server_;
    // Kept as long as the connection. A handler taken off the bus leaves an
    // empty slot in the application's table until its next event; when that
    // event's handler makes a window event reach the application (the tree
    // expanding a new device), the toolkit's check trips.
    std::unique_ptr<BusSpy> connectionEvents_;
    DriverSinkSlot driverSink_;
    std::unique_ptr<Connection> connection_;
};
