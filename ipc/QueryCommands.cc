#include "QueryCommands.h"

#include <array>

#include <wx/app.h>

#include "Application.h"
#include "Base58.h"
#include "ClientRegistry.h"
#include "ClientStateReport.h"
#include "CommandContext.h"
#include "CommandTokenizer.h"
#include "ConnectionEvent.h"
#include "DeviceAddress.h"
#include "DeviceEvent.h"
#include "DeviceTreeListing.h"
#include "HostPort.h"
#include "IPCServer.h"
#include "ServiceStatus.h"

namespace {

constexpr const char* kProductName = "Quorvane Client";
constexpr const char* kVersion = QV_CLIENT_VERSION;

struct HelpEntry {
    const char* description;
    const char* command;
};

// Descriptions with "%s" offer the switch the command would make; the
// caller fills them from the settings.
constexpr std::array kHelpEntries = {
    HelpEntry { "List devices", "LIST" },
    HelpEntry { "Get the detailed full client state as an XML Document", "GET CLIENT STATE" },
    HelpEntry { "Use a device", "USE,<address>[,password]" },
    HelpEntry { "Stop using a device", "STOP USING,<address>" },
    HelpEntry {
        "Stop using all devices on all clients", "STOP USING ALL[,<address>[:port] | <Skylane address>]" },
    HelpEntry { "Stop using all devices just for this client", "STOP USING ALL LOCAL" },
    HelpEntry { "Device Information", "DEVICE INFO,<address>" },
    HelpEntry { "Server Information", "SERVER INFO,<server name>" },
    HelpEntry { "Set device nickname", "DEVICE RENAME,<address>,<nickname>" },
    HelpEntry { "Rename server", "SERVER RENAME,<hubaddress:port>,<new name>" },
    HelpEntry { "Turn auto-use all devices %s", "AUTO USE ALL" },
    HelpEntry { "Turn Auto-use all devices on this hub on/off", "AUTO USE HUB,<server name>" },
    HelpEntry { "Turn Auto-use any device on this port on/off", "AUTO USE PORT,<address>" },
    HelpEntry { "Turn Auto-use this device on any port on/off", "AUTO USE DEVICE,<address>" },
    HelpEntry { "Turn Auto-use this device on this port on/off", "AUTO USE DEVICE PORT,<address>" },
    HelpEntry { "Clear all auto-use settings", "AUTO USE CLEAR ALL" },
    HelpEntry { "Specify server to connect to", "MANUAL HUB ADD,<address>[:port] | <Skylane address>" },
    HelpEntry { "Remove a manually specified hub", "MANUAL HUB REMOVE,<address>[:port] | <Skylane address>" },
    HelpEntry { "Remove all manually specified hubs", "MANUAL HUB REMOVE ALL" },
    HelpEntry { "Add a reverse client to the server", "ADD REVERSE,<server serial>,<client address[:port]>" },
    HelpEntry {
        "Remove a reverse client from the server", "REMOVE REVERSE,<server serial>,<client address[:port]>" },
    HelpEntry { "List all reverse clients", "LIST REVERSE,<server serial>" },
    HelpEntry { "List manually specified hubs", "MANUAL HUB LIST" },
    HelpEntry { "Get path of the client log", "GET LOG PATH" },
    HelpEntry { "Clear client log", "CLEAR LOG" },
    HelpEntry { "Set a custom device event", "CUSTOM EVENT,<address>,<event>" },
    HelpEntry { "Turn auto-find %s", "AUTOFIND" },
    HelpEntry { "Turn reverse lookup %s", "REVERSE" },
    HelpEntry { "Turn reverse SSL lookup %s", "SSLREVERSE" },
    HelpEntry { "Shutdown the client", "EXIT" },
    HelpEntry { "Help", "HELP" },
};

wxString base58(const std::uint8_t* data, std::size_t length)
{
    return wxString::FromAscii(base58Encode({ data, length }).c_str());
}

} // namespace

