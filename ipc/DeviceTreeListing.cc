/*
 * Builds the whole tree as one string while the registry walks its entries, so the caller gets
 * text only after the last server has been visited. Each visit writes the server's line and then
 * the lines of that server's devices, which take their reference from DeviceAddress and their
 * closing remark from useText.
 */
#include "DeviceTreeListing.h"

#include "ClientRegistry.h"
#include "ConnectionEvent.h"
#include "DeviceAddress.h"
#include "DeviceEvent.h"
#include "UsbDescriptors.h"

namespace {

// The order of the tests decides the text: a free device gets none, and this client's own use is
// told before the hide flag is looked at, so that flag cannot hide a user's own device from them.
wxString useText(const DeviceEvent& device)
{
    if (device.clientId.empty())
        return wxString();
    if (device.connectionUUID == device.boundConnectionUUID)
        return "(In-use by you)";
    if (device.hideClientInfo)
        return "(In-use by someone)";
    return "(In-use by:" + device.clientId + wxString::Format(" at %s)", DeviceAddress::userAddress(device));
}

} // namespace

wxString DeviceTreeListing::list(ClientRegistry& registry)
{
    wxString text;
    registry.visitConnections([&](const ClientRegistry::Entry& entry) {
        const ConnectionEvent& connection = entry.connection;
        text << wxString::Format("%s (%s:%d) %s\n", connection.serverName,
            connection.hostname.empty() ? connection.host : connection.hostname, connection.port,
            registry.serverAutoUse(connection) ? "*" : "");
        for (const DeviceEvent& device : entry.devices) {
            if (device.firstInterfaceClass == UsbDescriptor::kHubClass)
                continue;
            const bool covered = registry.deviceAutoUse(connection, device).any();
            // The port names are kept by device address, so a device without a serial port is
            // simply not found and its line carries no empty parentheses.
            const auto ports = entry.comPortNames.find(device.address);
            const wxString portText = ports == entry.comPortNames.end() ? wxString() : "(" + ports->second + ") ";
            // "  %s--> %s%s (%s) %s\n", put together without the formatter,
            // which costs more than the rest of the line.
            text << wxS("  ") << (covered ? wxS("*") : wxS(" ")) << wxS("--> ") << portText
                 << (device.nickname.empty() ? device.product : device.nickname) << wxS(" (")
                 << DeviceAddress::format(connection.hostname, device.address, connection.connectionId) << wxS(") ")
                 << useText(device) << wxS("\n");
        }
        // True keeps the walk going to the next server; false would end the listing here.
        return true;
    });
    return text;
}
