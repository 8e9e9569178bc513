/*
 * Joins the threads that serve local clients to the main thread, where commands run. A serving
 * thread posts its request to the bus and blocks; the main thread dispatches it and completes the
 * reply. A command whose result comes later registers a ListenFor meanwhile, and the serving
 * thread then waits a second time, until a device, bind or list event finishes it or the window
 * ends. Requests not yet dispatched and registered waiters sit in two lists of raw pointers, each
 * under its own mutex, and stop releases both kinds.
 */
#include "IPCServer.h"

#include <unistd.h> // for geteuid

#include <algorithm>
#include <cmath>

#include <wx/log.h>
#include <wx/thread.h> // for wxIsMainThread

#include "Application.h"
#include "BindAckEvent.h"
#include "Bus.h"
#include "CommandAccess.h"
#include "CommandDispatcher.h"
#include "DeviceAddress.h"
#include "DeviceEvent.h"
#include "IPCRequestPayload.h"
#include "LimitedLog.h"
#include "ListReverseClientsAckPayload.h"
#include "ListenFor.h"
#include "LogParty.h"
#include "MutexLock.h"
#include "SyncClass.h"

namespace {

// The refusals of a use request that end its wait at once. The other codes
// of a bind acknowledgement (success, password needed, wrong password) leave
// the request waiting for the device, or for the end of its window.
const wxString* failureOfBindCode(std::int32_t code)
{
    // Static, so that the returned pointers stay valid after the call.
    static const wxString kError = "FAILED: Error";
    static const wxString kUnauthorized = "FAILED: Unauthorized";
    static const wxString kInUse = "FAILED: Already in use";
    switch (code) {
    case 1:
        return &kError;
    case 4:
        return &kUnauthorized;
    case 8:
        return &kInUse;
    default:
        return nullptr;
    }
}

// Rounded up: a window of 2500 ms is reported as 3 sec, one of 20000 ms as 20 sec.
wxString timeoutReply(std::chrono::milliseconds window)
{
    // Whole seconds, as scripts have always read the text.
    const auto seconds = static_cast<int>(std::ceil(static_cast<double>(window.count()) / 1000.0));
    return wxString::Format("FAILED: API Timeout %d sec", seconds);
}

} // namespace

// The dispatcher is created before the handlers are bound, since handleIPCRequest uses it without
// a null check.
IPCServer::IPCServer(Application* application, bool serviceMode, std::chrono::milliseconds listenWindow)
    : application_(application)
    , serviceMode_(serviceMode)
    , listenWindow_(listenWindow)
    , dispatcher_(std::make_unique<CommandDispatcher>(*this, application))
{
    bindings_.bind(BUS_DEVICE_EVENT, &IPCServer::handleDeviceEvent, this);
    bindings_.bind(BUS_BIND_ACK, &IPCServer::handleBindAck, this);
    bindings_.bind(BUS_IPC_REQUEST, &IPCServer::handleIPCRequest, this);
    bindings_.bind(BUS_LIST_REVERSE_CLIENTS_ACK, &IPCServer::handleListReverseClientsAck, this);
}

IPCServer::~IPCServer() = default;

void IPCServer::stop()
{
    wxASSERT(wxIsMainThread());
    bindings_.unbindAll();
    stopFlag_ = true;

    // With the dispatcher unbound nobody would answer these; their serving
    // threads, and the transport's stop that waits for them, would hang.
    std::unordered_set<SyncClass*> unanswered;
    {
        // Setting the flag and emptying the list under one lock leaves no gap: a request either
        // got into the list before and is answered below, or sees closed_ in processRequest and
        // returns at once.
        MutexLock lock(pendingMutex_);
        closed_ = true;
        unanswered.swap(pending_);
    }
    for (SyncClass* sync : unanswered)
        sync->complete(kStoppedReply);

    // Requests already dispatched have left the pending list and may be waiting for an outcome
    // instead; cancelling wakes those.
    MutexLock lock(waitersMutex_);
    for (ListenFor* waiter : waiters_)
        waiter->cancel();
}

wxString IPCServer::processRequest(const wxString& request, const std::optional<PeerCredentials>& peer)
{
    // The main thread has to answer the request, so calling this there would block it against
    // itself.
    wxASSERT(!wxIsMainThread());
    // Lives on this thread's stack while the pending list and the posted event hold plain pointers
    // to it, so nobody may use them once this function returns. The peer is filled in before the
    // object is shared.
    SyncClass sync;
    sync.peer = peer;
    {
        MutexLock lock(pendingMutex_);
        if (closed_)
            return kStoppedReply;
        pending_.insert(&sync);
    }
    IPCRequestPayload payload;
    payload.sync = &sync;
    payload.request = request;
    Bus::post(BUS_IPC_REQUEST, payload);

    wxString reply = sync.waitForReply();
    // The dispatcher sets listenFor before it completes the reply, so after the wait this thread
    // can read it. Without a waiter the first answer is final.
    if (!sync.listenFor)
        return reply;
    reply = awaitOutcome(*sync.listenFor, reply);
    // Has to happen before sync goes out of scope and frees the waiter, or the list would keep a
    // dangling pointer for the next bus event.
    unregisterWaiter(sync.listenFor.get());
    return reply;
}

