#include "Connection.h"

#include <algorithm> // for std::copy_n, std::min
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include <wx/log.h>
#include <wx/utils.h> // for wxGetHostName

#include "Application.h"
#include "Bus.h"
#include "ClientId.h"
#include "ConnectionEvent.h"
#include "HelloPayload.h"
#include "LimitedLog.h"
#include "LogFront.h"
#include "LoggedThread.h"
#include "MessageLayout.h"
#include "MutexLock.h"
#include "ServerConfigChangedEvent.h"
#include "SetDebugLevelPayload.h"
#include "Transport.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int32_t kDefaultPingInterval = 3; // keep-alive units
constexpr std::int32_t kDefaultPingTimeout = 10; // keep-alive units

// How soon a thread that found the state mutex taken tries again. It is
// taken only briefly unless a connect or a close runs, and a close that
// begins wakes the waiter at once.
constexpr auto kStateLockStep = std::chrono::milliseconds { 10 };

// The client's version as the hello carries it: the numbers of the dotted
// version text.
constexpr std::array<std::uint8_t, 3> parseVersion(std::string_view text)
{
    std::array<std::uint8_t, 3> parts {};
    std::size_t part = 0;
    unsigned value = 0;
    for (const char c : text) {
        if (c == '.') {
            parts[part] = static_cast<std::uint8_t>(value);
            value = 0;
            if (++part == parts.size())
                return parts;
        } else {
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
    }
    parts[part] = static_cast<std::uint8_t>(value);
    return parts;
}

constexpr std::array<std::uint8_t, 3> kClientVersion = parseVersion(QV_CLIENT_VERSION);

std::unique_ptr<Message> buildHello(Application& application)
{
    // The host name is cut at its first "." and an unknown one stays empty;
    // the toolkit logs why it is unknown.
    return HelloPayload::build(
        getClientId(application).utf8_string(), wxGetHostName().utf8_string(), kClientVersion);
}

// The level byte, then the text cut at 32 bytes and NUL-padded, with no
// terminating NUL when it fills them.
std::unique_ptr<Message> buildSetDebugLevel(const SetDebugLevelPayload& request)
{
    namespace Layout = MessageLayout::SetDebugLevel;
    auto message = Message::create(MSG_SET_DEBUG_LEVEL, Layout::kPayloadLength);
    if (!message)
        return nullptr;
    (void)message->write(Layout::kLevel, request.level);
    const std::string text = request.marker.utf8_string();
    std::copy_n(text.begin(), std::min(text.size(), Layout::kTextWidth),
        message->bytes().begin() + static_cast<std::ptrdiff_t>(Layout::kText));
    return message;
}

} // namespace

Connection::Connection(std::uint16_t connectionId, const wxString& lookupText, std::shared_ptr<Transport> transport,
    DriverSinkSlot* driverSinkSlot, Application& application)
    : Connection(connectionId, lookupText, std::move(transport), driverSinkSlot, application, Options {})
{
}

Connection::Connection(std::uint16_t connectionId, const wxString& lookupText, std::shared_ptr<Transport> transport,
    DriverSinkSlot* driverSinkSlot, Application& application, Options options)
    : connectionId_(connectionId)
    , transport_(std::move(transport))
    , driverSinkSlot_(driverSinkSlot)
    , application_(application)
    , options_(std::move(options))
    , pingInterval_(application.configReadInt("/Transport/PingInterval", kDefaultPingInterval))
    , pingTimeout_(application.configReadInt("/Transport/PingTimeout", kDefaultPingTimeout))
    , serverSerial_(lookupText)
    , lastReceived_(Clock::now())
    , pingSent_(lastReceived_)
    , sendQueue_(options_.sendQueueLimit)
{
    transport_->connection = this;
    bindings_.bind(BUS_DISCONNECT_CONNECTION, &Connection::handleCloseConnection, this);
    bindings_.bind(BUS_SERVER_CONFIG_CHANGED, &Connection::handleServerConfigChanged, this);
    bindings_.bind(BUS_SET_CONNECTION_DEBUG_LEVEL, &Connection::handleSetDebugLevel, this);
    bindings_.bind(BUS_BIND_PROTOCOL_HANDLER, &Connection::handleCreateProtocolHandler, this);
}

