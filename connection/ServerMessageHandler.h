#pragma once

#include <functional>
#include <memory>

class Connection;
class DriverSinkSlot;
class Message;

// What a connection needs of the object that handles the server's messages
// once the server has accepted the hello exchange: a queue with a worker
// thread of its own, and the bus ids it serves.
// The connection feeds it every received message except pongs and server
// pings, and stops it when the connection closes.
//
// Threads: bindHandlers, unbindHandlers and the destructor run on the main
// thread, since the bus handlers belong to it.
// takeOnReadingThread runs on the connection's receive thread, queueMessage
// on its dispatch thread, stopWorker on its close thread. The connection
// joins its receive thread before it destroys the handler.
class ServerMessageHandler {
public:
    virtual ~ServerMessageHandler() = default;

    // Binds the bus ids it serves.
    virtual void bindHandlers() = 0;
    // Unbinds exactly those ids; a second call does nothing.
    virtual void unbindHandlers() = 0;

    // Starts the worker thread that takes messages from the queue.
    virtual void startWorker() = 0;
    // Appends the message at the tail of the queue and wakes the worker;
    // the handler owns the message from then on.
    virtual void queueMessage(std::unique_ptr<Message> message) = 0;
    // Offered every received message on the thread that read it, before it
    // is queued: a handler that can finish the message there, without its
    // queue and worker, takes it (true; the message is the handler's then).
    // Meant for the replies a waiting thread is blocked on, which need
    // nothing of what queues behind them. False leaves the message to the
    // queues, in order; the default takes nothing.
    [[nodiscard]] virtual bool takeOnReadingThread(std::unique_ptr<Message>& message) { return false; }
    // Queues the stop marker behind whatever waits, so that everything
    // already received is handled first, and joins the worker when it runs.
    virtual void stopWorker() = 0;
    // The process is going down and the connection closes for it: what
    // waits for the worker, and what is queued from now on, is freed
    // unhandled. Any thread, any number of times, before stopWorker.
    virtual void dropQueued() { }

protected:
    ServerMessageHandler() = default;
    ServerMessageHandler(const ServerMessageHandler&) = default;
    ServerMessageHandler& operator=(const ServerMessageHandler&) = default;
};

// Makes the handler for one connection, with the application's client-driver
// slot, which stays empty until a device is first used. Runs on the main
// thread; null when no handler can be made.
using ServerMessageHandlerFactory
    = std::function<std::unique_ptr<ServerMessageHandler>(Connection& connection, DriverSinkSlot* driverSinkSlot)>;
