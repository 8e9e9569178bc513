#include "ProtocolHandler.h"

#include <chrono>
#include <utility> // for std::move

#include <wx/log.h>

#include "Bus.h"
#include "Connection.h"
#include "DeviceEvent.h"
#include "DriverMessageSink.h"
#include "DriverSinkSlot.h"
#include "LimitedLog.h"
#include "LoggedThread.h"
#include "MutexLock.h"
#include "UsbDescriptors.h"

namespace {

// How long the worker waits for a message before it looks again; only a
// lost wake-up ever waits this long, since the stop marker is a message.
constexpr auto kQueueIdleWait = std::chrono::milliseconds { 500 };

} // namespace

ProtocolHandler::ProtocolHandler(Connection& connection, DriverSinkSlot* driverSinkSlot)
    : connection_(connection)
    , driverSinkSlot_(driverSinkSlot)
{
    handlerTable_[MSG_UNBIND_ACK] = &ProtocolHandler::handleUnbindReply;
    handlerTable_[MSG_CTRL_TRANSFER_ACK] = &ProtocolHandler::handleCtrlTransferAck;
    handlerTable_[MSG_DEVICE_EVENT] = &ProtocolHandler::handleDeviceEvent;
    for (const MessageType type : { MSG_BULK_INT_TRANSFER_ACK, MSG_DRIVER_REPLY_21, MSG_PORT_RESET_ACK,
             MSG_ENDPOINT_RESET_ACK, MSG_DRIVER_REPLY_29, MSG_DRIVER_REPLY_31, MSG_DRIVER_REPLY_32,
             MSG_DRIVER_REPLY_34, MSG_ISO_TRANSFER_ACK_V1, MSG_DRIVER_REPLY_71, MSG_DRIVER_REPLY_73 })
        handlerTable_[type] = &ProtocolHandler::forwardToClientDriver;
    handlerTable_[MSG_DISPLAY_COALESCABLE_MESSAGE] = &ProtocolHandler::handleServerMessageBox;
    handlerTable_[MSG_BIND_ACK] = &ProtocolHandler::handleBindAck;
    handlerTable_[MSG_SERVER_CONFIG_CHANGED] = &ProtocolHandler::handleServerConfigChangedMsg;
    handlerTable_[MSG_DISPLAY_MESSAGE] = &ProtocolHandler::handleServerNotice;
    handlerTable_[MSG_PORT_POWER_CONTROL_ACK] = &ProtocolHandler::handlePortPowerAck;
    handlerTable_[MSG_START_SERVER_ADMIN_ACK] = &ProtocolHandler::handleStartServerAdmin;
    handlerTable_[MSG_REMOTE_EXEC_RESPONSE] = &ProtocolHandler::handleRemoteExecReply;
    handlerTable_[MSG_ASYNC_CTRL_TRANSFER_ACK] = &ProtocolHandler::handleAsyncCtrlTransferAck;
    handlerTable_[MSG_LIST_REVERSE_CLIENTS_ACK] = &ProtocolHandler::handleListReverseClientsAck;
    handlerTable_[MSG_REQUEST_USE_DEVICE] = &ProtocolHandler::handleUseDeviceRequest;
    handlerTable_[MSG_ISO_TRANSFER_ACK] = &ProtocolHandler::handleIsoTransferAck;
    handlerTable_[MSG_LIST_IGNORED_DEVICES_ACK] = &ProtocolHandler::handleIgnoredDevicesList;
    handlerTable_[MSG_DEVICE_IN_USE_TIME] = &ProtocolHandler::handleDeviceInUseTime;
    handlerTable_[MSG_DEVICE_LAST_ACCESSED] = &ProtocolHandler::handleDeviceLastAccessed;
    handlerTable_[MSG_AVAILABLE_GADGETS] = &ProtocolHandler::handleAvailableGadgets;
    handlerTable_[MSG_SEND_TO_GADGET] = &ProtocolHandler::handleGadgetUseRequest;
}

ProtocolHandler::~ProtocolHandler()
{
    // The connection stops the worker when it closes; a handler destroyed
    // without a close (a test, a failed start) must not leave it running.
    stopWorker();
}

ServerMessageHandlerFactory ProtocolHandler::factory()
{
    return [](Connection& connection, DriverSinkSlot* driverSinkSlot) -> std::unique_ptr<ServerMessageHandler> {
        return std::make_unique<ProtocolHandler>(connection, driverSinkSlot);
    };
}