Connection::~Connection()
{
    // No bus event reaches a connection that is going away.
    bindings_.unbindAll();
    beginClosing();
    if (closeThread_.joinable())
        closeThread_.join();
    // A connection destroyed before it was closed (the manager waits for the
    // close; tests need not) still leaves no thread behind. Nobody is told:
    // it is gone.
    (void)closeNow();
    // The receive thread has been joined by now (by closeNow, here or on
    // the close thread), so nothing reads the handler any more.
    readingHandler_.store(nullptr, std::memory_order_relaxed);
    if (handler_) {
        handler_->unbindHandlers();
        handler_.reset();
    }
    // The queues free whatever is still in them.
}

void Connection::startConnectThread()
{
    if (!connectThread_.joinable())
        connectThread_ = startLoggedThread(&Connection::closeOnConnectError, this);
}

void Connection::start()
{
    MutexLock lock(stateMutex_);
    if (state_ == kStateConstructed)
        startLocked();
}
void Connection::requestClose()
{
    if (closing_ || closeRequested_.exchange(true))
        return;
    Bus::postInt(BUS_DISCONNECT_CONNECTION, connectionId_);
}

void Connection::postConnectionEvent()
{
    Bus::post(BUS_CONNECTION_EVENT, makeConnectionEvent());
}

ConnectionEvent Connection::makeConnectionEvent() const
{
    ConnectionEvent event;
    event.connectionId = connectionId_;
    event.secure = transport_->secure;
    event.host = transport_->host;
    event.port = transport_->port;
    event.transportId = transport_->transportId;
    event.state = state_;
    event.error = error;
    MutexLock lock(fieldsMutex_);
    event.serverName = serverName_;
    event.serverSerial = serverSerial_;
    event.hostname = hostname_;
    event.interfaceName = interfaceName_;
    event.serverMajor = serverVersion_[0];
    event.serverMinor = serverVersion_[1];
    event.serverRevision = serverVersion_[2];
    event.remoteAdmin = remoteAdmin_;
    event.connectedTime = connectedTime_;
    event.uuid = uuid_;
    event.skylaneAvailable = skylaneAvailable_;
    event.skylaneEnabled = skylaneEnabled_;
    event.skylaneId = skylaneId_;
    event.skylanePin = skylanePin_;
    event.skylaneAuthorized = skylaneAuthorized_;
    return event;
}

bool Connection::matchesHostPort(Transport& transport, const wxString& host, std::int32_t port)
{
    return transport.port == port && transport.host.length() == host.length()
        && transport.host.CmpNoCase(host) == 0;
}

wxString Connection::serverName() const
{
    MutexLock lock(fieldsMutex_);
    return serverName_;
}

wxString Connection::serverSerial() const
{
    MutexLock lock(fieldsMutex_);
    return serverSerial_;
}

wxString Connection::hostname() const
{
    MutexLock lock(fieldsMutex_);
    return hostname_;
}

wxString Connection::interfaceName() const
{
    MutexLock lock(fieldsMutex_);
    return interfaceName_;
}

std::array<std::uint8_t, 3> Connection::serverVersion() const
{
    MutexLock lock(fieldsMutex_);
    return serverVersion_;
}

std::array<std::uint8_t, 16> Connection::uuid() const
{
    MutexLock lock(fieldsMutex_);
    return uuid_;
}

bool Connection::uaspSupported() const
{
    MutexLock lock(fieldsMutex_);
    return uasp_;
}

bool Connection::reportsSkylaneId(const std::array<std::uint8_t, 16>& id) const
{
    MutexLock lock(fieldsMutex_);
    return skylaneEnabled_ && skylaneAvailable_ && skylaneId_ == id;
}

