#include "ClientDriver.h"

#include <algorithm>
#include <array>

#include <wx/log.h>

#include "Bus.h"
#include "ClientDriverServices.h"
#include "ConnectionEvent.h"
#include "LogFront.h"
#include "Message.h"
#include "MessageType.h"
#include "MutexLock.h"
#include "OSDeviceAddedPayload.h"
#include "OsDeviceBoundEventPayload.h"

namespace {

constexpr const char* kProductName = "Quorvane Client";

// The one control request answered inside the client: SET_FEATURE to an
// interface, feature 0 (FUNCTION_SUSPEND), wIndex 0x0100 (interface 0 with
// low-power suspend), no data. Servers reject it for devices that never go
// into that state, and the device stays usable either way, so it is
// answered as done.
constexpr std::array<std::uint8_t, 8> kFunctionSuspendSetup { 0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00,
    0x00 };
constexpr std::size_t kCtrlRequestSetupOffset = 41;
constexpr std::size_t kCtrlAckSetupOffset = 33;
constexpr std::uint32_t kCtrlAckPayloadLength = 16;
// Header bytes 5 to 16 travel unchanged into a local answer.
constexpr std::size_t kCopiedHeaderBegin = 5;
constexpr std::size_t kCopiedHeaderEnd = 17;
constexpr std::size_t kDriverVersionOffset = 34;

bool isFunctionSuspendRequest(const Message& message)
{
    const auto bytes = message.bytes();
    if (bytes.size() < kCtrlRequestSetupOffset + kFunctionSuspendSetup.size())
        return false;
    return std::equal(
        kFunctionSuspendSetup.begin(), kFunctionSuspendSetup.end(), bytes.begin() + kCtrlRequestSetupOffset);
}

// The server versions that number a message differently. Each number of
// the version is compared by itself, as the servers of those versions do.
MessageType rewrittenType(MessageType type, std::uint8_t major, std::uint8_t minor, std::uint8_t revision)
{
    switch (type) {
    case MSG_ENDPOINT_RESET_V2:
        return major <= 1 && minor <= 8 && revision <= 1 ? MSG_ENDPOINT_RESET : type;
    case MSG_PORT_RESET_V2:
        return major <= 1 && minor <= 8 && revision <= 7 ? MSG_PORT_RESET : type;
    case MSG_ISO_TRANSFER_V1:
        return major > 3 || (major == 3 && minor >= 8) ? MSG_ISO_TRANSFER_V2 : type;
    default:
        return type;
    }
}

} // namespace

ClientDriver::ClientDriver(ClientDriverServices* services)
    : services(services)
{
    fillMessageTable();
    bindings_.bind(BUS_SHUTDOWN_DRIVER, &ClientDriver::handleShutdown, this);
    bindings_.bind(BUS_CONNECTION_EVENT, &ClientDriver::handleConnectionEvent, this);
    bindings_.bind(BUS_SET_DRIVER_DEBUG_MODE, &ClientDriver::handleSetDebugLevel, this);
    bindings_.bind(BUS_DRIVER_CUSTOM_COMMAND, &ClientDriver::handleDriverCommand, this);
    bindings_.bind(BUS_OS_SERIAL_DEVICE_ADDED, &ClientDriver::handleOSSerialDeviceAdded, this);
    bindings_.bind(BUS_OS_VIDEO_DEVICE_ADDED, &ClientDriver::handleOSVideoDeviceAdded, this);
    bindings_.bind(BUS_OS_DEVICE_ADDED_OTHER, &ClientDriver::handleOSOtherDeviceAdded, this);
    bindings_.bind(BUS_OS_HID_DEVICE_ADDED, &ClientDriver::handleOSHIDDeviceAdded, this);
    bindings_.bind(BUS_OS_DEVICE_ADDED_OTHER_2, &ClientDriver::handleOSOtherDeviceAdded2, this);
    bindings_.bind(BUS_OS_AUDIO_DEVICE_ADDED, &ClientDriver::handleOSAudioDeviceAdded, this);
}

