#pragma once

#include <cstdint>
#include <memory>

class Message;

// Where a connection hands what its server sends for the client driver:
// the inbound mirror of the driver's way out, which goes through the
// application's connection manager. The connection layer declares it so
// that it needs nothing of the driver; the client driver implements it.
class DriverMessageSink {
public:
    virtual ~DriverMessageSink() = default;

    // Any thread. Takes a server's message for the driver with the id of
    // the connection it came on; the sink owns the message from here.
    // Called once per message on the transfer path, so an implementation
    // only queues it.
    virtual void queueDriverMsg(std::unique_ptr<Message> message, std::uint16_t connectionId) = 0;
    // Main thread, waited for. Called before the request to stop using a
    // device goes to its server, while the device is still attached, so
    // that what the local system holds of it can be released in order.
    virtual void beforeDeviceUnbind(std::uint32_t address, std::uint16_t connectionId) = 0;

protected:
    DriverMessageSink() = default;
    DriverMessageSink(const DriverMessageSink&) = default;
    DriverMessageSink& operator=(const DriverMessageSink&) = default;
};
