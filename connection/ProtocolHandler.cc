#include "ProtocolHandler.h"

#include <algorithm>
#include <chrono>
#include <cstddef> // for std::size_t, offsetof
#include <optional>
#include <utility> // for std::move
#include <vector>

#include <wx/log.h>
#include <wx/strconv.h> // for wxConvLibc

#include "AddressConnIdStringPayload.h"
#include "AvailableGadgetsPayload.h"
#include "BindAckEvent.h"
#include "Bus.h"
#include "CompletionTokenRegistry.h"
#include "Connection.h"
#include "DeviceEvent.h"
#include "DriverMessageSink.h"
#include "DriverSinkSlot.h"
#include "EncryptedRequest.h"
#include "IgnoreDevicePayload.h"
#include "IsoTransferRelayout.h"
#include "Language.h"
#include "LimitedLog.h"
#include "ListReverseClientsAckPayload.h"
#include "MessageBoxEvent.h"
#include "MessageLayout.h"
#include "MutexLock.h"
#include "PortPowerControlAckPayload.h"
#include "PortPowerControlPayload.h"
#include "QualifiedAddressPayload.h"
#include "QuafliedAddressTimePayload.h"
#include "RemoteExecResponse.h"
#include "RenameServerByHostnamePortEvent.h"
#include "RenameServerPayload.h"
#include "RequestMessageBuilder.h"
#include "ReversePayload.h"
#include "SendToGadgetPayload.h"
#include "ServerConfigChangedEvent.h"
#include "SetDeviceNicknamePayload.h"
#include "StartServerAdminPayload.h"
#include "StringPayload.h"
#include "ToggleSkylanePayload.h"
#include "Transport.h"
#include "UaspDescriptorFilter.h"
#include "UnbindAckEvent.h"
#include "UsbDescriptors.h"