ClientDriver::~ClientDriver()
{
    unbindEvents();
}

void ClientDriver::fillMessageTable()
{
    messageTable_.fill(nullptr);
    messageTable_[MSG_HUB_LOGIN_ACK] = &ClientDriver::handleHubLoginAck;
    messageTable_[MSG_DRIVER_DISCARD] = &ClientDriver::discard;
    messageTable_[MSG_CTRL_TRANSFER] = &ClientDriver::handleCtrlTransfer;
    for (const MessageType type :
        { MSG_BULK_INT_TRANSFER, MSG_DRIVER_REQUEST_20, MSG_PORT_RESET, MSG_ENDPOINT_RESET,
            MSG_DRIVER_REQUEST_28, MSG_DRIVER_REQUEST_30, MSG_DRIVER_REQUEST_33, MSG_STOP_USING_DEVICE,
            MSG_ASYNC_CTRL_TRANSFER, MSG_DRIVER_REQUEST_70, MSG_DRIVER_REQUEST_72, MSG_BULK_STREAM_TRANSFER })
        messageTable_[type] = &ClientDriver::forwardToServer;
    for (const MessageType type : { MSG_ISO_TRANSFER_V1, MSG_ENDPOINT_RESET_V2, MSG_PORT_RESET_V2 })
        messageTable_[type] = &ClientDriver::rewriteForServerVersion;
    messageTable_[MSG_SET_DEVICE_ADDRESS] = &ClientDriver::callStoreDeviceParameter;
}

void ClientDriver::unbindEvents()
{
    bindings_.unbindAll();
}

// The driver queue ---------------------------------------------------------

void ClientDriver::queueDriverMsg(std::unique_ptr<Message> message, std::uint16_t connectionId)
{
    // A transfer's reply used to travel on through the driver queue and the
    // driver thread, only to be handed to the endpoint worker that waits
    // for it: two wake-ups and a context switch more per transfer, for a
    // message that needs nothing of the driver thread. It is completed
    // here instead, on the thread that read it, as long as nothing that
    // came earlier waits for the driver thread or is in its hands: a reply
    // that comes behind an unbind is still seen after it.
    if (message && driverThreadIdle() && completeWaitingRequest(message))
        return;
    appendToDriverQueue(std::move(message), connectionId);
}

bool ClientDriver::driverThreadIdle()
{
    MutexLock lock(driverQueueMutex);
    return driverQueueCount == 0 && !driverThreadBusy;
}

void ClientDriver::appendToDriverQueue(std::unique_ptr<Message> message, std::uint16_t connectionId)
{
    {
        MutexLock lock(driverQueueMutex);
        driverQueue.push_back({ std::move(message), connectionId });
        ++driverQueueCount;
    }
    driverQueueCondition.notify_one();
}

ClientDriver::QueueEntry ClientDriver::driverTxBlockingTake()
{
    QueueEntry entry;
    {
        MutexLock lock(driverQueueMutex);
        // Coming back for the next entry means the last one is done.
        driverThreadBusy = false;
        // The timed wait only guards against a lost wake-up; the loop
        // still ends only when there is an entry.
        while (driverQueueCount == 0)
            (void)lock.waitFor(driverQueueCondition, std::chrono::seconds { 1 });
        entry = std::move(driverQueue.front());
        driverQueue.pop_front();
        --driverQueueCount;
        driverThreadBusy = entry.message != nullptr;
    }
    if (entry.message)
        traceTaken(*entry.message);
    return entry;
}

void ClientDriver::traceTaken(const Message& message) const
{
    if (tracing())
        QV_LOG_INFO(
            "u->d:%02d %02d", static_cast<int>(message.type()), static_cast<int>(message.deviceAddress()));
}

// The message table --------------------------------------------------------