// Picks the final text. An outcome that came in wins over a cancellation, and only when neither is
// there does the time-out text go out. An event that finished the waiter before this wait began is
// not lost, because it left done set.
wxString IPCServer::awaitOutcome(ListenFor& waiter, const wxString& dispatcherReply)
{
    MutexLock lock(waiter.mutex);
    // One window from the dispatcher's answer; a spurious wake-up does not
    // start it again.
    (void)lock.waitFor(waiter.condition, listenWindow_, [&] {
        waiter.mutex.assertHeld();
        return waiter.done || waiter.cancelled;
    });
    if (!waiter.done)
        return waiter.cancelled ? wxString(kStoppedOutcome) : timeoutReply(listenWindow_);
    if (waiter.isListReverse)
        return waiter.clientList;
    // An empty reply means plain success, as handleDeviceEvent reports it, and the dispatcher's
    // own answer is then the one to give. A refusal brings its own text.
    return waiter.reply.empty() ? dispatcherReply : waiter.reply;
}

ListenFor& IPCServer::addListenFor(
    SyncClass& sync, std::uint32_t address, std::uint16_t connectionId, int kind)
{
    auto waiter = std::make_unique<ListenFor>(address, connectionId, kind);
    // Taken before the move. The object stays where it is on the heap when its ownership passes to
    // the request, so the reference remains good until the request ends.
    ListenFor& registered = *waiter;
    registerWaiter(sync, std::move(waiter));
    return registered;
}

ListenFor& IPCServer::addListenFor(SyncClass& sync, const wxString& serverSerial)
{
    auto waiter = std::make_unique<ListenFor>(serverSerial);
    ListenFor& registered = *waiter;
    registerWaiter(sync, std::move(waiter));
    return registered;
}

void IPCServer::registerWaiter(SyncClass& sync, std::unique_ptr<ListenFor> waiter)
{
    wxASSERT(wxIsMainThread());
    // One waiter per request: a second one would free the first while the
    // list still points at it.
    wxASSERT_MSG(!sync.listenFor, "a request registered a second waiter");
    // With assertions turned off, this takes the old waiter out of the list before the assignment
    // below frees it.
    if (sync.listenFor)
        unregisterWaiter(sync.listenFor.get());
    {
        MutexLock lock(waitersMutex_);
        // Appending keeps the list in order of registration, which handleBindAck relies on to find
        // the oldest request.
        waiters_.push_back(waiter.get());
    }
    sync.listenFor = std::move(waiter);
}

void IPCServer::unregisterWaiter(const ListenFor* waiter)
{
    MutexLock lock(waitersMutex_);
    // Removal keeps the order of the others, and a pointer that is not in the list changes
    // nothing.
    waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), waiter), waiters_.end());
}

std::size_t IPCServer::waiterCount() const
{
    MutexLock lock(waitersMutex_);
    return waiters_.size();
}

// Without an application there is no configuration to read, and the default group applies.
std::string IPCServer::administratorGroup() const
{
    return application_
        ? application_->configReadString(CommandAccess::kAdminGroupKey, CommandAccess::kDefaultAdminGroup)
              .utf8_string()
        : std::string(CommandAccess::kDefaultAdminGroup);
}

bool IPCServer::mayReadSecrets(const std::optional<PeerCredentials>& peer) const
{
    return CommandAccess::isAdministrator(peer, administratorGroup(), geteuid());
}

// No value means that the command may run; otherwise the value is the reply to send instead. The
// group is looked up only for privileged commands.
std::optional<wxString> IPCServer::refusalFor(const wxString& commandWord, const wxString& argument1,
    const wxString& argument2, const std::optional<PeerCredentials>& peer) const
{
    if (!CommandAccess::isPrivileged(commandWord, argument1, argument2))
        return std::nullopt;
    const std::string group = administratorGroup();
    if (CommandAccess::isAdministrator(peer, group, geteuid()))
        return std::nullopt;
    QV_LOG_LIMITED_WARNING(
        peer ? "local client of user " + std::to_string(peer->uid) : std::string("named pipe"),
        "IPC request \"%s\" refused: from %s, who is no administrator", commandWord,
        peer ? wxString::Format("user %lu", static_cast<unsigned long>(peer->uid))
             : wxString("a named pipe"));
    return CommandAccess::refusal(commandWord, group);
}

