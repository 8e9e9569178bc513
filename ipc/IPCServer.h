#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include <wx/event.h>
#include <wx/object.h>
#include <wx/string.h>

#include "BusBindings.h"
#include "Mutex.h"
#include "PeerCredentials.h"
#include "ThreadAnnotations.h"

class Application;
class ClientRegistry;
class CommandDispatcher;
class ListenFor;
class SyncClass;
struct CommandContext;

// The transport-independent half of the local interface.
//
// A request arrives on a thread of the transport, but all application state
// lives on the main thread. processRequest posts the request as
// BUS_IPC_REQUEST and blocks until the dispatcher, running on the main
// thread as this server's handler of that id, has answered. Requests whose
// outcome depends on a server's later answer ("USE", "STOP USING", "LIST
// REVERSE") then keep their serving thread waiting on a ListenFor until a
// matching bus event comes or the listen window passes.
//
// Locks: waitersMutex_ before a waiter's own mutex, never the other way;
// pendingMutex_ and a SyncClass's mutex are only ever taken alone.
class IPCServer : public wxObject {
public:
    // How long a request waits for a server's answer after the dispatcher
    // replied.
    static constexpr std::chrono::milliseconds kListenWindow { 3000 };

    // The reply to a request that the stop cut off before the dispatcher saw
    // it, and the outcome of a wait that the stop ended.
    static constexpr const char* kStoppedReply = "ERROR: The local interface is shutting down";
    static constexpr const char* kStoppedOutcome = "FAILED: The local interface is shutting down";

    // Main thread. Binds the server's bus handlers on the application
    // object. application is used by the dispatcher and outlives the server.
    IPCServer(
        Application* application, bool serviceMode, std::chrono::milliseconds listenWindow = kListenWindow);
    // Stops nothing; the owner calls stop first.
    ~IPCServer() override;

    IPCServer(const IPCServer&) = delete;
    IPCServer& operator=(const IPCServer&) = delete;
    IPCServer(IPCServer&&) = delete;
    IPCServer& operator=(IPCServer&&) = delete;

    // Main thread. Opens the transport and starts its threads.
    [[nodiscard]] virtual bool start() = 0;
    // Main thread. Unbinds the bus handlers and answers every request in
    // flight, so no serving thread waits for a main thread that will never
    // answer; the transport's override then ends its threads. Safe to call
    // more than once.
    virtual void stop();
    // The named-pipe loop of the transport.
    virtual void connectionThreadRoutine() = 0;

    // Serving threads, never the main thread (it would wait for itself):
    // hands the request to the main thread and returns the final reply.
    // peer is who sent it over the socket; nothing for the pipes.
    [[nodiscard]] wxString processRequest(
        const wxString& request, const std::optional<PeerCredentials>& peer = std::nullopt);

    // Dispatcher, main thread: registers a waiter for the request of sync,
    // which owns it from then on. A device waiter (kind ListenFor::kUse or
    // kStopUsing) or a waiter for the reverse-client list of a server.
    ListenFor& addListenFor(SyncClass& sync, std::uint32_t address, std::uint16_t connectionId, int kind);
    ListenFor& addListenFor(SyncClass& sync, const wxString& serverSerial);

    // Dispatcher, main thread: the refusal to send when the requester may
    // not run this command; nothing when it may. commandWord and the
    // arguments as CommandAccess::isPrivileged takes them.
    [[nodiscard]] std::optional<wxString> refusalFor(const wxString& commandWord, const wxString& argument1,
        const wxString& argument2, const std::optional<PeerCredentials>& peer) const;

    // Dispatcher, main thread: whether the requester may see stored secrets
    // such as rendezvous PINs in the answers of open queries.
    [[nodiscard]] bool mayReadSecrets(const std::optional<PeerCredentials>& peer) const;

    // Bus handlers, main thread. The three that finish waiters pass the
    // event on to the other handlers of their id.
    void handleDeviceEvent(wxThreadEvent& event);
    void handleBindAck(wxThreadEvent& event);
    void handleIPCRequest(wxThreadEvent& event);
    void handleListReverseClientsAck(wxThreadEvent& event);

    // Main thread: the application's registry of servers and devices, which
    // the commands read and by which device references are resolved. Until
    // it is given no server is known. programPath is what "HELP" shows in
    // its examples; empty for the toolkit's first argument.
    void setClientRegistry(ClientRegistry* registry, const wxString& programPath = wxString());
    // What the command handlers work with; tests replace its clock.
    [[nodiscard]] CommandContext& commandContext();

    // Main thread: the device a reference text names ("host.5" or the
    // number form); false when it names none.
    [[nodiscard]] bool parseAddress(const wxString& text, std::uint32_t& address, std::uint16_t& connectionId);

    [[nodiscard]] bool serviceMode() const { return serviceMode_; }
    [[nodiscard]] Application* application() const { return application_; }
    // How many requests wait for a server's answer now.
    [[nodiscard]] std::size_t waiterCount() const;

protected:
    // The command dispatcher: runs one request on the main thread and
    // returns its reply. A command whose outcome comes later registers its
    // waiter with addListenFor(sync, ...). sync.peer says who asked.
    virtual wxString dispatchRequest(const wxString& request, SyncClass& sync);

    [[nodiscard]] bool stopRequested() const { return stopFlag_.load(); }

    // Set by stop; the transport's threads test it between blocking calls.
    std::atomic<bool> stopFlag_ { false };
    // The named-pipe thread, started by the transport.
    std::thread pipeThread_;

private:
    // Waits for the outcome of a registered waiter and returns the reply
    // that replaces the dispatcher's.
    wxString awaitOutcome(ListenFor& waiter, const wxString& dispatcherReply);
    void registerWaiter(SyncClass& sync, std::unique_ptr<ListenFor> waiter);
    void unregisterWaiter(const ListenFor* waiter);
    // The request's SyncClass leaves the pending set exactly once: here, or
    // when stop answers it.
    [[nodiscard]] bool takePending(SyncClass* sync);
    // The group whose members are administrators, as configured.
    [[nodiscard]] std::string administratorGroup() const;

    Application* const application_;
    const bool serviceMode_;
    const std::chrono::milliseconds listenWindow_;
    BusBindings bindings_;
    std::unique_ptr<CommandDispatcher> dispatcher_;

    // lock order: waitersMutex_ before ListenFor::mutex (a mutex of another
    // object, which the analysis can't name here, so the order is unchecked)
    mutable Mutex waitersMutex_;
    std::vector<ListenFor*> waiters_ QV_GUARDED_BY(waitersMutex_); // not owned

    Mutex pendingMutex_;
    // Requests posted and not yet answered. Once closed_ is set no request
    // is taken any more.
    std::unordered_set<SyncClass*> pending_ QV_GUARDED_BY(pendingMutex_);
    bool closed_ QV_GUARDED_BY(pendingMutex_) = false;
};
