#pragma once

#include <array>
#include <atomic>
#include <cstddef> // for std::size_t
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <thread>

#include <wx/event.h>
#include <wx/string.h>

#include "BusBindings.h"
#include "BusEventId.h"
#include "BusThrottle.h"
#include "Message.h"
#include "MessageBoxEvent.h"
#include "Mutex.h"
#include "RequestMessageBuilder.h"
#include "ServerMessageHandler.h"
#include "WorkQueue.h"

class Connection;
class DriverMessageSink;
class DriverSinkSlot;

// Handles what a server sends once it has accepted the hello exchange: its
// worker thread takes each message from the queue and runs the handler that
// the table holds for the message's type. Replies and announcements become
// bus records for the rest of the application; USB traffic goes on to the
// client driver when the application has one.
//
// Every length, count and offset a handler takes from a message is checked
// against the bytes that arrived before it is used: a message that fails is
// dropped with one error line naming the connection and the type.
//
// It also turns the application's requests to this server into messages:
// each request is a bus event that every connection's handler sees, and the
// handler of the connection it names queues the message on the
// connection's send queue. Connection ids compare as 16-bit values and no
// id stands for every connection; server serials compare exactly.
//
// Threads: constructed, bound, unbound and destroyed on the main thread;
// queueMessage on the connection's dispatch thread; every handler of the
// table on the worker, except those of the driver's replies, which run on
// the connection's receive thread (takeOnReadingThread);
// trackMassStorageDevice and the request handlers on the main thread.
class ProtocolHandler : public wxEvtHandler, public ServerMessageHandler {
public:
    // The connection outlives its handler; the slot is the application's
    // and stays empty until a device is first used.
    ProtocolHandler(Connection& connection, DriverSinkSlot* driverSinkSlot);
    // Main thread. The worker must have been stopped (stopWorker) by then;
    // messages still queued are freed with the queue.
    ~ProtocolHandler() override;

    ProtocolHandler(const ProtocolHandler&) = delete;
    ProtocolHandler& operator=(const ProtocolHandler&) = delete;
    ProtocolHandler(ProtocolHandler&&) = delete;
    ProtocolHandler& operator=(ProtocolHandler&&) = delete;

    // What the application hands to Connection::Options::createMessageHandler.
    [[nodiscard]] static ServerMessageHandlerFactory factory();

    void bindHandlers() override;
    void unbindHandlers() override;
    void startWorker() override;
    void queueMessage(std::unique_ptr<Message> message) override;
    // Runs the table's handler at once for the replies that complete a
    // waiting driver request (the types that go on to the client driver,
    // with the control transfer's descriptor filter and the isochronous
    // re-layout): the driver hands them to their waiters. Not while a
    // bind, unbind or earlier reply of this server is still on its way to
    // the driver through the queues: then the reply queues behind it.
    [[nodiscard]] bool takeOnReadingThread(std::unique_ptr<Message>& message) override;
    void stopWorker() override;
    void dropQueued() override;

    // Whether the device of this connection is known as a present
    // mass-storage device; any thread.
    [[nodiscard]] bool isMassStorageDevice(std::uint32_t address) const;

    // Runs the table's handler for one message on the calling thread: what
    // the worker does with each message it takes. Also called directly,
    // without the worker, by the fuzz target of the server's messages.
    void dispatch(std::unique_ptr<Message> message);

    // The request that adds (add true) or removes a reverse client, the
    // entry "host:port" by which the server reaches a listening client.
    // Null only when it cannot be allocated.
    [[nodiscard]] static std::unique_ptr<Message> buildReverseClientMessage(
        bool add, const wxString& host, std::int32_t port);

