#include "ConnectionManager.h"

#include <wx/log.h>

#include "Application.h"
#include "Bus.h"
#include "ConnectionEvent.h"
#include "HostPortPayload.h"
#include "LogFront.h"
#include "LoggedThread.h"
#include "LookupStateChangePayload.h"
#include "LookupStateControlEvent.h"
#include "Message.h"
#include "MutexLock.h"
#include "Transport.h"

namespace {

constexpr std::int64_t kDefaultRefreshPeriodSeconds = 30;
constexpr std::int32_t kClosedState = 8;

} // namespace

ConnectionManager::ConnectionManager(Application* application, DriverSinkSlot* driverSinkSlot)
    : ConnectionManager(application, driverSinkSlot, Options {})
{
}

ConnectionManager::ConnectionManager(
    Application* application, DriverSinkSlot* driverSinkSlot, Options options)
    : application_(application)
    , driverSinkSlot_(driverSinkSlot)
    , options_(std::move(options))
{
    const wxString caFile = application_->configReadString("/General/SSLCAFile", wxString());
    if (!caFile.empty())
        QV_LOG_INFO("Using SSL CA File %s", caFile);
    bindings_.bind(BUS_LOOKUP_STATE_CHANGE, &ConnectionManager::handleNewConnection, this);
    bindings_.bind(BUS_REMOVE_MANUAL_HUB, &ConnectionManager::handleDisconnectServer, this);
    bindings_.bind(BUS_CONNECTION_EVENT, &ConnectionManager::handleConnectionEvent, this);
    bindings_.bind(BUS_SHUTDOWN_CONNECTIONS, &ConnectionManager::handleShutdown, this);
    bindings_.bind(BUS_REFRESH_LOOKUPS, &ConnectionManager::handleRefreshLookups, this);
    bindings_.bind(BUS_DISCONNECT_ALL, &ConnectionManager::handleDisconnectAll, this);
    bindings_.bind(BUS_CONNECTIONS_SHUT_DOWN, &ConnectionManager::handleConnectionsClosed, this);
    bindings_.bind(BUS_SYSTEM_WILL_SLEEP, &ConnectionManager::handleSystemWillSleep, this);
    bindings_.bind(BUS_SYSTEM_POWERED_ON, &ConnectionManager::handleSystemPoweredOn, this);
}

ConnectionManager::~ConnectionManager()
{
    {
        MutexLock lock(mutex_);
        stopRequested_ = true;
        destroying_ = true;
    }
    changed_.notify_all();
    if (shutdownThread_.joinable())
        shutdownThread_.join();
    if (refreshThread_.joinable())
        refreshThread_.join();
    bindings_.unbindAll();
    for (auto& service : lookupServices)
        service->unbindHandlers();
    // Connections still here were never closed (a test, or a shut-down cut
    // short); each stops its own threads as it goes.
    std::unordered_map<std::uint16_t, std::unique_ptr<Connection>> remaining;
    {
        MutexLock lock(mutex_);
        remaining.swap(connections_);
    }
    for (const auto& [id, connection] : remaining)
        connection->waitForSenders();
}

void ConnectionManager::startRefreshThread()
{
    if (!refreshThread_.joinable())
        refreshThread_ = startLoggedThread(&ConnectionManager::autoRefreshThreadRoutine, this);
}

// --- Queries ------------------------------------------------------------------

wxString ConnectionManager::getSSLPeerInfoString(std::uint16_t connectionId)
{
    MutexLock lock(mutex_);
    const auto found = connections_.find(connectionId);
    return found == connections_.end() ? wxString() : found->second->transport().getPeerCertificateDetails();
}

wxString ConnectionManager::getConnectionIpAsString(std::uint16_t connectionId)
{
    MutexLock lock(mutex_);
    const auto found = connections_.find(connectionId);
    return found == connections_.end() ? wxString()
                                       : Transport::formatPeerAddress(found->second->transport());
}