void ClientDriver::handleDriverRxMsg(std::unique_ptr<Message> message, std::uint16_t connectionId)
{
    if (!message)
        return;
    const std::uint8_t type = message->type();
    const MessageHandler handler = type < kMessageTableSize ? messageTable_[type] : nullptr;
    if (!handler) {
        QV_LOG_WARNING("ClientDriver no handler function for msg %d", static_cast<int>(type));
        return; // the message is freed here
    }
    if (tracing())
        QV_LOG_INFO("d->u:%02d %02d", static_cast<int>(type), static_cast<int>(message->deviceAddress()));
    (this->*handler)(std::move(message), connectionId);
}

void ClientDriver::handleHubLoginAck(std::unique_ptr<Message> message, std::uint16_t)
{
    // A message too short to carry the version leaves the old one.
    const auto version = message->read<std::uint8_t>(kDriverVersionOffset);
    if (!version)
        return;
    driverVersion_ = *version;
    QV_LOG_INFO("Connected to the %s Driver (Version %d)", kProductName,
        static_cast<int>(static_cast<std::int8_t>(*version)));
}

void ClientDriver::discard(std::unique_ptr<Message>, std::uint16_t) { }

void ClientDriver::handleCtrlTransfer(std::unique_ptr<Message> message, std::uint16_t connectionId)
{
    if (!isFunctionSuspendRequest(*message)) {
        forwardToServer(std::move(message), connectionId);
        return;
    }
    auto answer = Message::create(MSG_CTRL_TRANSFER_ACK, kCtrlAckPayloadLength);
    if (!answer) {
        QV_LOG_ERROR("ClientDriver could not answer a control request of device %u: out of memory",
            static_cast<unsigned>(message->deviceAddress()));
        return;
    }
    const auto request = message->bytes();
    std::copy(request.begin() + kCopiedHeaderBegin, request.begin() + kCopiedHeaderEnd,
        answer->bytes().begin() + kCopiedHeaderBegin);
    answer->setRequestTag(message->requestTag());
    answer->setDeviceAddress(message->deviceAddress());
    std::copy(kFunctionSuspendSetup.begin(), kFunctionSuspendSetup.end(),
        answer->bytes().begin() + kCtrlAckSetupOffset);
    // Status and actual length stay 0: done, no data.
    queueDriverMsg(std::move(answer), connectionId);
}

void ClientDriver::forwardToServer(std::unique_ptr<Message> message, std::uint16_t connectionId)
{
    // Without the connection the message is freed unsent; a request that
    // waits for its reply ends by its own time limit.
    if (services)
        static_cast<void>(services->sendToConnection(connectionId, message));
}

void ClientDriver::rewriteForServerVersion(std::unique_ptr<Message> message, std::uint16_t connectionId)
{
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    std::uint8_t revision = 0;
    if (!services || !services->getServerVersion(connectionId, &major, &minor, &revision))
        return; // no such connection: freed unsent
    message->setType(rewrittenType(message->type(), major, minor, revision));
    forwardToServer(std::move(message), connectionId);
}

void ClientDriver::callStoreDeviceParameter(std::unique_ptr<Message> message, std::uint16_t connectionId)
{
    storeDeviceParameter(std::move(message), connectionId);
}

void ClientDriver::storeDeviceParameter(std::unique_ptr<Message>, std::uint16_t) { }

bool ClientDriver::tracing() const
{
    return services && services->traceMsgs();
}

// Bound devices ------------------------------------------------------------

std::size_t ClientDriver::boundDeviceCount() const
{
    MutexLock lock(devicePortsMutex);
    return devicePorts.size();
}

std::optional<std::uint16_t> ClientDriver::devicePort(std::uint16_t connectionId, std::uint32_t address) const
{
    MutexLock lock(devicePortsMutex);
    const auto found = devicePorts.find(deviceKey(connectionId, address));
    if (found == devicePorts.end())
        return std::nullopt;
    return found->second;
}

// Bus handlers -------------------------------------------------------------

void ClientDriver::handleShutdown(wxThreadEvent&)
{
    unbindEvents();
    shutdownDriver();
    Bus::post(BUS_SHUTDOWN_CONNECTIONS);
}