QueryCommands::QueryCommands(CommandContext& context)
    : context_(context)
{
}

wxString QueryCommands::onOff(const wxString& key, bool defaultValue) const
{
    return context_.readBool(key, defaultValue) ? "on" : "off";
}

wxString QueryCommands::programPath() const
{
    if (!context_.programPath.empty())
        return context_.programPath;
    const wxAppConsole* app = wxAppConsole::GetInstance();
    return app && app->argc > 0 ? wxString(app->argv[0]) : wxString();
}

wxString QueryCommands::cmdList()
{
    wxString text;
    text << wxString::Format("%s IPC, below are the available devices:\n", kProductName);
    text << "(Value in brackets = address, * = Auto-Use)\n\n";
    if (context_.registry)
        text << DeviceTreeListing::list(*context_.registry);
    text << wxString::Format("\nAuto-Find currently %s\n", onOff("/General/AutoFind", context_.autoFindDefault()));
    text << wxString::Format("Auto-Use All currently %s\n", onOff("/AutoShare/All", false));
    text << wxString::Format("Reverse Lookup currently %s\n", onOff("/General/ReverseLookup", false));
    text << wxString::Format("Reverse SSL Lookup currently %s\n", onOff("/General/SSLReverseLookup", false));
    text << wxString::Format(
        "%s %s running as a service", kProductName, runsAsService(context_.server.serviceMode()) ? "is" : "not");
    return text;
}

wxString QueryCommands::cmdHelp()
{
    // Each switch entry offers the opposite of the setting's state now.
    const auto offer = [&](const wxString& key, bool defaultValue) {
        return context_.readBool(key, defaultValue) ? "off" : "on";
    };
    wxString text = wxString::Format(
        "\n%s (v%s) API commands (<> = required, [] = optional, | = OR):\n\n", kProductName, kVersion);
    for (const HelpEntry& entry : kHelpEntries) {
        wxString description = entry.description;
        const wxString command = entry.command;
        if (command == "AUTO USE ALL")
            description = wxString::Format(description, offer("/AutoShare/All", false));
        else if (command == "AUTOFIND")
            description = wxString::Format(description, offer("/General/AutoFind", context_.autoFindDefault()));
        else if (command == "REVERSE")
            description = wxString::Format(description, offer("/General/ReverseLookup", false));
        else if (command == "SSLREVERSE")
            description = wxString::Format(description, offer("/General/SSLReverseLookup", false));
        // The one command whose text scripts paste without quotes.
        const wxString shown = command == "GET CLIENT STATE" ? command : "\"" + command + "\"";
        text << description << ":\n    " << shown << "\n";
    }
    const wxString program = programPath();
    text << wxString::Format("\nE.g: To get a list of devices, %s -t \"LIST\"", program);
    text << wxString::Format("\nE.g: To use device 114 on server myhost, %s -t \"USE,myhost.114\"", program);
    return text;
}

wxString QueryCommands::cmdDeviceInfo(const wxString& addressText)
{
    const auto reference = DeviceAddress::parse(addressText, context_.registry);
    if (!reference)
        return "ERROR: invalid address";
    wxString text;
    if (!context_.registry)
        return text;
    static_cast<void>(context_.registry->visitDevice(reference->connectionId, reference->address,
        [&](const ConnectionEvent& connection, const DeviceEvent& device) {
            text << "ADDRESS: " << DeviceAddress::format(connection.hostname, device.address, reference->connectionId)
                 << "\n";
            text << "VENDOR: " << device.vendor << "\n";
            text << wxString::Format("VENDOR ID: 0x%04x\n", device.idVendor);
            text << "PRODUCT: " << device.product << "\n";
            text << wxString::Format("PRODUCT ID: 0x%04x\n", device.idProduct);
            if (!device.deviceSerial.empty())
                text << "SERIAL: " << device.deviceSerial << "\n";
            if (!device.nickname.empty())
                text << "NICKNAME: " << device.nickname << "\n";
            text << "IN USE BY: ";
            if (device.clientId.empty()) {
                text << "NO ONE\n";
            } else if (device.connectionUUID == device.boundConnectionUUID) {
                text << "YOU\n";
            } else if (device.hideClientInfo) {
                text << "SOMEONE";
            } else {
                text << device.clientId << " AT " << DeviceAddress::userAddress(device);
                if (!device.boundClientHostname.empty())
                    text << " (" << device.boundClientHostname << ")";
                text << "\n";
            }
        }));
    return text;
}