void ProtocolHandler::bindHandlers()
{
    // The requests to the server, with the mass-storage tracking in the
    // place it has always had among them.
    bindings_.bind(BUS_PERFORM_USE_DEVICE, &ProtocolHandler::handlePerformUseDevice, this);
    bindings_.bind(BUS_PERFORM_STOP_USING_DEVICE, &ProtocolHandler::handlePerformStopUsingDevice, this);
    bindings_.bind(BUS_RENAME_SERVER, &ProtocolHandler::handleRenameServer, this);
    bindings_.bind(BUS_RENAME_SERVER_BY_HOST_PORT, &ProtocolHandler::handleRenameServerByHostnamePort, this);
    bindings_.bind(BUS_SET_DEVICE_NICKNAME, &ProtocolHandler::handleSetDeviceNickname, this);
    bindings_.bind(BUS_SEND_CUSTOM_COMMAND, &ProtocolHandler::handleServerCustomCommand, this);
    bindings_.bind(BUS_PORT_POWER_CONTROL, &ProtocolHandler::handlePortPowerControl, this);
    bindings_.bind(BUS_START_SERVER_ADMIN, &ProtocolHandler::handleStartServerAdminRequest, this);
    bindings_.bind(BUS_REMOTE_EXEC, &ProtocolHandler::handleRemoteExecRequest, this);
    bindings_.bind(BUS_SET_ADMIN_PASSWORD, &ProtocolHandler::handleSetAdminPasswordRequest, this);
    bindings_.bind(BUS_SEND_IGNORE_DEVICE, &ProtocolHandler::handleIgnoreDevice, this);
    bindings_.bind(BUS_ADD_REVERSE_CLIENT, &ProtocolHandler::handleAddReverseClient, this);
    bindings_.bind(BUS_REMOVE_REVERSE_CLIENT, &ProtocolHandler::handleRemoveReverseClient, this);
    bindings_.bind(BUS_UNIGNORE_DEVICE, &ProtocolHandler::handleRemoveIgnoredDevice, this);
    bindings_.bind(BUS_LIST_REVERSE_CLIENTS, &ProtocolHandler::handleListReverseClients, this);
    bindings_.bind(BUS_LIST_IGNORED_DEVICES, &ProtocolHandler::handleListIgnoredDevices, this);
    bindings_.bind(BUS_GET_DEVICE_IN_USE_TIME, &ProtocolHandler::handleGetDeviceInUseTime, this);
    bindings_.bind(BUS_USE_DEVICE_WITH_PASSWORD, &ProtocolHandler::handleSendDevicePassword, this);
    bindings_.bind(BUS_TOGGLE_SKYLANE, &ProtocolHandler::handleToggleSkylane, this);
    bindings_.bind(BUS_DEVICE_EVENT, &ProtocolHandler::trackMassStorageDevice, this);
    bindings_.bind(BUS_CLAIM_PORT, &ProtocolHandler::handleClaimPort, this);
    bindings_.bind(BUS_RELEASE_PORT, &ProtocolHandler::handleReleasePort, this);
    bindings_.bind(BUS_GET_DEVICE_LAST_ACCESSED, &ProtocolHandler::handleGetDeviceLastAccessed, this);
    bindings_.bind(BUS_AUTOPROBE_OFF, &ProtocolHandler::handleAutoprobeOff, this);
    bindings_.bind(BUS_AUTOPROBE_ON, &ProtocolHandler::handleAutoprobeOn, this);
    bindings_.bind(BUS_GET_AVAILABLE_GADGETS, &ProtocolHandler::handleRequestAvailableGadgets, this);
    bindings_.bind(BUS_SEND_TO_GADGET, &ProtocolHandler::handleSendToGadget, this);
}

void ProtocolHandler::unbindHandlers()
{
    // The connection is closing: whatever it reports from now on is gone
    // with it, and a worker waiting to post must not hold up the close.
    eventThrottle_->close();
    bindings_.unbindAll();
}

void ProtocolHandler::startWorker()
{
    if (!worker_.joinable())
        worker_ = startLoggedThread(&ProtocolHandler::protocolHandlerThreadRoutine, this);
}

void ProtocolHandler::queueMessage(std::unique_ptr<Message> message)
{
    // In the queue a null message would read as the stop marker.
    if (!message || dropping_.load(std::memory_order_relaxed))
        return;
    // A closing connection's device reports would only be dropped by the
    // worker; a flood of them need not pass through its queue first.
    if (message->type() == MSG_DEVICE_EVENT && eventThrottle_->closed())
        return;
    // Waits while the queue is full; it is never shut, so nothing is lost.
    const std::uint32_t size = message->size();
    static_cast<void>(queue_.push(std::move(message), size));
}

