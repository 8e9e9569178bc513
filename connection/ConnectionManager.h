#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

#include <wx/event.h>
#include <wx/object.h>
#include <wx/string.h>

#include "BusBindings.h"
#include "Connection.h"
#include "LookupService.h"
#include "Mutex.h"
#include "ThreadAnnotations.h"

class Application;
class DriverSinkSlot;
class Message;

// Owns every server connection of the client. It turns each transport a
// lookup service finds into a Connection under a fresh 16-bit id, refuses a
// second connection to a server it already has, forgets a connection once it
// reports that it has closed, asks the lookup services to look again at a
// fixed period, drops new transports while the computer goes to sleep, and
// runs its part of the shut-down. Other components reach a connection only
// through its id, with the queries below, which are safe from any thread.
//
// lock order: mutex_ before any mutex of a Connection.
class ConnectionManager : public wxObject {
public:
    // How often the refresh thread looks at its stop flag, and how often the
    // shut-down looks whether every connection has gone.
    static constexpr auto kRefreshTick = std::chrono::milliseconds { 500 };
    static constexpr auto kShutdownPoll = std::chrono::milliseconds { 300 };

    struct Options {
        // What every new connection is made with (its protocol handler
        // factory, its timings).
        Connection::Options connection;
        std::chrono::milliseconds refreshTick = kRefreshTick;
        std::chrono::milliseconds shutdownPoll = kShutdownPoll;
    };

    // Main thread. Binds the manager's bus handlers.
    ConnectionManager(Application* application, DriverSinkSlot* driverSinkSlot);
    ConnectionManager(Application* application, DriverSinkSlot* driverSinkSlot, Options options);
    // Main thread, at the end of the shut-down: joins the shut-down thread.
    ~ConnectionManager() override;

    ConnectionManager(const ConnectionManager&) = delete;
    ConnectionManager& operator=(const ConnectionManager&) = delete;

    // The lookup services; filled by the application at start-up, owned,
    // unbound and deleted by the manager once every connection has closed.
    std::vector<std::unique_ptr<LookupService>> lookupServices;

    // Starts the thread that posts BUS_REFRESH_LOOKUPS every
    // "/General/AutoRefreshLookupPeriod" seconds.
    void startRefreshThread();

    // Queries, any thread. An id that names no connection gives empty text
    // or false and changes nothing.
    [[nodiscard]] wxString getSSLPeerInfoString(std::uint16_t connectionId);
    [[nodiscard]] wxString getConnectionIpAsString(std::uint16_t connectionId);
    [[nodiscard]] wxString getConnectionText(std::uint16_t connectionId);
    [[nodiscard]] bool getServerVersion(
        std::uint16_t connectionId, std::uint8_t* major, std::uint8_t* minor, std::uint8_t* revision);
    // Queues the message on the connection's send queue, which then owns
    // it; when no connection has the id the message stays the caller's.
    [[nodiscard]] bool sendToConnection(std::uint16_t connectionId, std::unique_ptr<Message>& message);
    [[nodiscard]] std::size_t connectionCount() const;
    // True when some connection's server reports the rendezvous feature
    // enabled and available under this identifier.
    [[nodiscard]] bool hasSkylaneConnection(const std::array<std::uint8_t, 16>& id) const;

    // The first id from start (0 read as 1) that is not in use, counting up
    // and wrapping from 65535 to 1: ids go up by one per connection and
    // skip those still in use.
    [[nodiscard]] static std::uint16_t nextFreeConnectionId(
        std::uint16_t start, const std::function<bool(std::uint16_t)>& inUse);

private:
    void handleNewConnection(wxThreadEvent& event);
    void handleDisconnectServer(wxThreadEvent& event);
    void handleConnectionEvent(wxThreadEvent& event);
    void handleShutdown(wxThreadEvent& event);
    void handleRefreshLookups(wxThreadEvent& event);
    void handleDisconnectAll(wxThreadEvent& event);
    void handleConnectionsClosed(wxThreadEvent& event);
    void handleSystemWillSleep(wxThreadEvent& event);
    void handleSystemPoweredOn(wxThreadEvent& event);

    void autoRefreshThreadRoutine();
    void shutdownThreadRoutine();

    Application* application_;
    DriverSinkSlot* driverSinkSlot_;
    const Options options_;

    std::thread refreshThread_;
    std::thread shutdownThread_;
    std::atomic<bool> stopRequested_ { false };
    std::atomic<bool> shuttingDown_ { false };
    // Set by the destructor, so a shut-down cut short stops waiting.
    std::atomic<bool> destroying_ { false };
    bool sleeping_ = false; // main thread only

    mutable Mutex mutex_; // lock order: before any mutex of a Connection
    std::condition_variable changed_; // a stop request, or a connection gone
    std::unordered_map<std::uint16_t, std::unique_ptr<Connection>> connections_ QV_GUARDED_BY(mutex_);
    std::uint16_t nextConnectionId_ QV_GUARDED_BY(mutex_) = 1;

    BusBindings bindings_;
};