void Connection::setState(std::int32_t state)
{
    MutexLock lock(stateMutex_);
    state_ = state;
}

bool Connection::threadsRunning() const
{
    return connectThread_.joinable() || delayedDisconnectThread_.joinable() || sendThread_.joinable()
        || receiveThread_.joinable() || dispatchThread_.joinable() || pingThread_.joinable();
}

bool Connection::lockStateUnlessClosing()
{
    for (;;) {
        if (closing_)
            return false;
        if (stateMutex_.try_lock()) {
            if (!closing_)
                return true;
            stateMutex_.unlock();
            return false;
        }
        // Not under the state mutex: the lock order puts it first.
        MutexLock wait(handlerMutex_);
        (void)wait.waitFor(handlerChanged_, kStateLockStep, [this] { return closing_.load(); });
    }
}

void Connection::closeOnConnectError()
{
    // The state mutex is held for the whole connect, so a close waits until
    // the connect has ended one way or the other.
    if (!lockStateUnlessClosing())
        return;
    MutexLock lock(stateMutex_, std::adopt_lock);
    state_ = ConnectionEvent::kStateConnecting;
    postConnectionEvent();

    const wxString failure = transport_->connect();
    if (failure.empty()) {
        startLocked();
        return;
    }
    error = true;
    QV_LOG_INFO("%s", failure);
    delayedDisconnectThread_ = startLoggedThread(&Connection::delayedDisconnectThreadRoutine, this);
}

void Connection::delayedDisconnectThreadRoutine()
{
    // A close that comes earlier cancels the wait; the thread touches
    // nothing but its own wait and the bus.
    {
        MutexLock lock(delayMutex_);
        if (lock.waitFor(delayChanged_, options_.delayedDisconnectDelay,
                [this]() QV_REQUIRES(delayMutex_) { return delayCancelled_; }))
            return;
    }
    Bus::postInt(BUS_DISCONNECT_CONNECTION, connectionId_);
}

void Connection::startLocked()
{
    {
        MutexLock lock(fieldsMutex_);
        connectedTime_ = static_cast<std::int64_t>(std::time(nullptr));
    }
    state_ = ConnectionEvent::kStateConnected;
    postConnectionEvent();

    startTransferThreads();
    dispatchThread_ = startLoggedThread(&Connection::bindToProtocolHandler, this);
    queueMessage(buildHello(application_));
    pingThread_ = startLoggedThread(&Connection::serverPingThreadRoutine, this);
}

void Connection::handleCloseConnection(wxThreadEvent& event)
{
    // -1 addresses every connection, so every one must see it.
    event.Skip();
    if (!Bus::addressesConnection(event, connectionId_))
        return;
    // A close that runs or has run ends in the closed state either way.
    if (closeThread_.joinable())
        return;
    // The handler is made and destroyed on this thread only, so the pointer
    // stays good without the lock.
    ServerMessageHandler* handler = messageHandler();
    // Before its throttle opens for the close, so that its worker posts
    // nothing more for a process that is going down.
    if (handler && leaveUnread_.load(std::memory_order_relaxed))
        handler->dropQueued();
    beginClosing();
    if (handler)
        handler->unbindHandlers();
    closeThread_ = startLoggedThread(&Connection::closeThreadRoutine, this);
}

void Connection::beginClosing()
{
    {
        MutexLock lock(handlerMutex_);
        closing_ = true;
    }
    handlerChanged_.notify_all();
    busThrottle_->close();
}

void Connection::closeThreadRoutine()
{
    if (closeNow())
        postConnectionEvent();
}