bool ProtocolHandler::takeOnReadingThread(std::unique_ptr<Message>& message)
{
    // A reply used to wait its turn in the dispatch thread's queue and in
    // this worker's, two hand-overs (and their wake-ups) for a message
    // whose waiter cannot go on without it. The handlers it takes touch
    // only the driver slot, the connection's UASP flag and the locked
    // mass-storage set, all safe from any thread.
    const std::uint8_t type = message->type();
    if (!mayReachDriver(type))
        return false;
    if (!isDriverReply(type) || driverMessagesQueued_.load(std::memory_order_acquire) != 0) {
        // Counted before the connection queues it, so a reply read next
        // cannot overtake it; the worker counts it off once handled.
        driverMessagesQueued_.fetch_add(1, std::memory_order_acq_rel);
        return false;
    }
    (this->*handlerTable_[type])(std::move(message));
    return true;
}

bool ProtocolHandler::isDriverReply(std::uint8_t type) const
{
    const Handler handler = handlerTable_[type];
    return handler == &ProtocolHandler::forwardToClientDriver || handler == &ProtocolHandler::handleCtrlTransferAck
        || handler == &ProtocolHandler::handleIsoTransferAck;
}

bool ProtocolHandler::mayReachDriver(std::uint8_t type) const
{
    return type == MSG_BIND_ACK || type == MSG_UNBIND_ACK || isDriverReply(type);
}

void ProtocolHandler::dropQueued()
{
    dropping_.store(true, std::memory_order_relaxed);
    queue_.discardQueued();
}

void ProtocolHandler::stopWorker()
{
    if (!worker_.joinable())
        return;
    // The stop marker comes after every queued message; device reports
    // among them are dropped unread rather than waited on.
    eventThrottle_->close();
    queue_.pushStopMarker();
    worker_.join();
}

bool ProtocolHandler::isMassStorageDevice(std::uint32_t address) const
{
    MutexLock lock(massStorageMutex_);
    return massStorageDevices_.contains(address);
}

void ProtocolHandler::protocolHandlerThreadRoutine()
{
    for (;;) {
        auto taken = queue_.popFor(kQueueIdleWait);
        if (!taken)
            continue;
        if (!taken->item)
            return; // stop marker
        if (dropping_.load(std::memory_order_relaxed))
            continue;
        dispatch(std::move(taken->item));
    }
}

void ProtocolHandler::dispatch(std::unique_ptr<Message> message)
{
    const std::uint8_t type = message->type();
    // A type without a handler is nothing this client acts on: it is freed
    // without a word, as a repeated hello reply is.
    if (const Handler handler = handlerTable_[type])
        (this->*handler)(std::move(message));
    if (mayReachDriver(type)) {
        // Handed on (or dropped): replies read from now on may go straight
        // to the driver again. A message that came before the receive
        // thread counted anything is not counted off.
        std::uint32_t queued = driverMessagesQueued_.load(std::memory_order_acquire);
        while (queued != 0
            && !driverMessagesQueued_.compare_exchange_weak(queued, queued - 1, std::memory_order_acq_rel))
            ;
    }
}

void ProtocolHandler::reportMalformed(const Message& message, const char* what) const
{
    const char* name = messageTypeName(message.type());
    // Each message type has its own rate: a flood of one kind leaves the
    // first lines of another in the log.
    QV_LOG_LIMITED_ERROR_KIND("connection " + std::to_string(connection_.connectionId()),
        std::to_string(message.type()), "Connection %u dropped %s (type %u, payload %u bytes): %s",
        static_cast<unsigned>(connection_.connectionId()), name ? name : "a message",
        static_cast<unsigned>(message.type()), static_cast<unsigned>(message.payloadLength()), what);
}

DriverMessageSink* ProtocolHandler::driverSink() const
{
    // The application fills the slot once, on the main thread; reading it
    // atomically means the worker sees either no driver or the whole one.
    return driverSinkSlot_ ? driverSinkSlot_->get() : nullptr;
}


void ProtocolHandler::trackMassStorageDevice(wxThreadEvent& event)
{
    event.Skip();
    const auto device = Bus::payloadForConnection<DeviceEvent>(event, connection_.connectionId());
    if (!device || device->numConfigurations != 1 || device->firstInterfaceClass != UsbDescriptor::kMassStorageClass)
        return;
    MutexLock lock(massStorageMutex_);
    if (device->state != 0)
        massStorageDevices_.insert(device->address);
    else
        massStorageDevices_.erase(device->address);
}