bool ConnectionManager::hasSkylaneConnection(const std::array<std::uint8_t, 16>& id) const
{
    MutexLock lock(mutex_);
    for (const auto& [connectionId, connection] : connections_) {
        if (connection->reportsSkylaneId(id))
            return true;
    }
    return false;
}

wxString ConnectionManager::getConnectionText(std::uint16_t connectionId)
{
    MutexLock lock(mutex_);
    const auto found = connections_.find(connectionId);
    return found == connections_.end() ? wxString() : found->second->serverSerial();
}

bool ConnectionManager::getServerVersion(
    std::uint16_t connectionId, std::uint8_t* major, std::uint8_t* minor, std::uint8_t* revision)
{
    MutexLock lock(mutex_);
    const auto found = connections_.find(connectionId);
    if (found == connections_.end())
        return false;
    const auto version = found->second->serverVersion();
    *major = version[0];
    *minor = version[1];
    *revision = version[2];
    return true;
}

bool ConnectionManager::sendToConnection(std::uint16_t connectionId, std::unique_ptr<Message>& message)
{
    Connection* connection = nullptr;
    {
        MutexLock lock(mutex_);
        const auto found = connections_.find(connectionId);
        if (found == connections_.end())
            return false;
        connection = found->second.get();
        connection->beginSend();
    }
    // Every transfer of every used device passes here, and a thread that
    // finds its connection idle writes the message itself: under the table's
    // lock a 1 MiB write would hold up the other connections' transfers and
    // the main thread's queries. The mark keeps the connection from being
    // deleted until the send is done.
    connection->queueMessage(std::move(message));
    connection->endSend();
    return true;
}

std::size_t ConnectionManager::connectionCount() const
{
    MutexLock lock(mutex_);
    return connections_.size();
}

// --- Handlers -----------------------------------------------------------------

std::uint16_t ConnectionManager::nextFreeConnectionId(
    std::uint16_t start, const std::function<bool(std::uint16_t)>& inUse)
{
    std::uint16_t id = start == 0 ? 1 : start;
    while (inUse(id)) {
        ++id;
        if (id == 0)
            id = 1;
    }
    return id;
}

void ConnectionManager::handleNewConnection(wxThreadEvent& event)
{
    const auto change = Bus::payload<LookupStateChangePayload>(event);
    if (!change || !change->transport)
        return;
    // This copy and the event's are the only ones: a transport not taken
    // below is closed and freed when both are gone.
    std::shared_ptr<Transport> transport = change->transport;
    // Asleep, the network is going away; shutting down, nothing would ever
    // tell the new connection to close and the shut-down would wait for it.
    if (sleeping_ || shuttingDown_)
        return;

    MutexLock lock(mutex_);
    for (const auto& [id, connection] : connections_) {
        if (connection->serverSerial() == change->text
            || Connection::matchesHostPort(connection->transport(), transport->host, transport->port))
            return; // the lookups offer it again at their next refresh
    }
    // 65535 ids would all have to be in use at once for this to loop
    // forever; the map holds far fewer connections than that.
    const std::uint16_t id = nextFreeConnectionId(nextConnectionId_,
        [this](std::uint16_t candidate) QV_REQUIRES(mutex_) { return connections_.count(candidate) != 0; });
    const bool mustConnect = transport->isClosed();
    auto connection = std::make_unique<Connection>(
        id, change->text, std::move(transport), driverSinkSlot_, *application_, options_.connection);
    if (mustConnect)
        connection->startConnectThread();
    else
        connection->start();
    connections_.emplace(id, std::move(connection));
    nextConnectionId_ = static_cast<std::uint16_t>(id + 1);
}

void ConnectionManager::handleDisconnectServer(wxThreadEvent& event)
{
    event.Skip();
    const auto server = Bus::payload<HostPortPayload>(event);
    if (!server)
        return;
    MutexLock lock(mutex_);
    for (const auto& [id, connection] : connections_) {
        if (Connection::matchesHostPort(connection->transport(), server->host, server->port)) {
            Bus::postInt(BUS_DISCONNECT_CONNECTION, id);
            return;
        }
    }
}

