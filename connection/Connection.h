#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <thread>

#include <wx/event.h>
#include <wx/string.h>

#include "BusBindings.h"
#include "BusThrottle.h"
#include "Message.h"
#include "Mutex.h"
#include "SendQueue.h"
#include "ServerMessageHandler.h"
#include "WorkQueue.h"

class Application;
class ConnectionEvent;
class DriverSinkSlot;
class HelloAckPayload;
class Transport;

// Messages between the connection's threads, each owned by the queue until
// taken; a null entry is the stop marker.
using MessageQueue = WorkQueue<std::unique_ptr<Message>>;

// The client's link to one server: it owns the server's transport, connects
// it when needed, says hello, keeps the link alive with pings and measures
// their latency, moves messages between the transport and the server
// message handler through its queues and threads, reports every change of
// its state as a connection event on the bus, and takes itself down when
// told to or when the server falls silent.
//
// Threads: the connect thread (only for a transport that still has to
// connect), the send, receive, dispatch and ping threads started by start(),
// the message handler's worker, the delayed disconnect after a failed
// connect, and the close thread. The connection owns and joins every one of
// them, so none outlives it. The bus handlers run on the main thread, where
// the connection is also made and destroyed.
class Connection : public wxEvtHandler {
public:
    // After a failed connect the connection stays for this long, so that
    // the failure can be seen, then disconnects itself.
    static constexpr auto kDelayedDisconnectDelay = std::chrono::seconds { 3 };
    // The unit of "/Transport/PingInterval" and "/Transport/PingTimeout".
    static constexpr auto kKeepAliveUnit = std::chrono::seconds { 1 };

    // The most the send queue may hold. A server that sends and never reads
    // would otherwise let the queue, and the client, grow without end; a
    // connection whose queue reaches this is closed. Room for the largest
    // message there is, and more.
    static constexpr std::size_t kSendQueueLimit = std::size_t { 64 } << 20;

    // The most that may wait between the receive thread and the dispatch
    // thread, in messages and in bytes. A server that sends faster than its
    // messages are handled fills it; the receive thread then reads no
    // further, and the stream's flow control holds the server back until
    // there is room. Nothing is dropped.
    static constexpr std::size_t kReceiveQueueMessages = 4096;
    static constexpr std::size_t kReceiveQueueBytes = std::size_t { 16 } << 20;

    // How many of this connection's events may wait on the bus at once.
    // Beyond it the thread that posts waits, and so reads no further: a
    // server that sends faster than the main thread handles what it sends
    // is held back by the stream instead of burying the main thread's
    // queue.
    static constexpr std::size_t kEventsOnTheBus = 64;

    // state values (ConnectionEvent's bits); -2 before anything happened.
    static constexpr std::int32_t kStateConstructed = -2;

    // What the application decides for every connection; the defaults are
    // the product's. Tests shorten the times.
    struct Options {
        // Makes the handler of the server's messages once the server has
        // accepted the hello exchange. Without one, no server message gets
        // past the connection.
        ServerMessageHandlerFactory createMessageHandler;
        std::chrono::milliseconds delayedDisconnectDelay = kDelayedDisconnectDelay;
        std::chrono::milliseconds keepAliveUnit = kKeepAliveUnit;
        std::size_t sendQueueLimit = kSendQueueLimit; // bytes
    };

    // Main thread. Takes the transport over and makes itself its owner,
    // reads the ping interval and time-out, and binds its bus handlers.
    // lookupText is what the lookup service gave with the transport (for a
    // manual server its "host:port" entry); it stands as the server serial
    // until the hello reply brings the real one.
    Connection(std::uint16_t connectionId, const wxString& lookupText, std::shared_ptr<Transport> transport,
        DriverSinkSlot* driverSinkSlot, Application& application);
    Connection(std::uint16_t connectionId, const wxString& lookupText, std::shared_ptr<Transport> transport,
        DriverSinkSlot* driverSinkSlot, Application& application, Options options);
    // Main thread. Unbinds the bus handlers, waits for a close that runs,
    // closes what is still open without posting, and frees every message
    // still queued. The manager destroys a connection only after its final
    // connection event; anything else is a fallback for tests.
    ~Connection() override;

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Connection(Connection&&) = delete;
    Connection& operator=(Connection&&) = delete;

