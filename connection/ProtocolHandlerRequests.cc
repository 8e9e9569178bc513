// The application's requests to the server, turned into messages for it.

#include "ProtocolHandler.h"

#include <utility> // for std::move

#include <wx/log.h>

#include "AddressConnIdStringPayload.h"
#include "Bus.h"
#include "Connection.h"
#include "DriverMessageSink.h"
#include "EncryptedRequest.h"
#include "IgnoreDevicePayload.h"
#include "LogFront.h"
#include "MessageBoxEvent.h"
#include "PortPowerControlPayload.h"
#include "QualifiedAddressPayload.h"
#include "RenameServerByHostnamePortEvent.h"
#include "RenameServerPayload.h"
#include "RequestMessageBuilder.h"
#include "ReversePayload.h"
#include "SendToGadgetPayload.h"
#include "SetDeviceNicknamePayload.h"
#include "StringPayload.h"
#include "ToggleSkylanePayload.h"
#include "Transport.h"

namespace {

// The toolkit's message-box styles the server's texts are shown with.
constexpr std::int64_t kStyleOkError = 516;

// The oldest servers that take an ignore rule, and the newest that do not
// yet list gadgets.
constexpr std::array<std::uint8_t, 3> kFirstVersionWithIgnore { 2, 4, 3 };
constexpr std::array<std::uint8_t, 3> kLastVersionWithoutGadgets { 4, 8, 0 };

} // namespace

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
        QV_LOG_ERROR("Connection %u could not build %s to send",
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