// Claims a request for answering. Both this and stop take entries out under the same mutex, so
// just one of them completes a given request. The pointer is only compared, never followed, and
// may therefore belong to a request that is long gone.
bool IPCServer::takePending(SyncClass* sync)
{
    MutexLock lock(pendingMutex_);
    return pending_.erase(sync) == 1;
}

void IPCServer::handleIPCRequest(wxThreadEvent& event)
{
    const auto payload = Bus::payload<IPCRequestPayload>(event);
    if (!payload)
        return;
    // Only a request that still waits is touched: one that the stop already
    // answered has freed its SyncClass, and an event of an earlier server is
    // not ours.
    if (!takePending(payload->sync)) {
        // The text is not logged: it may hold a device password.
        QV_LOG_LIMITED_WARNING(
            "local interface", "An IPC request that no longer waits for its reply was dropped");
        return;
    }
    // Following the pointer is allowed from here on: the claimed request's thread stays blocked
    // until complete is called.
    SyncClass& sync = *payload->sync;
    // What the request's records get wrong counts against its client's
    // own rate.
    const LogParty party(
        sync.peer ? "local client of user " + std::to_string(sync.peer->uid) : std::string("named pipe"));
    const wxString reply = dispatchRequest(payload->request, sync);
    // Must be the last use of sync, because the serving thread may return and destroy it as soon
    // as it wakes.
    sync.complete(reply);
}

wxString IPCServer::dispatchRequest(const wxString& request, SyncClass& sync)
{
    return dispatcher_->dispatch(request, sync);
}

// Commands and parseAddress read the registry from the dispatcher's context. While it is null,
// parseAddress understands only the number form of a device.
void IPCServer::setClientRegistry(ClientRegistry* registry, const wxString& programPath)
{
    wxASSERT(wxIsMainThread());
    dispatcher_->context().registry = registry;
    dispatcher_->context().programPath = programPath;
}

CommandContext& IPCServer::commandContext()
{
    return dispatcher_->context();
}

// Both outputs are left as they were when the text names no device.
bool IPCServer::parseAddress(const wxString& text, std::uint32_t& address, std::uint16_t& connectionId)
{
    const auto reference = DeviceAddress::parse(text, dispatcher_->context().registry);
    if (!reference)
        return false;
    address = reference->address;
    connectionId = reference->connectionId;
    return true;
}

void IPCServer::handleDeviceEvent(wxThreadEvent& event)
{
    // Lets other handlers of the same event run as well.
    event.Skip();
    const auto device = Bus::payload<DeviceEvent>(event);
    if (!device)
        return;
    const bool inUse = (device->state & DeviceEvent::kStateBound) != 0;
    const bool ours = device->connectionUUID == device->boundConnectionUUID;
    // Held while waiters are finished, which also keeps them alive: a serving thread needs this
    // mutex to unregister its waiter before freeing it.
    MutexLock lock(waitersMutex_);
    for (ListenFor* waiter : waiters_) {
        if (waiter->isListReverse || waiter->address != device->address
            || waiter->connectionId != device->connectionId)
            continue;
        // A device bound by this client ends a wait to use it, and an unbound one ends a wait to
        // stop using it. If another client holds the device, neither kind matches and the wait
        // goes on. Unlike a bind refusal, one event may finish several waiters.
        const bool matches
            = inUse ? (waiter->kind == ListenFor::kUse && ours) : waiter->kind == ListenFor::kStopUsing;
        if (matches)
            waiter->finish({});
    }
}

void IPCServer::handleBindAck(wxThreadEvent& event)
{
    event.Skip();
    const auto ack = Bus::payload<BindAckEvent>(event);
    if (!ack)
        return;
    const wxString* failure = failureOfBindCode(ack->code);
    if (!failure)
        return;
    MutexLock lock(waitersMutex_);
    // Only the oldest request for the device takes the refusal: a server
    // answers use requests in the order they came.
    const auto first = std::find_if(waiters_.begin(), waiters_.end(), [&](const ListenFor* waiter) {
        return !waiter->isListReverse && waiter->address == ack->address
            && waiter->connectionId == ack->connectionId;
    });
    // Nothing is found when the request has already timed out or the use was not asked for through
    // this interface; the refusal is then ignored here.
    if (first != waiters_.end())
        (*first)->finish(*failure);
}

void IPCServer::handleListReverseClientsAck(wxThreadEvent& event)
{
    event.Skip();
    const auto ack = Bus::payload<ListReverseClientsAckPayload>(event);
    if (!ack)
        return;
    MutexLock lock(waitersMutex_);
    // Each request waiting for this server's list gets the same answer, so one acknowledgement can
    // serve several clients.
    for (ListenFor* waiter : waiters_) {
        if (waiter->isListReverse && waiter->serverSerial == ack->serverSerial)
            waiter->finishWithList(ack->list);
    }
}
