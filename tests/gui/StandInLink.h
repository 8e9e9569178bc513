#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

class Application;
class Connection;
class DriverSinkSlot;
class FakeServerProcess;

// A real connection, with the program's own protocol handler, to a fresh
// stand-in server (peer/fake_server.py) that answers each ping a set time
// late: the latency samples of a server the test controls. Main thread.
class StandInLink {
public:
    struct Options {
        std::uint16_t connectionId = 1;
        // The server's name in its hello reply.
        std::string serverName = "Stand-in server";
        int pongDelayMs = 0;
        // The connection's keep-alive unit; "/Transport/PingInterval" and
        // "/Transport/PingTimeout" count in it.
        std::chrono::milliseconds keepAliveUnit = std::chrono::seconds { 1 };
    };

    // Starts the server and connects to it; ok() says whether the server
    // came up and took the delay.
    StandInLink(Application& application, DriverSinkSlot& driverSink, const Options& options);
    // The connection goes first, joining its threads, then the server.
    ~StandInLink();

    StandInLink(const StandInLink&) = delete;
    StandInLink& operator=(const StandInLink&) = delete;
    StandInLink(StandInLink&&) = delete;
    StandInLink& operator=(StandInLink&&) = delete;

    [[nodiscard]] bool ok() const { return ok_; }
    [[nodiscard]] FakeServerProcess& server() { return *server_; }

    // Closes the connection now; the server stays.
    void disconnect();

private:
    std::unique_ptr<FakeServerProcess> server_;
    std::unique_ptr<Connection> connection_;
    bool ok_ = false;
};