    // Main thread, once: for a transport that still has to connect
    // (Transport::isClosed()), connects on the connect thread and starts
    // the connection, or disconnects it a little later when connecting
    // failed.
    void startConnectThread();
    // Any thread, before the close: the process is going down, so what the
    // server sent and nobody has handled yet is freed unread when this
    // connection closes, instead of being worked through first. Nobody
    // would see the outcome, and a server that floods would hold the
    // process's end back by the length of its queues.
    void leaveUnreadOnClose() { leaveUnread_.store(true, std::memory_order_relaxed); }

    // For a transport that is connected already (an accepted socket): starts
    // the connection's threads and says hello. Only from the constructed
    // state; a second call does nothing.
    void start();

    // Sends a message: the connection owns it from then on. Any thread.
    // While the send thread runs and nothing else is being sent, a thread
    // other than the main one writes it itself, as far as the stream takes
    // it without waiting; otherwise, or for the rest, the message goes to
    // the send thread behind whatever is queued. A null message (a failed
    // allocation) is dropped, since in the queue it would read as the stop
    // marker.
    void queueMessage(std::unique_ptr<Message> message);

    // Senders that found this connection in its owner's table and are still
    // sending: the owner marks one while it still holds its table's lock,
    // sends without that lock, and before deleting a connection it has taken
    // out of its table waits until none is left. Any thread.
    void beginSend() noexcept;
    void endSend() noexcept;
    void waitForSenders() const noexcept;

    // Posts BUS_CONNECTION_EVENT with the connection's current state.
    void postConnectionEvent();
    // The record that postConnectionEvent posts.
    [[nodiscard]] ConnectionEvent makeConnectionEvent() const;

    // True when the transport reaches the server at host and port, the host
    // compared without regard to letter case.
    [[nodiscard]] static bool matchesHostPort(Transport& transport, const wxString& host, std::int32_t port);

    // How many keep-alive units the ping thread waits between pings.
    [[nodiscard]] static std::int32_t pingWaitSteps(std::int32_t pingInterval);

    // Read access; any thread.
    [[nodiscard]] std::uint16_t connectionId() const { return connectionId_; }
    [[nodiscard]] Transport& transport() const { return *transport_; }
    [[nodiscard]] wxString serverName() const;
    // The lookup text until the hello reply, then the server's serial.
    [[nodiscard]] wxString serverSerial() const;
    [[nodiscard]] wxString hostname() const;
    [[nodiscard]] wxString interfaceName() const;
    [[nodiscard]] std::array<std::uint8_t, 3> serverVersion() const;
    // The server's identifier for this client's connection.
    [[nodiscard]] std::array<std::uint8_t, 16> uuid() const;
    [[nodiscard]] bool uaspSupported() const;
    // True when the server has reported its rendezvous feature as enabled
    // and available under this identifier: it is reached already.
    [[nodiscard]] bool reportsSkylaneId(const std::array<std::uint8_t, 16>& id) const;

    // -2 at construction; 4 connecting, 1 connected, 3 once the server's
    // hello reply has been handled, 8 closed. Bit 0 set means started.
    // Read without waiting for a connect or close that runs.
    [[nodiscard]] std::int32_t currentState() const { return state_; }
    // For tests of components that look at the state.
    void setState(std::int32_t state);

    // Whether any thread the connection started, other than the close
    // thread, has not been joined. Meant for after the final event.
    [[nodiscard]] bool threadsRunning() const;

    // What the connection's own events (its latency figures) go through
    // when posted from its dispatch thread; its handler has its own. Closed
    // once a close begins: a thread waiting to post must not hold up the
    // close.
    [[nodiscard]] const std::shared_ptr<BusThrottle>& busThrottle() const { return busThrottle_; }

    // What the send thread takes from, and what the receive thread fills for
    // the dispatch thread.
    [[nodiscard]] SendQueue& sendQueue() { return sendQueue_; }
    [[nodiscard]] MessageQueue& receiveQueue() { return receiveQueue_; }