    // The most that may wait for the worker, in messages and in bytes.
    static constexpr std::size_t kQueuedMessages = 4096;
    static constexpr std::size_t kQueuedBytes = std::size_t { 16 } << 20;
    // How many of this handler's events may wait on the bus at once. Beyond
    // it the worker waits, and with it the connection's dispatch and
    // receive threads: a server that sends faster than the main thread
    // handles what it sends is held back by the stream instead of burying
    // the main thread's queue.
    static constexpr std::size_t kEventsOnTheBus = 64;

private:
    using Handler = void (ProtocolHandler::*)(std::unique_ptr<Message> message);

    // Posts from the worker through the handler's throttle, waiting while
    // its limit of events waits on the bus. Once the connection closes the
    // throttle waits no more and the event goes out directly: the receive
    // thread has stopped, so only what was queued before remains.
    template <class Record> void post(BusEventId id, const Record& record);
    void postString(BusEventId id, const wxString& text);
    // A message box the user sees once for a run of the same text: nothing
    // is posted while the last one of that text still waits. key: what the
    // server sent for it, when the text was made from that alone.
    void postCoalescable(const MessageBoxEvent& box, const wxString& key = wxString());
    // Whether a box made from this key of the server's would be the one
    // that still waits: it need not be made.
    [[nodiscard]] bool coalescableWaits(const wxString& key) const;

    void protocolHandlerThreadRoutine();
    // Whether the type's handler may pass the message to the client driver,
    // and whether it does nothing else (a reply that completes a request).
    [[nodiscard]] bool mayReachDriver(std::uint8_t type) const;
    [[nodiscard]] bool isDriverReply(std::uint8_t type) const;

    // Handlers of the table; each owns the message it is given.
    void forwardToClientDriver(std::unique_ptr<Message> message);
    void handleUnbindReply(std::unique_ptr<Message> message);
    void handleCtrlTransferAck(std::unique_ptr<Message> message);
    void handleDeviceEvent(std::unique_ptr<Message> message);
    void handleServerMessageBox(std::unique_ptr<Message> message);
    void handleIsoTransferAck(std::unique_ptr<Message> message);
    void handleBindAck(std::unique_ptr<Message> message);
    void handleServerConfigChangedMsg(std::unique_ptr<Message> message);
    void handleServerNotice(std::unique_ptr<Message> message);
    void handlePortPowerAck(std::unique_ptr<Message> message);
    void handleStartServerAdmin(std::unique_ptr<Message> message);
    void handleRemoteExecReply(std::unique_ptr<Message> message);
    void handleAsyncCtrlTransferAck(std::unique_ptr<Message> message);
    void handleListReverseClientsAck(std::unique_ptr<Message> message);
    void handleUseDeviceRequest(std::unique_ptr<Message> message);
    void handleIgnoredDevicesList(std::unique_ptr<Message> message);
    void handleDeviceInUseTime(std::unique_ptr<Message> message);
    void handleDeviceLastAccessed(std::unique_ptr<Message> message);
    void handleAvailableGadgets(std::unique_ptr<Message> message);
    void handleGadgetUseRequest(std::unique_ptr<Message> message);

    // Bus handlers, main thread.
    void trackMassStorageDevice(wxThreadEvent& event);

    // Requests to the server, main thread, in the order they are bound.
    void handlePerformUseDevice(wxThreadEvent& event);
    void handlePerformStopUsingDevice(wxThreadEvent& event);
    void handleRenameServer(wxThreadEvent& event);
    void handleRenameServerByHostnamePort(wxThreadEvent& event);
    void handleSetDeviceNickname(wxThreadEvent& event);
    void handleServerCustomCommand(wxThreadEvent& event);
    void handlePortPowerControl(wxThreadEvent& event);
    void handleStartServerAdminRequest(wxThreadEvent& event);
    void handleRemoteExecRequest(wxThreadEvent& event);
    void handleSetAdminPasswordRequest(wxThreadEvent& event);
    void handleIgnoreDevice(wxThreadEvent& event);
    void handleAddReverseClient(wxThreadEvent& event);
    void handleRemoveReverseClient(wxThreadEvent& event);
    void handleRemoveIgnoredDevice(wxThreadEvent& event);
    void handleListReverseClients(wxThreadEvent& event);
    void handleListIgnoredDevices(wxThreadEvent& event);
    void handleGetDeviceInUseTime(wxThreadEvent& event);
    void handleSendDevicePassword(wxThreadEvent& event);
    void handleToggleSkylane(wxThreadEvent& event);
    void handleClaimPort(wxThreadEvent& event);
    void handleReleasePort(wxThreadEvent& event);
    void handleGetDeviceLastAccessed(wxThreadEvent& event);
    void handleAutoprobeOff(wxThreadEvent& event);
    void handleAutoprobeOn(wxThreadEvent& event);
    void handleRequestAvailableGadgets(wxThreadEvent& event);
    void handleSendToGadget(wxThreadEvent& event);