void ClientDriver::handleConnectionEvent(wxThreadEvent& event)
{
    // Every other handler of connection events sees it too.
    event.Skip();
    const auto connection = Bus::payload<ConnectionEvent>(event);
    if (!connection || connection->state != ConnectionEvent::kStateClosed)
        return;
    MutexLock lock(devicePortsMutex);
    // The server can no longer answer for its devices: each is released as
    // if the server had ended its use, then the notice that the connection
    // is gone follows them.
    for (auto entry = devicePorts.begin(); entry != devicePorts.end();) {
        if (static_cast<std::uint16_t>(entry->first >> 32) != connection->connectionId) {
            ++entry;
            continue;
        }
        auto unbind = Message::create(MSG_UNBIND_ACK, 0);
        if (unbind) {
            unbind->setDeviceAddress(static_cast<std::uint32_t>(entry->first));
            appendToDriverQueue(std::move(unbind), connection->connectionId);
        }
        entry = devicePorts.erase(entry);
    }
    auto closed = Message::create(MSG_DRIVER_CONNECTION_CLOSED, 0);
    if (closed) {
        closed->setDeviceAddress(connection->connectionId);
        appendToDriverQueue(std::move(closed), connection->connectionId);
    }
}

void ClientDriver::handleOSSerialDeviceAdded(wxThreadEvent& event)
{
    postDeviceBound(event, BUS_SERIAL_DEVICE_BOUND);
}

void ClientDriver::handleOSVideoDeviceAdded(wxThreadEvent& event)
{
    postDeviceBound(event, BUS_VIDEO_DEVICE_BOUND);
}

void ClientDriver::handleOSOtherDeviceAdded(wxThreadEvent& event)
{
    postDeviceBound(event, BUS_OTHER_DEVICE_BOUND);
}

void ClientDriver::handleOSHIDDeviceAdded(wxThreadEvent& event)
{
    postDeviceBound(event, BUS_HID_DEVICE_BOUND);
}

void ClientDriver::handleOSOtherDeviceAdded2(wxThreadEvent& event)
{
    postDeviceBound(event, BUS_OTHER_DEVICE_BOUND_2);
}

void ClientDriver::handleOSAudioDeviceAdded(wxThreadEvent& event)
{
    postDeviceBound(event, BUS_AUDIO_DEVICE_BOUND);
}

std::optional<std::uint64_t> ClientDriver::boundDeviceOfSystemDevice(const OSDeviceAddedPayload& added) const
{
    // The base knows port numbers only, so the first device on that port
    // number is taken.
    const auto entry = std::find_if(devicePorts.begin(), devicePorts.end(),
        [&](const auto& bound) { return bound.second == added.port; });
    if (entry == devicePorts.end())
        return std::nullopt;
    return entry->first;
}

void ClientDriver::postDeviceBound(const wxThreadEvent& event, BusEventId boundId)
{
    const auto added = Bus::payload<OSDeviceAddedPayload>(event);
    if (!added || !services)
        return;
    MutexLock lock(devicePortsMutex);
    const std::optional<std::uint64_t> key = boundDeviceOfSystemDevice(*added);
    if (!key)
        return;
    const auto connectionId = static_cast<std::uint16_t>(*key >> 32);
    const auto address = static_cast<std::uint32_t>(*key);
    const wxString serverSerial = services->getConnectionText(connectionId);
    if (serverSerial.empty())
        return;
    std::uint16_t idVendor = 0;
    std::uint16_t idProduct = 0;
    wxString deviceSerial;
    if (!services->lookupDeviceIdsByAddress(connectionId, address, &idVendor, &idProduct, &deviceSerial))
        return;
    ClientDriverServices::ParentHub hub;
    if (!services->lookupParentHub(connectionId, address, &hub))
        return;
    Bus::post(boundId,
        OsDeviceBoundEventPayload(connectionId, address, idVendor, idProduct, deviceSerial, added->name,
            serverSerial, hub.address, hub.containerID, hub.port, hub.containerIDPrefix));
}