namespace {

// How long the worker waits for a message before it looks again; only a
// lost wake-up ever waits this long, since the stop marker is a message.
constexpr auto kQueueIdleWait = std::chrono::milliseconds { 500 };

// The toolkit's message-box styles the server's texts are shown with.
constexpr std::int64_t kStyleOkError = 516;
constexpr std::int64_t kStyleOkInformation = 2052;

// The oldest servers that take an ignore rule, and the newest that do not
// yet list gadgets.
constexpr std::array<std::uint8_t, 3> kFirstVersionWithIgnore { 2, 4, 3 };
constexpr std::array<std::uint8_t, 3> kLastVersionWithoutGadgets { 4, 8, 0 };

// Bind reply statuses with a meaning of their own; every other value means
// the server did not let this client use the device.
constexpr std::int32_t kBindBound = 1;
constexpr std::int32_t kBindFailed = -1;
constexpr std::int32_t kBindPending = -6;
constexpr std::int32_t kBindNeedsPassword = -7;
constexpr std::int32_t kBindWrongPassword = -8;
constexpr std::int32_t kBindInUse = -9;

// How a text of a server message is encoded.
enum class Encoding { Utf8, Local };

// The bytes of a text field up to its first NUL, never past its width nor
// past the end of the message: a field that fills its width without a NUL
// yields the whole field. Nothing when the field starts past the end.
std::optional<wxString> textAt(const Message& message, std::size_t offset, std::size_t width, Encoding encoding)
{
    const auto bytes = message.bytes();
    if (offset > bytes.size())
        return std::nullopt;
    const auto field = bytes.subspan(offset, std::min(width, bytes.size() - offset));
    const auto end = std::find(field.begin(), field.end(), std::uint8_t { 0 });
    const auto* start = reinterpret_cast<const char*>(field.data());
    const auto length = static_cast<std::size_t>(end - field.begin());
    if (encoding == Encoding::Utf8)
        return wxString::FromUTF8(start, length);
    return wxString(start, wxConvLibc, length);
}

// A text that runs to the end of the message unless a NUL ends it first.
std::optional<wxString> trailingTextAt(const Message& message, std::size_t offset, Encoding encoding)
{
    return textAt(message, offset, message.size(), encoding);
}

// A byte block the caller has already checked to lie within the message.
template <std::size_t N> std::array<std::uint8_t, N> blockAt(const Message& message, std::size_t offset)
{
    std::array<std::uint8_t, N> copy {};
    const auto field = message.bytes().subspan(offset, N);
    std::copy(field.begin(), field.end(), copy.begin());
    return copy;
}

std::uint8_t byteAt(const Message& message, std::size_t offset)
{
    return message.read<std::uint8_t>(offset).value_or(0);
}

std::vector<std::uint8_t> copyOfPayload(const Message& message)
{
    const auto payload = message.payload();
    return { payload.begin(), payload.end() };
}

// The device's record as the server reports it, without what only the
// connection knows; nothing when the message is shorter than the base
// block.
std::optional<DeviceEvent> readDeviceEvent(const Message& message)
{
    namespace L = MessageLayout::DeviceEvent;
    const std::uint32_t length = message.payloadLength();
    if (length < L::kBaseLength)
        return std::nullopt;
    DeviceEvent event;
    event.idVendor = message.read<std::uint16_t>(L::kIdVendor).value_or(0);
    event.idProduct = message.read<std::uint16_t>(L::kIdProduct).value_or(0);
    event.vendor = textAt(message, L::kVendor, L::kTextWidth, Encoding::Utf8).value_or(wxString());
    event.product = textAt(message, L::kProduct, L::kTextWidth, Encoding::Utf8).value_or(wxString());
    event.address = message.read<std::uint32_t>(L::kAddress).value_or(0);
    // Only the attached and bound bits mean something to the client; the
    // rest are the server's own.
    event.state = static_cast<std::uint8_t>(byteAt(message, L::kState) & 3);
    event.boundConnectionUUID = blockAt<16>(message, L::kBoundConnectionUuid);
    event.boundConnectionIp = blockAt<4>(message, L::kBoundConnectionIp);
    event.nickname = textAt(message, L::kNickname, L::kTextWidth, Encoding::Utf8).value_or(wxString());
    event.numConfigurations = byteAt(message, L::kNumConfigurations);
    event.numInterfacesInFirstConfiguration = byteAt(message, L::kNumInterfaces);
    event.firstInterfaceClass = byteAt(message, L::kInterfaceClass);
    event.firstInterfaceSubClass = byteAt(message, L::kInterfaceSubClass);
    event.firstInterfaceProtocol = byteAt(message, L::kInterfaceProtocol);
    if (length >= L::kClientIdLength)
        event.clientId = textAt(message, L::kClientId, L::kTextWidth, Encoding::Utf8).value_or(wxString());
    if (length >= L::kIp6Length)
        event.boundConnectionIp6 = blockAt<16>(message, L::kBoundConnectionIp6);
    if (length >= L::kSerialLength)
        event.deviceSerial = textAt(message, L::kDeviceSerial, L::kSerialWidth, Encoding::Utf8).value_or(wxString());
    if (length >= L::kHostnameLength)
        event.boundClientHostname
            = textAt(message, L::kBoundClientHostname, L::kTextWidth, Encoding::Utf8).value_or(wxString());
    if (length >= L::kHideClientInfoLength)
        event.hideClientInfo = byteAt(message, L::kHideClientInfo) != 0;
    if (length >= L::kHubLength) {
        event.parentHubPort = byteAt(message, L::kParentHubPort);
        event.parentHubAddress = message.read<std::uint32_t>(L::kParentHubAddress).value_or(0);
        event.parentHubContainerID = blockAt<16>(message, L::kParentHubContainerId);
        event.parentHubContainerIDPrefix = byteAt(message, L::kParentHubContainerIdPrefix);
        event.containerID = blockAt<16>(message, L::kContainerId);
        event.containerIDPrefix = byteAt(message, L::kContainerIdPrefix);
        event.numPorts = byteAt(message, L::kNumPorts);
    }
    return event;
}

// The bind-acknowledge code the rest of the application acts on.
std::int32_t bindAckCode(std::int32_t status)
{
    switch (status) {
    case kBindBound:
        return 0;
    case kBindFailed:
        return 1;
    case kBindNeedsPassword:
        return 6;
    case kBindWrongPassword:
        return 7;
    case kBindInUse:
        return 8;
    default:
        return 4; // not authorised
    }
}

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
        worker_ = std::thread(&ProtocolHandler::protocolHandlerThreadRoutine, this);
}

