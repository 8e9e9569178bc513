/*
 * Turns the arguments of a request into bus events and a reply text. Commands that name one device
 * resolve its address first, and those that take a host or port from the request check it first,
 * so a refused request posts nothing and registers no waiter. An "OK" therefore means that the
 * request was accepted, not that the action succeeded. Removing all manual hubs is different: it
 * works from the stored list and sends its entries on without those checks. The object keeps only
 * a reference to its context, which must outlive it.
 */
#include "ActionCommands.h"

#include <algorithm> // for std::min
#include <limits>

#include "AddressConnIdStringPayload.h"
#include "AppExitRequestPayload.h"
#include "Application.h"
#include "Bus.h"
#include "ClearAutoUsePayload.h"
#include "CommandContext.h"
#include "CommandTokenizer.h"
#include "DeviceAddress.h"
#include "HostPort.h"
#include "HostPortPayload.h"
#include "IPCServer.h"
#include "ListenFor.h"
#include "QualifiedAddressPayload.h"
#include "RenameServerByHostnamePortEvent.h"
#include "ReversePayload.h"
#include "StringPayload.h"
#include "SyncClass.h"

namespace {

constexpr const char* kOK = "OK";
constexpr const char* kInvalidAddress = "ERROR: Invalid address";
constexpr std::int32_t kManualHubPort = 7575;
// Used when the client text has no colon at all; a colon with no digits after it reads as port 0
// and is refused.
constexpr std::int32_t kReverseClientPort = 7573;

// The value of the decimal digits at the start of text, without sign or
// blanks; 0 when there are none, and a run too long for 64 bits stays at
// the largest value, which no port check lets through.
long long leadingDigits(const wxString& text)
{
    long long value = 0;
    for (const wxUniChar c : text) {
        // Ends at the first other character: "80x" gives 80, while "-1" and " 80" give 0.
        if (c < '0' || c > '9')
            break;
        const int digit = static_cast<int>(c.GetValue() - '0');
        // Tested before the multiplication, because signed overflow is undefined. With value
        // 922337203685477580, a next digit of 7 still fits and gives exactly the maximum, while an
        // 8 makes the limit one smaller and returns here.
        if (value > (std::numeric_limits<long long>::max() - digit) / 10)
            return std::numeric_limits<long long>::max();
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

ActionCommands::ActionCommands(CommandContext& context)
    : context_(context)
{
}

bool ActionCommands::isValidHost(const wxString& host)
{
    // An empty host passes, since there is no character to object to; a caller that needs a host
    // has to test for that itself.
    for (const wxUniChar c : host) {
        if (c == ',' || CommandTokenizer::isBlank(c))
            return false;
    }
    return true;
}

bool ActionCommands::isValidPort(long long port)
{
    // Takes the wide type so that callers can check the number as parsed, before narrowing it
    // could turn a huge value into a valid port.
    return port >= 1 && port <= 65535;
}

wxString ActionCommands::cmdUse(const wxString& addressText, const wxString& password, SyncClass& sync)
{
    const auto reference = DeviceAddress::parse(addressText, context_.registry);
    if (!reference)
        return kInvalidAddress;
    // Registered before the request is posted, so the server's answer
    // cannot come before its waiter.
    context_.server.addListenFor(sync, reference->address, reference->connectionId, ListenFor::kUse);
    // An empty password counts as none given and selects the event whose payload has no text.
    if (password.empty())
        Bus::post(BUS_USE_DEVICE, QualifiedAddressPayload(reference->address, reference->connectionId));
    else
        Bus::post(BUS_USE_DEVICE_WITH_PASSWORD,
            AddressConnIdStringPayload(reference->address, reference->connectionId, password));
    return kOK;
}

wxString ActionCommands::cmdStopUsing(const wxString& addressText, SyncClass& sync)
{
    const auto reference = DeviceAddress::parse(addressText, context_.registry);
    // This reply is spelled with a small "i", unlike kInvalidAddress, which matters to a client
    // that compares replies literally.
    if (!reference)
        return "ERROR: invalid address";
    context_.server.addListenFor(sync, reference->address, reference->connectionId, ListenFor::kStopUsing);
    Bus::post(BUS_STOP_USING_DEVICE, QualifiedAddressPayload(reference->address, reference->connectionId));
    return kOK;
}

wxString ActionCommands::cmdExit()
{
    AppExitRequestPayload request;
    request.confirm = 0; // a script that asks to quit means it
    Bus::post(BUS_APP_EXIT_REQUEST, request);
    return kOK;
}

wxString ActionCommands::cmdStopUsingAll(const wxString& server)
{
    Bus::post(BUS_STOP_USING_ALL, StringPayload(server));
    return kOK;
}

wxString ActionCommands::cmdStopUsingAllLocal()
{
    Bus::post(BUS_STOP_USING_ALL_LOCAL);
    return kOK;
}

wxString ActionCommands::cmdDeviceRename(const wxString& addressText, const wxString& nickname)
{
    const auto reference = DeviceAddress::parse(addressText, context_.registry);
    if (!reference)
        return kInvalidAddress;
    Bus::post(BUS_RENAME_DEVICE, AddressConnIdStringPayload(reference->address, reference->connectionId, nickname));
    return kOK;
}

wxString ActionCommands::cmdShow()
{
    Bus::post(BUS_SHOW_MAIN_WINDOW);
    return kOK;
}

wxString ActionCommands::cmdAutoFind()
{
    Bus::post(BUS_TOGGLE_AUTO_FIND);
    return kOK;
}

wxString ActionCommands::cmdClearLog()
{
    Bus::post(BUS_CLEAR_LOG);
    return kOK;
}

wxString ActionCommands::switchLookup(const wxString& mode, const wxString& key, BusEventId toggleId)
{
    if (mode.empty()) {
        Bus::post(toggleId);
        return kOK;
    }
    // The event can only toggle, so "ON" and "OFF" are first compared with the stored setting:
    // while it is on, "OFF" posts and "ON" does not, since a toggle would then switch it off. The
    // comparison is case-sensitive, and a word other than these two changes nothing but is still
    // answered "OK".
    const bool on = context_.readBool(key, false);
    if ((on && mode == "OFF") || (!on && mode == "ON"))
        Bus::post(toggleId);
    return kOK;
}

wxString ActionCommands::cmdReverse(const wxString& mode)
{
    return switchLookup(mode, "/General/ReverseLookup", BUS_TOGGLE_REVERSE_LOOKUP);
}

wxString ActionCommands::cmdSSLReverse(const wxString& mode)
{
    return switchLookup(mode, "/General/SSLReverseLookup", BUS_TOGGLE_SSL_REVERSE_LOOKUP);
}

wxString ActionCommands::cmdCustomCommand(const wxString& request)
{
    // The request as received: a driver command may need its blanks.
    const std::size_t comma = request.find(',');
    // Everything after the first comma is sent, later commas included: "X,a, b" sends "a, b". A
    // request without a comma sends an empty text.
    Bus::post(BUS_CUSTOM_COMMAND, StringPayload(comma == wxString::npos ? wxString() : request.substr(comma + 1)));
    return kOK;
}

wxString ActionCommands::cmdAutoUseAll()
{
    Bus::post(BUS_TOGGLE_AUTO_USE_ALL);
    return kOK;
}

wxString ActionCommands::cmdAutoUseHub(const wxString& serverName)
{
    // The name is not looked up here, so an unknown server is answered "OK" as well.
    Bus::postString(BUS_AUTO_USE_HUB_BY_NAME, CommandTokenizer::trim(serverName));
    return kOK;
}

wxString ActionCommands::cmdAutoUseDevice(const wxString& addressText, BusEventId eventId)
{
    const auto reference = DeviceAddress::parse(addressText, context_.registry);
    if (!reference)
        return kInvalidAddress;
    // The caller chooses the event, so the id it passes must be one whose handler expects a
    // QualifiedAddressPayload.
    Bus::post(eventId, QualifiedAddressPayload(reference->address, reference->connectionId));
    return kOK;
}

wxString ActionCommands::cmdAutoUseClearAll()
{
    ClearAutoUsePayload clear;
    clear.text = "*";
    Bus::post(BUS_CLEAR_AUTO_USE, clear);
    return kOK;
}

// Adding and removing share this path, so an entry is trimmed, split and checked the same way both
// times and a removal names the same host and port as the addition did. Only the two event ids
// differ.
wxString ActionCommands::changeManualHub(const wxString& entry, BusEventId skylaneId, BusEventId manualId)
{
    const wxString text = CommandTokenizer::trim(entry);
    // Decided before the split, because such an address is posted whole and has no port to check.
    if (isSkylaneAddress(text)) {
        if (!isValidHost(text))
            return kInvalidHostPort;
        Bus::post(skylaneId, StringPayload(text));
        return kOK;
    }
    wxString host;
    std::int32_t port = 0;
    splitHostPort(text, host, port, kManualHubPort);
    if (!isValidHost(host) || !isValidPort(port))
        return kInvalidHostPort;
    Bus::post(manualId, HostPortPayload(host, port));
    return kOK;
}

wxString ActionCommands::cmdManualHubAdd(const wxString& entry)
{
    return changeManualHub(entry, BUS_ADD_SKYLANE_HUB, BUS_ADD_MANUAL_HUB);
}

wxString ActionCommands::cmdManualHubRemove(const wxString& entry)
{
    return changeManualHub(entry, BUS_REMOVE_SKYLANE_HUB, BUS_REMOVE_MANUAL_HUB);
}

wxString ActionCommands::cmdManualHubRemoveAll()
{
    // Entries as stored, untrimmed: the receivers compare them with what
    // they stored.
    for (const wxString& entry : CommandTokenizer::split(context_.readString("/Settings/ManualHubs"))) {
        if (isSkylaneAddress(entry)) {
            // Only the event is posted; the stored list is not edited here.
            Bus::post(BUS_REMOVE_SKYLANE_HUB, StringPayload(entry));
            continue;
        }
        // The last colon separates the port, so a host with colons of its own stays whole:
        // "::1:7575" gives "::1" and 7575.
        const std::size_t colon = entry.rfind(':');
        const wxString host = colon == wxString::npos ? wxString() : entry.substr(0, colon);
        const long long port = leadingDigits(colon == wxString::npos ? entry : entry.substr(colon + 1));
        // The port is unchecked here, so it is capped before the cast. Otherwise 4294974871 would
        // narrow to 7575 and name a different hub; capped, it becomes 2147483647, which is no
        // valid port.
        Bus::post(BUS_REMOVE_MANUAL_HUB,
            HostPortPayload(host, static_cast<std::int32_t>(std::min<long long>(port, std::numeric_limits<std::int32_t>::max()))));
    }
    return kOK;
}

wxString ActionCommands::cmdChangeReverse(bool add, const wxString& serverSerial, const wxString& client)
{
    if (serverSerial.empty() || client.empty())
        return "ERROR: Specify <server serial>,<client[:port]>";
    const std::size_t colon = client.rfind(':');
    ReversePayload payload;
    payload.serverSerial = serverSerial;
    long long port = kReverseClientPort;
    if (colon == wxString::npos) {
        payload.clientHost = client;
    } else {
        // For example, "pc:7000" gives "pc" and 7000, and "pc" alone takes the branch above and
        // keeps 7573.
        payload.clientHost = client.substr(0, colon);
        port = leadingDigits(client.substr(colon + 1));
    }
    if (!isValidHost(payload.clientHost) || !isValidPort(port))
        return kInvalidHostPort;
    // The check above leaves 1 to 65535, so this cast loses nothing.
    payload.clientPort = static_cast<std::int32_t>(port);
    Bus::post(add ? BUS_ADD_REVERSE_CLIENT : BUS_REMOVE_REVERSE_CLIENT, payload);
    return kOK;
}

wxString ActionCommands::cmdListReverse(const wxString& serverSerial, SyncClass& sync)
{
    // The waiter and the event carry the same serial text. It is not checked here, not even for
    // being empty.
    context_.server.addListenFor(sync, serverSerial);
    Bus::post(BUS_LIST_REVERSE_CLIENTS, StringPayload(serverSerial));
    // The list itself, or the time-out text, replaces this.
    return wxString();
}

wxString ActionCommands::cmdCustomEvent(const wxString& addressText, const wxString& eventText)
{
    const auto reference = DeviceAddress::parse(addressText, context_.registry);
    if (!reference)
        return kInvalidAddress;
    Bus::post(BUS_CUSTOM_EVENT, AddressConnIdStringPayload(reference->address, reference->connectionId, eventText));
    return kOK;
}

wxString ActionCommands::cmdServerRename(const wxString& hostPort, const wxString& serverName)
{
    const std::size_t colon = hostPort.rfind(':');
    RenameServerByHostnamePortEvent rename;
    // Without a colon, or with the only one in front, the host stays empty, which isValidHost
    // accepts. So "7575" and ":7575" both post port 7575 with no host, while "myhost" reads as
    // port 0 and is refused.
    rename.host = colon == wxString::npos || colon == 0 ? wxString() : hostPort.substr(0, colon);
    const long long port = leadingDigits(colon == wxString::npos ? hostPort : hostPort.substr(colon + 1));
    if (!isValidHost(rename.host) || !isValidPort(port))
        return kInvalidHostPort;
    rename.port = port;
    rename.serverName = serverName;
    Bus::post(BUS_RENAME_SERVER_BY_HOST_PORT, rename);
    return kOK;
}