    // The send and receive threads on their own, as start() runs them.
    void startTransferThreads();
    // Sets the receive-stop flag, ends a wait for room in the receive queue
    // and joins the receive thread. A read blocked in the transport returns
    // only once the transport is closed (or the peer has gone), so close it
    // first.
    void stopReceiveThread();
    // Queues the stop marker behind whatever waits to be sent and joins the
    // send thread.
    void stopSendThread();

    // Stop and ended flags of the threads, read without the state mutex.
    std::atomic<bool> receiveStop { false };
    std::atomic<bool> pingStop { false };
    std::atomic<bool> sendEnded { false };
    std::atomic<bool> receiveEnded { false };
    // Set when connecting failed or a message was too big to send.
    std::atomic<bool> error { false };

private:
    // Thread bodies.
    void closeOnConnectError();
    void delayedDisconnectThreadRoutine();
    void sendThreadRoutine();
    void receiveThreadRoutine();
    void bindToProtocolHandler();
    void serverPingThreadRoutine();
    void closeThreadRoutine();

    // Bus handlers, main thread.
    void handleCloseConnection(wxThreadEvent& event);
    void handleServerConfigChanged(wxThreadEvent& event);
    void handleSetDebugLevel(wxThreadEvent& event);
    void handleCreateProtocolHandler(wxThreadEvent& event);

    // Takes the state mutex unless a close has begun; false then, without
    // the lock. The close holds the state mutex while it joins the threads
    // that call this, so they must never block on it once it has begun.
    // The caller adopts the mutex into a MutexLock.
    [[nodiscard]] bool lockStateUnlessClosing() QV_TRY_ACQUIRE(true, stateMutex_);
    // start() with the state mutex held.
    void startLocked() QV_REQUIRES(stateMutex_);
    // A message from a thread that took the right to write.
    void writeDirectly(std::unique_ptr<Message> message);
    // After a message has gone out whole.
    void messageSent(const Message& message);
    // A write failed (logged where it happened): nothing is sent any more,
    // and the connection is closed.
    void sendFailed();
    void handleSendQueueOverflow();
    // True when something waits to be sent and no write has moved a byte
    // for the ping time-out.
    [[nodiscard]] bool sendStalled() const;
    // The receive thread has ended. Unless a close stopped it, the stream
    // has ended or broken, and the connection is closed at once.
    void handleReceiveEnded();
    // Asks for this connection's close over the bus, once, unless a close
    // has begun.
    void requestClose();
    // Offers a message to the handler on the receive thread; true when the
    // handler took it there, and it is not queued.
    [[nodiscard]] bool handOverOnReadingThread(std::unique_ptr<Message>& message);
    void handleHelloReply(const Message& message);
    void applyHelloReply(const HelloAckPayload& reply);
    void postLatency();
    // True when the ping-stop flag was raised during the wait.
    [[nodiscard]] bool waitBetweenPings();
    // Marks the close as begun and wakes the dispatch thread if it waits for
    // the message handler.
    void beginClosing();
    // Steps of the close; false when the connection was closed already.
    [[nodiscard]] bool closeNow();
    void stopDelayedDisconnect();
    void stopPingThread();
    [[nodiscard]] ServerMessageHandler* messageHandler();

    const std::uint16_t connectionId_;
    // Shared with the lookup's offer until its event is gone; the
    // connection's alone from then on.
    std::shared_ptr<Transport> transport_;
    DriverSinkSlot* const driverSinkSlot_;
    Application& application_;
    const Options options_;
    const std::int32_t pingInterval_; // keep-alive units
    const std::int32_t pingTimeout_; // keep-alive units

    // Held while connecting, starting, handling the hello reply and closing,
    // so those never overlap.
    // lock order: stateMutex_ before handlerMutex_; every other mutex here
    // is a leaf.
    Mutex stateMutex_ QV_ACQUIRED_BEFORE(handlerMutex_);
    std::atomic<std::int32_t> state_ { kStateConstructed }; // written under stateMutex_
    // Set on the main thread when a close is requested or the connection is
    // destroyed; written under handlerMutex_, so the dispatch thread's wait
    // for the message handler cannot miss it.
    std::atomic<bool> closing_ { false };
    std::atomic<bool> leaveUnread_ { false };
    // Senders between beginSend() and endSend().
    std::atomic<std::uint32_t> senders_ { 0 };