void ConnectionManager::handleConnectionEvent(wxThreadEvent& event)
{
    event.Skip();
    const auto connectionEvent = Bus::payload<ConnectionEvent>(event);
    if (!connectionEvent || connectionEvent->state != kClosedState)
        return;
    std::unique_ptr<Connection> gone;
    {
        MutexLock lock(mutex_);
        const auto found = connections_.find(connectionEvent->connectionId);
        if (found == connections_.end())
            return;
        gone = std::move(found->second);
        connections_.erase(found);
    }
    changed_.notify_all();
    // Deleted with no lock held: the connection joins its threads. Out of
    // the table no new sender finds it; one already sending finishes first.
    gone->waitForSenders();
    gone.reset();
}

void ConnectionManager::handleShutdown(wxThreadEvent& /*event*/)
{
    // The chain posts this once; a repeat must not start a second thread.
    if (shuttingDown_.exchange(true))
        return;
    shutdownThread_ = startLoggedThread(&ConnectionManager::shutdownThreadRoutine, this);
}

void ConnectionManager::handleRefreshLookups(wxThreadEvent& /*event*/)
{
    LookupStateControlEvent control;
    control.action = LookupService::kRefresh;
    Bus::post(BUS_LOOKUP_STATE_CONTROL, control);
}

void ConnectionManager::handleDisconnectAll(wxThreadEvent& /*event*/)
{
    Bus::postInt(BUS_DISCONNECT_CONNECTION, -1);
}

void ConnectionManager::handleConnectionsClosed(wxThreadEvent& /*event*/)
{
    bindings_.unbindAll();
    for (auto& service : lookupServices)
        service->unbindHandlers();
    lookupServices.clear();
    Bus::post(BUS_SHUTDOWN_APPLICATION);
}

void ConnectionManager::handleSystemWillSleep(wxThreadEvent& event)
{
    event.Skip();
    sleeping_ = true;
}

void ConnectionManager::handleSystemPoweredOn(wxThreadEvent& event)
{
    event.Skip();
    sleeping_ = false;
}

// --- Threads ------------------------------------------------------------------

void ConnectionManager::autoRefreshThreadRoutine()
{
    std::int64_t period
        = application_->configReadLong("/General/AutoRefreshLookupPeriod", kDefaultRefreshPeriodSeconds);
    // A period below one second would refresh without pause.
    if (period < 1)
        period = 1;
    // Two ticks a second; the wait ends at once on a stop request.
    const auto interval = 2 * period * options_.refreshTick;
    MutexLock lock(mutex_);
    while (!stopRequested_) {
        const auto due = std::chrono::steady_clock::now() + interval;
        if (lock.waitUntil(changed_, due, [this] { return stopRequested_.load(); }))
            return;
        lock.unlock();
        Bus::post(BUS_REFRESH_LOOKUPS);
        lock.lock();
    }
}

void ConnectionManager::shutdownThreadRoutine()
{
    {
        MutexLock lock(mutex_);
        stopRequested_ = true;
    }
    changed_.notify_all();
    if (refreshThread_.joinable())
        refreshThread_.join();

    LookupStateControlEvent control;
    control.action = LookupService::kStop;
    Bus::post(BUS_LOOKUP_STATE_CONTROL, control);
    {
        // The process is going down: what servers sent and nobody handled
        // yet need not be worked through before it can.
        MutexLock lock(mutex_);
        for (const auto& [id, connection] : connections_)
            connection->leaveUnreadOnClose();
    }
    Bus::postInt(BUS_DISCONNECT_CONNECTION, -1);
    {
        MutexLock lock(mutex_);
        while (!connections_.empty() && !destroying_)
            lock.waitFor(changed_, options_.shutdownPoll);
    }
    Bus::post(BUS_CONNECTIONS_SHUT_DOWN);
}