wxString QueryCommands::cmdServerInfo(const wxString& serverName, bool showPins)
{
    const wxString name = CommandTokenizer::trim(serverName);
    wxString text;
    if (!context_.registry)
        return text;
    context_.registry->visitConnections([&](const ClientRegistry::Entry& entry) {
        const ConnectionEvent& connection = entry.connection;
        if (connection.serverName != name)
            return true;
        text << "NAME: " << connection.serverName << "\n";
        text << wxString::Format("VERSION: %d.%d.%d\n", connection.serverMajor, connection.serverMinor,
            connection.serverRevision);
        const wxString error = connection.error ? " (error)" : "";
        text << "STATE: ";
        if (connection.state == ConnectionEvent::kStateConnecting)
            text << "Connecting" << error;
        else if (connection.state == ConnectionEvent::kStateConnected)
            text << "Connected" << error;
        else
            text << "Logged in" << error;
        text << "\n";
        const wxString ip = context_.application
            ? context_.application->getConnectionIpAsString(connection.connectionId)
            : wxString();
        wxString peer;
        if (connection.secure && context_.application)
            peer << " (" << context_.application->getSSLPeerInfoString(connection.connectionId) << ")";
        text << "ADDRESS: " << connection.host << peer << " (" << ip << ")\n";
        text << wxString::Format("PORT: %d\n", connection.port);
        text << "CONNECTED FOR: ";
        if (connection.connectedTime != 0)
            text << wxString::Format("%lld sec", static_cast<long long>(context_.now() - connection.connectedTime));
        text << "\n";
        text << wxString::Format("CONNECTION ID: %u\n", connection.connectionId);
        text << "INTERFACE: " << connection.interfaceName << "\n";
        text << "SERIAL NUMBER: " << (connection.connectedTime != 0 ? connection.serverSerial : wxString()) << "\n";
        if (!connection.skylaneAvailable)
            text << "SKYLANE: not available\n";
        else if (connection.skylaneEnabled)
            text << "SKYLANE: " << base58(connection.skylaneId.data(), connection.skylaneId.size()) << "-"
                 << (showPins ? base58(connection.skylanePin.data(), connection.skylanePin.size())
                              : wxString(ConnectionEvent::kHiddenPin));
        else
            text << "SKYLANE: not enabled\n";
        return false;
    });
    return text;
}

wxString QueryCommands::cmdManualHubList(bool showPins)
{
    wxString text;
    for (const wxString& entry : CommandTokenizer::split(context_.readString("/Settings/ManualHubs"))) {
        // A rendezvous entry is its identifier and PIN joined by "-".
        if (!showPins && isSkylaneAddress(entry))
            text << entry.BeforeLast('-') << "-" << ConnectionEvent::kHiddenPin << "\n";
        else
            text << entry << "\n";
    }
    return text;
}

wxString QueryCommands::cmdClientState(bool showPins)
{
    if (!context_.registry || !context_.application)
        return ClientStateReport::emptyReport();
    return ClientStateReport::write(*context_.registry, *context_.application, showPins);
}

wxString QueryCommands::cmdIsService()
{
    return runsAsService(context_.server.serviceMode()) ? "TRUE" : "FALSE";
}

wxString QueryCommands::cmdVersion()
{
    return kVersion;
}

wxString QueryCommands::cmdLogPath()
{
    return context_.application ? context_.application->getLogPath() : wxString();
}