    // lock order: leaf; guards the server fields below, which the main
    // thread and the handler read while a connect or close may hold
    // stateMutex_.
    mutable Mutex fieldsMutex_;
    wxString serverName_ QV_GUARDED_BY(fieldsMutex_);
    wxString serverSerial_ QV_GUARDED_BY(fieldsMutex_);
    wxString hostname_ QV_GUARDED_BY(fieldsMutex_);
    wxString interfaceName_ QV_GUARDED_BY(fieldsMutex_);
    std::array<std::uint8_t, 3> serverVersion_ QV_GUARDED_BY(fieldsMutex_) {};
    bool remoteAdmin_ QV_GUARDED_BY(fieldsMutex_) = false;
    std::array<std::uint8_t, 16> uuid_ QV_GUARDED_BY(fieldsMutex_) {};
    bool skylaneAvailable_ QV_GUARDED_BY(fieldsMutex_) = false;
    bool skylaneEnabled_ QV_GUARDED_BY(fieldsMutex_) = false;
    std::array<std::uint8_t, 16> skylaneId_ QV_GUARDED_BY(fieldsMutex_) {};
    std::array<std::uint8_t, 4> skylanePin_ QV_GUARDED_BY(fieldsMutex_) {};
    std::uint8_t skylaneAuthorized_ QV_GUARDED_BY(fieldsMutex_) = 0;
    bool uasp_ QV_GUARDED_BY(fieldsMutex_) = false;
    std::int64_t connectedTime_ QV_GUARDED_BY(fieldsMutex_) = 0; // UTC seconds; 0 before start

    // lock order: after stateMutex_. Guards the creation of the handler.
    Mutex handlerMutex_;
    // Woken when the handler question is settled or a close begins.
    std::condition_variable handlerChanged_;
    // Set once on the main thread; stopped by the close thread; destroyed on
    // the main thread with the connection, since its bindings live there.
    std::unique_ptr<ServerMessageHandler> handler_ QV_GUARDED_BY(handlerMutex_);
    // The main thread has answered the bind request.
    bool handlerSettled_ QV_GUARDED_BY(handlerMutex_) = false;
    // The handler as the receive thread sees it, without handlerMutex_,
    // which it would otherwise take for every message: published once the
    // handler works, and cleared only after the receive thread has been
    // joined, before the handler is destroyed.
    std::atomic<ServerMessageHandler*> readingHandler_ { nullptr };

    // lock order: leaves.
    Mutex lastReceivedMutex_;
    std::chrono::steady_clock::time_point lastReceived_ QV_GUARDED_BY(lastReceivedMutex_);
    Mutex pingTimeMutex_;
    std::chrono::steady_clock::time_point pingSent_ QV_GUARDED_BY(pingTimeMutex_);
    Mutex pingWaitMutex_; // pingStop is raised under it
    std::condition_variable pingWaitChanged_;
    Mutex delayMutex_;
    std::condition_variable delayChanged_;
    bool delayCancelled_ QV_GUARDED_BY(delayMutex_) = false;

    const std::shared_ptr<BusThrottle> busThrottle_ = std::make_shared<BusThrottle>(kEventsOnTheBus);
    SendQueue sendQueue_;
    MessageQueue receiveQueue_ { kReceiveQueueMessages, kReceiveQueueBytes };
    // A reply to a server ping waits to be sent: a flood of pings then adds
    // nothing to the queue.
    std::atomic<bool> pingReplyPending_ { false };
    std::atomic<bool> closeRequested_ { false };

    // Started and joined under stateMutex_, except the connect thread
    // (started on the main thread before anything else runs) and the close
    // thread (main thread only).
    std::thread connectThread_;
    std::thread delayedDisconnectThread_;
    std::thread sendThread_;
    std::thread receiveThread_;
    std::thread dispatchThread_;
    std::thread pingThread_;
    std::thread closeThread_;

    BusBindings bindings_;
};