void ProtocolHandler::queueMessage(std::unique_ptr<Message> message)
{
    // In the queue a null message would read as the stop marker.
    if (!message)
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

template <class Record> void ProtocolHandler::post(BusEventId id, const Record& record)
{
    if (!Bus::postThrottled(id, record, eventThrottle_))
        static_cast<void>(Bus::postThrottled(id, record, afterClose_));
}

void ProtocolHandler::postString(BusEventId id, const wxString& text)
{
    if (!Bus::postStringThrottled(id, text, eventThrottle_))
        static_cast<void>(Bus::postStringThrottled(id, text, afterClose_));
}

void ProtocolHandler::postCoalescable(const MessageBoxEvent& box)
{
    if (box.message == coalescableText_ && !coalescableWaiting_.expired())
        return;
    std::shared_ptr<const void> token = std::make_shared<char>(0);
    coalescableText_ = box.message;
    coalescableWaiting_ = token;
    if (!Bus::postThrottled(BUS_DISPLAY_COALESCABLE_MESSAGE_BOX, box, eventThrottle_, token))
        static_cast<void>(Bus::postThrottled(BUS_DISPLAY_COALESCABLE_MESSAGE_BOX, box, afterClose_, token));
}

void ProtocolHandler::forwardToClientDriver(std::unique_ptr<Message> message)
{
    // Without a driver no device of this client is bound, so no one waits
    // for the reply: the message is freed here.
    if (DriverMessageSink* sink = driverSink())
        sink->queueDriverMsg(std::move(message), connection_.connectionId());
}

void ProtocolHandler::handleUnbindReply(std::unique_ptr<Message> message)
{
    const auto status = message->read<std::int32_t>(MessageLayout::StatusReply::kStatus);
    if (!status) {
        reportMalformed(*message, "no status");
        return;
    }
    if (*status < 0) {
        // The device stays bound, so the driver must not release it.
        postCoalescable(MessageBoxEvent("There was an error unsharing this device", kStyleOkError));
        return;
    }
    post(BUS_UNBIND_ACK, UnbindAckEvent(message->deviceAddress(), connection_.connectionId(), *status));
    forwardToClientDriver(std::move(message));
}

void ProtocolHandler::handleCtrlTransferAck(std::unique_ptr<Message> message)
{
    if (UaspDescriptorFilter::isConfigurationDescriptorReply(*message) && !connection_.uaspSupported()
        && isMassStorageDevice(message->deviceAddress())) {
        if (!UaspDescriptorFilter::apply(*message))
            return; // logged there
    }
    forwardToClientDriver(std::move(message));
}

void ProtocolHandler::handleDeviceEvent(std::unique_ptr<Message> message)
{
    if (eventThrottle_->closed())
        return;
    auto event = readDeviceEvent(*message);
    if (!event) {
        reportMalformed(*message, "shorter than a device record");
        return;
    }
    event->connectionId = connection_.connectionId();
    event->serverSerial = connection_.serverSerial();
    event->serverName = connection_.serverName();
    event->serverInterfaceName = connection_.interfaceName();
    event->connectionUUID = connection_.uuid();
    // False once the connection closes: the report goes with it.
    static_cast<void>(Bus::postThrottled(BUS_DEVICE_EVENT, *event, eventThrottle_));
}

void ProtocolHandler::handleServerMessageBox(std::unique_ptr<Message> message)
{
    const auto key = trailingTextAt(*message, MessageLayout::TextReply::kText, Encoding::Local);
    if (!key) {
        reportMalformed(*message, "no text");
        return;
    }
    // The server sends a language key, so the user reads it in the client's
    // language, with the server it came from.
    const Transport& transport = connection_.transport();
    const wxString text
        = wxString::Format("%s (%s:%d)", translate(*key), transport.host, static_cast<int>(transport.port));
    postCoalescable(MessageBoxEvent(text, kStyleOkInformation));
}

void ProtocolHandler::handleIsoTransferAck(std::unique_ptr<Message> message)
{
    if (auto relaid = IsoTransferRelayout::apply(std::move(message)))
        forwardToClientDriver(std::move(relaid));
}

void ProtocolHandler::handleBindAck(std::unique_ptr<Message> message)
{
    const auto status = message->read<std::int32_t>(MessageLayout::BindAck::kStatus);
    if (!status) {
        reportMalformed(*message, "no status");
        return;
    }
    const std::uint16_t connectionId = connection_.connectionId();
    if (*status == kBindPending) {
        // The server decides later; no acknowledgement yet, so that nothing
        // reads this as a failure.
        post(BUS_USE_DEVICE_PENDING, QualifiedAddressPayload(message->deviceAddress(), connectionId));
        return;
    }
    post(BUS_BIND_ACK, BindAckEvent(message->deviceAddress(), connectionId, bindAckCode(*status)));
    // Only a bound device has anything for the driver to attach.
    if (*status == kBindBound)
        forwardToClientDriver(std::move(message));
}

void ProtocolHandler::handleServerConfigChangedMsg(std::unique_ptr<Message> message)
{
    namespace L = MessageLayout::ConfigChanged;
    const std::uint32_t length = message->payloadLength();
    if (length < L::kBaseLength) {
        reportMalformed(*message, "shorter than the server name and serial");
        return;
    }
    ServerConfigChangedEvent change;
    change.connectionId = connection_.connectionId();
    change.serverName = textAt(*message, L::kServerName, L::kServerNameWidth, Encoding::Utf8).value_or(wxString());
    change.serverText
        = textAt(*message, L::kServerSerial, L::kServerSerialWidth, Encoding::Local).value_or(wxString());
    if (length >= L::kSkylaneLength) {
        change.skylaneAvailable = byteAt(*message, L::kSkylaneAvailable) != 0 ? 1 : 0;
        change.skylaneEnabled = byteAt(*message, L::kSkylaneEnabled) != 0 ? 1 : 0;
        change.skylaneId = blockAt<16>(*message, L::kSkylaneId);
    }
    if (length >= L::kSkylanePinLength) {
        change.skylanePin = blockAt<4>(*message, L::kSkylanePin);
        change.skylaneAuthorized = byteAt(*message, L::kSkylaneAuthorized);
    }
    post(BUS_SERVER_CONFIG_CHANGED, change);
}

void ProtocolHandler::handleServerNotice(std::unique_ptr<Message> message)
{
    const auto text = trailingTextAt(*message, MessageLayout::DisplayMessage::kText, Encoding::Local);
    if (!text) {
        reportMalformed(*message, "no text");
        return;
    }
    post(BUS_DISPLAY_SINGLE_MESSAGE_BOX, MessageBoxEvent(wxString::Format("%s", *text), kStyleOkInformation));
}

void ProtocolHandler::handlePortPowerAck(std::unique_ptr<Message> message)
{
    const auto result = message->read<std::int32_t>(MessageLayout::StatusReply::kStatus);
    if (!result) {
        reportMalformed(*message, "no result");
        return;
    }
    post(BUS_PORT_POWER_CONTROL_ACK,
        PortPowerControlAckPayload(message->deviceAddress(), connection_.connectionId(), *result));
}

void ProtocolHandler::handleStartServerAdmin(std::unique_ptr<Message> message)
{
    // A package is the answer to this user's request on this connection;
    // one nobody asked for would put a password prompt of the server's
    // choosing in front of the user.
    if (!adminPackageAsked_.exchange(false)) {
        QV_LOG_LIMITED_WARNING("connection " + std::to_string(connection_.connectionId()),
            "Connection %u dropped an administration package that server \"%s\" sent unasked",
            static_cast<unsigned>(connection_.connectionId()), connection_.serverName());
        return;
    }
    StartServerAdminPayload package;
    package.data = copyOfPayload(*message);
    package.connectionId = connection_.connectionId();
    package.serverName = connection_.serverName();
    const Transport& transport = connection_.transport();
    package.serverAddress = wxString::Format("%s:%d", transport.host, transport.port);
    post(BUS_START_SERVER_ADMIN_ACK, package);
}

void ProtocolHandler::handleRemoteExecReply(std::unique_ptr<Message> message)
{
    RemoteExecResponse response;
    response.data = copyOfPayload(*message);
    // An administration session accepts replies only from its own server.
    response.connectionId = connection_.connectionId();
    post(BUS_REMOTE_EXEC_RESPONSE, response);
}

void ProtocolHandler::handleAsyncCtrlTransferAck(std::unique_ptr<Message> message)
{
    // The tag is only a key into the registry, never something to call; 0
    // and unknown tokens run nothing.
    static_cast<void>(CompletionTokenRegistry::instance().run(message->requestTag(), *message));
}

void ProtocolHandler::handleListReverseClientsAck(std::unique_ptr<Message> message)
{
    const auto list = trailingTextAt(*message, MessageLayout::TextReply::kText, Encoding::Utf8);
    if (!list) {
        reportMalformed(*message, "no list");
        return;
    }
    ListReverseClientsAckPayload reply;
    reply.serverSerial = connection_.serverSerial();
    reply.list = *list;
    post(BUS_LIST_REVERSE_CLIENTS_ACK, reply);
}

void ProtocolHandler::handleUseDeviceRequest(std::unique_ptr<Message> message)
{
    post(BUS_USE_DEVICE, QualifiedAddressPayload(message->deviceAddress(), connection_.connectionId()));
}

void ProtocolHandler::handleIgnoredDevicesList(std::unique_ptr<Message> message)
{
    const auto list = trailingTextAt(*message, MessageLayout::TextReply::kText, Encoding::Utf8);
    if (!list) {
        reportMalformed(*message, "no list");
        return;
    }
    postString(BUS_LIST_IGNORED_DEVICES_ACK, *list);
}

void ProtocolHandler::handleDeviceInUseTime(std::unique_ptr<Message> message)
{
    const auto seconds = message->read<std::int64_t>(MessageLayout::DeviceInUseTime::kSeconds);
    if (!seconds) {
        reportMalformed(*message, "no time");
        return;
    }
    post(BUS_DEVICE_IN_USE_TIME,
        QuafliedAddressTimePayload(message->deviceAddress(), connection_.connectionId(), *seconds));
}

void ProtocolHandler::handleDeviceLastAccessed(std::unique_ptr<Message> message)
{
    const auto seconds = message->read<std::int32_t>(MessageLayout::DeviceLastAccessed::kSeconds);
    if (!seconds) {
        reportMalformed(*message, "no time");
        return;
    }
    post(BUS_DEVICE_LAST_ACCESSED,
        QuafliedAddressTimePayload(message->deviceAddress(), connection_.connectionId(), std::int64_t { *seconds }));
}

void ProtocolHandler::handleAvailableGadgets(std::unique_ptr<Message> message)
{
    namespace L = MessageLayout::AvailableGadgets;
    const auto count = message->read<std::int32_t>(L::kCount);
    if (!count) {
        reportMalformed(*message, "no count");
        return;
    }
    // The count comes from the server: it must name no more records than
    // arrived, or the copy would read past the message.
    const std::size_t recordBytes = message->size() - L::kRecords;
    if (*count < 0 || static_cast<std::size_t>(*count) > recordBytes / L::kRecordSize) {
        reportMalformed(*message, "gadget count beyond the records received");
        return;
    }
    AvailableGadgetsPayload gadgets;
    gadgets.connectionId = connection_.connectionId();
    gadgets.address = message->deviceAddress();
    gadgets.gadgets.resize(static_cast<std::size_t>(*count));
    const auto bytes = message->bytes();
    for (std::size_t i = 0; i < gadgets.gadgets.size(); ++i) {
        const std::size_t at = L::kRecords + i * L::kRecordSize;
        GadgetRecord& record = gadgets.gadgets[i];
        // Field by field, so the host's byte order and padding do not matter.
        record.connectionId = message->read<std::uint16_t>(at).value_or(0);
        const auto user = bytes.subspan(at + offsetof(GadgetRecord, userName), sizeof record.userName);
        std::copy(user.begin(), user.end(), reinterpret_cast<std::uint8_t*>(record.userName));
        const auto host = bytes.subspan(at + offsetof(GadgetRecord, hostName), sizeof record.hostName);
        std::copy(host.begin(), host.end(), reinterpret_cast<std::uint8_t*>(record.hostName));
    }
    post(BUS_AVAILABLE_GADGETS, gadgets);
}

void ProtocolHandler::handleGadgetUseRequest(std::unique_ptr<Message> message)
{
    // Another client sends this device here: the same as the user's "use".
    post(BUS_USE_DEVICE, QualifiedAddressPayload(message->deviceAddress(), connection_.connectionId()));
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

std::unique_ptr<Message> ProtocolHandler::buildReverseClientMessage(
    bool add, const wxString& host, std::int32_t port)
{
    // The two numbers differ in their lowest bit only: 62 adds, 63 removes.
    const auto type = static_cast<MessageType>((add ? 1 : 0) ^ 0x3F);
    return RequestMessageBuilder::text(
        type, wxString::Format("%s:%d", host, port), RequestMessageBuilder::Termination::Nul);
}

bool ProtocolHandler::isThisConnection(std::int64_t connectionId) const
{
    return static_cast<std::uint16_t>(connectionId) == connection_.connectionId();
}

bool ProtocolHandler::isThisServer(const wxString& serverSerial) const
{
    return serverSerial == connection_.serverSerial();
}

bool ProtocolHandler::isReachedAt(const wxString& host, std::int64_t port) const
{
    Transport& transport = connection_.transport();
    if (port != transport.port)
        return false;
    // A server that told its host name is known by that name or by the
    // numeric address the client reached it at; one that did not, by the
    // host text the client was given.
    const wxString hostname = connection_.hostname();
    if (hostname.empty())
        return host == transport.host;
    return host == hostname || host == Transport::formatPeerAddress(transport);
}

void ProtocolHandler::send(MessageType type, std::unique_ptr<Message> message)
{
    if (!message) {
        const char* name = messageTypeName(type);
        wxLogError("Connection %u could not build %s to send",
            static_cast<unsigned>(connection_.connectionId()), name ? name : "a request");
        return;
    }
    connection_.queueMessage(std::move(message));
}

void ProtocolHandler::sendHeaderOnly(MessageType type, std::uint32_t address)
{
    send(type, RequestMessageBuilder::headerOnly(type, address));
}

void ProtocolHandler::sendText(
    MessageType type, const wxString& text, RequestMessageBuilder::Termination termination)
{
    send(type, RequestMessageBuilder::text(type, text, termination));
}

// The request handlers. Each connection's handler sees every request; one
// that is not for its connection always passes it on, so that the other
// connections see it. Most pass it on after sending too, since several
// connections may share a server serial and other components listen for
// some of the same ids. The ignore-list and reverse-client queries, the
// device queries, the password use and the probe and gadget commands end
// with the connection that sends them.

void ProtocolHandler::handlePerformUseDevice(wxThreadEvent& event)
{
    event.Skip();
    const auto request = Bus::payload<QualifiedAddressPayload>(event);
    if (request && isThisConnection(request->connectionId))
        sendHeaderOnly(MSG_USE_DEVICE, request->address);
}

void ProtocolHandler::handlePerformStopUsingDevice(wxThreadEvent& event)
{
    event.Skip();
    const auto request = Bus::payload<QualifiedAddressPayload>(event);
    if (!request || !isThisConnection(request->connectionId))
        return;
    // The server detaches the device as soon as it reads the request, so
    // the driver releases what the local system holds of it (its mounted
    // disks) first, while that can still be done in order.
    if (DriverMessageSink* sink = driverSink())
        sink->beforeDeviceUnbind(request->address, connection_.connectionId());
    sendHeaderOnly(MSG_STOP_USING_DEVICE, request->address);
}

void ProtocolHandler::handleRenameServer(wxThreadEvent& event)
{
    event.Skip();
    const auto request = Bus::payload<RenameServerPayload>(event);
    if (request && isThisServer(request->serverSerial))
        sendText(MSG_RENAME_SERVER, request->serverName, RequestMessageBuilder::Termination::None);
}

void ProtocolHandler::handleRenameServerByHostnamePort(wxThreadEvent& event)
{
    event.Skip();
    const auto request = Bus::payload<RenameServerByHostnamePortEvent>(event);
    if (request && isReachedAt(request->host, request->port))
        sendText(MSG_RENAME_SERVER, request->serverName, RequestMessageBuilder::Termination::None);
}

void ProtocolHandler::handleSetDeviceNickname(wxThreadEvent& event)
{
    event.Skip();
    const auto request = Bus::payload<SetDeviceNicknamePayload>(event);
    if (request && isThisConnection(request->connectionId))
        send(MSG_SET_DEVICE_NICKNAME, RequestMessageBuilder::setDeviceNickname(*request));
}

void ProtocolHandler::handleServerCustomCommand(wxThreadEvent& event)
{
    event.Skip();
    const auto request = Bus::payload<AddressConnIdStringPayload>(event);
    if (request && isThisConnection(request->connectionId))
        sendText(MSG_CUSTOM_COMMAND, request->string, RequestMessageBuilder::Termination::Nul);
}

void ProtocolHandler::handlePortPowerControl(wxThreadEvent& event)
{
    event.Skip();
    const auto request = Bus::payload<PortPowerControlPayload>(event);
    if (request && isThisConnection(request->connectionId))
        send(MSG_PORT_POWER_CONTROL, RequestMessageBuilder::portPowerControl(request->address, request->on));
}

void ProtocolHandler::handleStartServerAdminRequest(wxThreadEvent& event)
{
    event.Skip();
    if (!isThisConnection(event.GetInt()))
        return;
    // Remembered before the request leaves, so the answer cannot come
    // first.
    adminPackageAsked_.store(true);
    sendHeaderOnly(MSG_START_SERVER_ADMIN);
}

void ProtocolHandler::handleRemoteExecRequest(wxThreadEvent& event)
{
    event.Skip();
    // Enciphered by the server administration: passed on unread.
    const auto request = Bus::payload<EncryptedRequest>(event);
    if (request && isThisConnection(request->connectionId))
        send(MSG_REMOTE_EXEC, RequestMessageBuilder::opaque(MSG_REMOTE_EXEC, request->data));
}

void ProtocolHandler::handleSetAdminPasswordRequest(wxThreadEvent& event)
{
    event.Skip();
    const auto request = Bus::payload<EncryptedRequest>(event);
    if (request && isThisConnection(request->connectionId))
        send(MSG_SET_ADMIN_PASSWORD, RequestMessageBuilder::opaque(MSG_SET_ADMIN_PASSWORD, request->data));
}

void ProtocolHandler::handleIgnoreDevice(wxThreadEvent& event)
{
    event.Skip();
    const auto request = Bus::payload<IgnoreDevicePayload>(event);
    if (!request || !isThisConnection(request->connectionId))
        return;
    const auto version = connection_.serverVersion();
    if (version >= kFirstVersionWithIgnore) {
        send(MSG_IGNORE_DEVICE, RequestMessageBuilder::ignoreDevice(*request));
        return;
    }
    // An older server would not understand the message; the user learns
    // why the rule has no effect.
    Bus::post(BUS_DISPLAY_COALESCABLE_MESSAGE_BOX,
        MessageBoxEvent(wxString::Format("Only supported with server version 2.4.3 or later.\n\n"
                                         "This server is version %u.%u.%u",
                            static_cast<unsigned>(version[0]), static_cast<unsigned>(version[1]),
                            static_cast<unsigned>(version[2])),
            kStyleOkError));
}

void ProtocolHandler::handleAddReverseClient(wxThreadEvent& event)
{
    event.Skip();
    const auto request = Bus::payload<ReversePayload>(event);
    if (request && isThisServer(request->serverSerial)) {
        send(MSG_ADD_REVERSE_CLIENT,
            buildReverseClientMessage(true, request->clientHost, request->clientPort));
    }
}

void ProtocolHandler::handleRemoveReverseClient(wxThreadEvent& event)
{
    event.Skip();
    const auto request = Bus::payload<ReversePayload>(event);
    if (request && isThisServer(request->serverSerial)) {
        send(MSG_REMOVE_REVERSE_CLIENT,
            buildReverseClientMessage(false, request->clientHost, request->clientPort));
    }
}

void ProtocolHandler::handleRemoveIgnoredDevice(wxThreadEvent& event)
{
    const auto request = Bus::payload<AddressConnIdStringPayload>(event);
    if (!request || !isThisConnection(request->connectionId)) {
        event.Skip();
        return;
    }
    // The entry goes back exactly as the server listed it.
    sendText(MSG_UNIGNORE_DEVICE, request->string, RequestMessageBuilder::Termination::Nul);
}

void ProtocolHandler::handleListReverseClients(wxThreadEvent& event)
{
    const auto request = Bus::payload<StringPayload>(event);
    if (!request || !isThisServer(request->string)) {
        event.Skip();
        return;
    }
    // The handler bound last runs first, so of several connections to one
    // server the newest sends it and takes it: one answer is all the
    // dialog waits for.
    sendHeaderOnly(MSG_LIST_REVERSE_CLIENTS);
}

void ProtocolHandler::handleListIgnoredDevices(wxThreadEvent& event)
{
    const auto request = Bus::payload<AddressConnIdStringPayload>(event);
    if (!request || !isThisConnection(request->connectionId)) {
        event.Skip();
        return;
    }
    sendHeaderOnly(MSG_LIST_IGNORED_DEVICES);
}

void ProtocolHandler::handleGetDeviceInUseTime(wxThreadEvent& event)
{
    const auto request = Bus::payload<AddressConnIdStringPayload>(event);
    if (!request || !isThisConnection(request->connectionId)) {
        event.Skip();
        return;
    }
    sendHeaderOnly(MSG_GET_DEVICE_IN_USE_TIME, request->address);
}

void ProtocolHandler::handleSendDevicePassword(wxThreadEvent& event)
{
    const auto request = Bus::payload<AddressConnIdStringPayload>(event);
    if (!request || !isThisConnection(request->connectionId)) {
        event.Skip();
        return;
    }
    send(MSG_USE_DEVICE_WITH_PASSWORD,
        RequestMessageBuilder::useDeviceWithPassword(request->address, request->string));
}

void ProtocolHandler::handleToggleSkylane(wxThreadEvent& event)
{
    event.Skip();
    const auto request = Bus::payload<ToggleSkylanePayload>(event);
    if (request && isThisServer(request->serverSerial))
        send(MSG_TOGGLE_SKYLANE, RequestMessageBuilder::toggleSkylane(request->on));
}

void ProtocolHandler::handleClaimPort(wxThreadEvent& event)
{
    event.Skip();
    const auto request = Bus::payload<QualifiedAddressPayload>(event);
    if (request && isThisConnection(request->connectionId))
        sendHeaderOnly(MSG_CLAIM_PORT, request->address);
}

void ProtocolHandler::handleReleasePort(wxThreadEvent& event)
{
    event.Skip();
    const auto request = Bus::payload<QualifiedAddressPayload>(event);
    if (request && isThisConnection(request->connectionId))
        sendHeaderOnly(MSG_RELEASE_PORT, request->address);
}

void ProtocolHandler::handleGetDeviceLastAccessed(wxThreadEvent& event)
{
    const auto request = Bus::payload<QualifiedAddressPayload>(event);
    if (!request || !isThisConnection(request->connectionId)) {
        event.Skip();
        return;
    }
    sendHeaderOnly(MSG_GET_DEVICE_LAST_ACCESSED, request->address);
}

void ProtocolHandler::handleAutoprobeOff(wxThreadEvent& event)
{
    const auto request = Bus::payload<QualifiedAddressPayload>(event);
    if (!request || !isThisConnection(request->connectionId)) {
        event.Skip();
        return;
    }
    // A server-level switch: the device the user chose it on is not sent.
    sendHeaderOnly(MSG_AUTOPROBE_OFF);
}

void ProtocolHandler::handleAutoprobeOn(wxThreadEvent& event)
{
    const auto request = Bus::payload<QualifiedAddressPayload>(event);
    if (!request || !isThisConnection(request->connectionId)) {
        event.Skip();
        return;
    }
    sendHeaderOnly(MSG_AUTOPROBE_ON);
}

void ProtocolHandler::handleRequestAvailableGadgets(wxThreadEvent& event)
{
    const auto request = Bus::payload<QualifiedAddressPayload>(event);
    if (!request || !isThisConnection(request->connectionId)) {
        event.Skip();
        return;
    }
    // Older servers do not know the request; the menu simply stays without
    // gadgets, so nothing is reported.
    if (connection_.serverVersion() > kLastVersionWithoutGadgets) {
        sendHeaderOnly(MSG_GET_AVAILABLE_GADGETS, request->address);
    }
}

void ProtocolHandler::handleSendToGadget(wxThreadEvent& event)
{
    const auto request = Bus::payload<SendToGadgetPayload>(event);
    if (!request || !isThisConnection(request->myConnectionId)) {
        event.Skip();
        return;
    }
    send(MSG_SEND_TO_GADGET,
        RequestMessageBuilder::sendToGadget(request->address, request->targetConnectionId));
}