    // Selection of the requests meant for this connection.
    [[nodiscard]] bool isThisConnection(std::int64_t connectionId) const;
    [[nodiscard]] bool isThisServer(const wxString& serverSerial) const;
    [[nodiscard]] bool isReachedAt(const wxString& host, std::int64_t port) const;
    // Queues a request on the connection; a message that could not be
    // built is logged here and nothing is sent.
    void send(MessageType type, std::unique_ptr<Message> message);
    void sendHeaderOnly(MessageType type, std::uint32_t address = 0);
    void sendText(MessageType type, const wxString& text, RequestMessageBuilder::Termination termination);
    // Where the application's driver takes server messages, or null while
    // it has none.
    [[nodiscard]] DriverMessageSink* driverSink() const;

    // One error line for a message a handler cannot read; the caller then
    // frees it.
    void reportMalformed(const Message& message, const char* what) const;

    Connection& connection_;
    DriverSinkSlot* const driverSinkSlot_;
    std::array<Handler, 256> handlerTable_ {};

    // Bounded as the connection's receive queue is: while it is full the
    // connection's dispatch thread waits, and with it the receive thread.
    WorkQueue<std::unique_ptr<Message>> queue_ { kQueuedMessages, kQueuedBytes };
    std::thread worker_;
    // Set once the process is going down: the worker and the queue then
    // free what the server sent unread.
    std::atomic<bool> dropping_ { false };
    // Messages for the client driver (binds, unbinds, and replies that had
    // to queue behind them) that the receive thread has left to the queues
    // and the worker has not yet handled. While there are any, a reply
    // queues too, so the driver sees this server's messages in the order
    // they came.
    std::atomic<std::uint32_t> driverMessagesQueued_ { 0 };

    // The throttle of kEventsOnTheBus, closed once the connection closes.
    // What a server reports is dropped unhandled once the process is going
    // down.
    const std::shared_ptr<BusThrottle> eventThrottle_
        = std::make_shared<BusThrottle>(kEventsOnTheBus, BusThrottle::AtExit::Dropped);
    // The notice last posted as a coalescable message box, and a token that
    // its event keeps alive until the main thread has handled it: a repeat
    // of the same text while it still waits is that message once more.
    // The worker's alone.
    wxString coalescableText_;
    wxString coalescableKey_; // empty unless that text was made from a key
    std::weak_ptr<const void> coalescableWaiting_;
    // What the worker posts through once the connection's throttle is
    // closed: it never waits, and its events still carry their tokens. A
    // connection closed by the shut-down empties its queues through it.
    const std::shared_ptr<BusThrottle> afterClose_
        = std::make_shared<BusThrottle>(std::numeric_limits<std::size_t>::max(), BusThrottle::AtExit::Dropped);

    // Set on the main thread when this user asks the server for its
    // administration package, taken back by the worker when the package
    // arrives: only an asked-for package goes on to the main window.
    std::atomic<bool> adminPackageAsked_ { false };

    // lock order: leaf. The main thread changes the set while the worker
    // reads it for a control transfer reply.
    mutable Mutex massStorageMutex_;
    std::set<std::uint32_t> massStorageDevices_ QV_GUARDED_BY(massStorageMutex_);

    BusBindings bindings_;
};