bool Connection::closeNow()
{
    // Held across the joins, so that no connect, start or hello handling can
    // run half-way through. The connect and dispatch threads want this mutex
    // too, but never wait for it once closing_ is set, which it is before a
    // close begins.
    MutexLock lock(stateMutex_);
    if (state_ == ConnectionEvent::kStateClosed)
        return false;
    // Blocked reads and writes return from here on.
    transport_->close();
    if (connectThread_.joinable())
        connectThread_.join();
    stopDelayedDisconnect();
    stopReceiveThread();
    if (leaveUnread_.load(std::memory_order_relaxed)) {
        // The handler first: a dispatch thread waiting for room in its queue
        // then hands on the one message it holds and finds the stop marker.
        if (ServerMessageHandler* handler = messageHandler())
            handler->dropQueued();
        receiveQueue_.discardQueued();
    }
    if (dispatchThread_.joinable()) {
        receiveQueue_.pushStopMarker();
        dispatchThread_.join();
    }
    stopPingThread();
    stopSendThread();
    // Everything the dispatch thread handed on is handled before the worker
    // stops; the handler itself goes with the connection, on the main thread.
    if (ServerMessageHandler* handler = messageHandler())
        handler->stopWorker();
    transport_->freeSSL();
    std::vector<std::uint8_t>().swap(transport_->compressionBuffer);
    state_ = ConnectionEvent::kStateClosed;
    return true;
}

void Connection::stopDelayedDisconnect()
{
    if (!delayedDisconnectThread_.joinable())
        return;
    {
        MutexLock lock(delayMutex_);
        delayCancelled_ = true;
    }
    delayChanged_.notify_all();
    delayedDisconnectThread_.join();
}

void Connection::stopPingThread()
{
    {
        MutexLock lock(pingWaitMutex_);
        pingStop = true;
    }
    pingWaitChanged_.notify_all();
    if (pingThread_.joinable())
        pingThread_.join();
}

ServerMessageHandler* Connection::messageHandler()
{
    MutexLock lock(handlerMutex_);
    return handler_.get();
}

void Connection::handleCreateProtocolHandler(wxThreadEvent& event)
{
    if (event.GetInt() != connectionId_) {
        event.Skip();
        return;
    }
    {
        MutexLock lock(handlerMutex_);
        // After a close has begun, bindings made now would outlive the
        // unbinding the close has already done.
        if (!handler_ && !closing_) {
            if (options_.createMessageHandler)
                handler_ = options_.createMessageHandler(*this, driverSinkSlot_);
            if (handler_) {
                handler_->bindHandlers();
                // Published before the server hears the client is ready, so
                // that everything it sends in answer meets the handler on
                // the receive thread, too.
                readingHandler_.store(handler_.get(), std::memory_order_release);
                queueMessage(Message::create(MSG_CLIENT_READY, 0));
                handler_->startWorker();
            } else {
                QV_LOG_LIMITED_ERROR("connection " + std::to_string(connectionId_),
                    "Connection %u has no handler for the server's messages",
                    static_cast<unsigned>(connectionId_));
            }
        }
        handlerSettled_ = true;
    }
    handlerChanged_.notify_all();
}

void Connection::handleServerConfigChanged(wxThreadEvent& event)
{
    event.Skip();
    const auto change = Bus::payloadForConnection<ServerConfigChangedEvent>(event, connectionId_);
    if (!change)
        return;
    {
        // The PIN comes only with the hello reply.
        MutexLock lock(fieldsMutex_);
        serverName_ = change->serverName;
        skylaneAvailable_ = change->skylaneAvailable != 0;
        skylaneEnabled_ = change->skylaneEnabled != 0;
        skylaneId_ = change->skylaneId;
        skylaneAuthorized_ = change->skylaneAuthorized;
    }
    // Once a close has begun, its final event carries the change: an event
    // posted from here could arrive after that one.
    if (!closing_)
        postConnectionEvent();
}

void Connection::handleSetDebugLevel(wxThreadEvent& event)
{
    // The request names no connection: every connection sends it.
    event.Skip();
    if (const auto request = Bus::payload<SetDebugLevelPayload>(event))
        queueMessage(buildSetDebugLevel(*request));
}
