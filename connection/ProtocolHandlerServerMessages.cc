// What the server sends: the table's handlers and the fields they read.

#include "ProtocolHandler.h"

#include <algorithm>
#include <cstddef> // for std::size_t, offsetof
#include <optional>
#include <utility> // for std::move
#include <vector>

#include <wx/log.h>
#include <wx/strconv.h> // for wxConvLibc

#include "AvailableGadgetsPayload.h"
#include "BindAckEvent.h"
#include "Bus.h"
#include "CompletionTokenRegistry.h"
#include "Connection.h"
#include "DeviceEvent.h"
#include "DriverMessageSink.h"
#include "IsoTransferRelayout.h"
#include "Language.h"
#include "LimitedLog.h"
#include "ListReverseClientsAckPayload.h"
#include "MessageBoxEvent.h"
#include "MessageLayout.h"
#include "PortPowerControlAckPayload.h"
#include "QuafliedAddressTimePayload.h"
#include "QualifiedAddressPayload.h"
#include "RemoteExecResponse.h"
#include "ServerConfigChangedEvent.h"
#include "StartServerAdminPayload.h"
#include "Transport.h"
#include "UaspDescriptorFilter.h"
#include "UnbindAckEvent.h"

namespace {


// The toolkit's message-box styles the server's texts are shown with.
constexpr std::int64_t kStyleOkError = 516;
constexpr std::int64_t kStyleOkInformation = 2052;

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

void ProtocolHandler::postCoalescable(const MessageBoxEvent& box, const wxString& key)
{
    if (box.message == coalescableText_ && !coalescableWaiting_.expired())
        return;
    std::shared_ptr<const void> token = std::make_shared<char>(0);
    coalescableText_ = box.message;
    coalescableKey_ = key;
    coalescableWaiting_ = token;
    if (!Bus::postThrottled(BUS_DISPLAY_COALESCABLE_MESSAGE_BOX, box, eventThrottle_, token))
        static_cast<void>(Bus::postThrottled(BUS_DISPLAY_COALESCABLE_MESSAGE_BOX, box, afterClose_, token));
}

bool ProtocolHandler::coalescableWaits(const wxString& key) const
{
    return !key.empty() && key == coalescableKey_ && !coalescableWaiting_.expired();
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
        if (!UaspDescriptorFilter::apply(*message, connection_.connectionId()))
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
    // A server repeating its notice is held back by nothing but the bus:
    // the repeats are dropped before the text is made, so that a queue full
    // of them is worked through at the cost of reading them.
    if (coalescableWaits(*key))
        return;
    // The server sends a language key, so the user reads it in the client's
    // language, with the server it came from.
    const Transport& transport = connection_.transport();
    const wxString text
        = wxString::Format("%s (%s:%d)", translate(*key), transport.host, static_cast<int>(transport.port));
    postCoalescable(MessageBoxEvent(text, kStyleOkInformation), *key);
}

void ProtocolHandler::handleIsoTransferAck(std::unique_ptr<Message> message)
{
    if (auto relaid = IsoTransferRelayout::apply(std::move(message), connection_.connectionId()))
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
