#include "ClientStateReport.h"

#include <tinyxml2.h>

#include "Application.h"
#include "ClientRegistry.h"
#include "ConnectionEvent.h"
#include "DeviceEvent.h"
#include "UsbDescriptors.h"

namespace {

wxString print(const tinyxml2::XMLDocument& document)
{
    tinyxml2::XMLPrinter printer(nullptr, false);
    document.Print(&printer);
    return wxString::FromUTF8(printer.CStr(), static_cast<std::size_t>(printer.CStrSize() - 1));
}

} // namespace

const char* ClientStateReport::autoUseWord(bool all, bool server, bool devicePort, bool device, bool port)
{
    if (all)
        return "all";
    if (server)
        return "server";
    if (devicePort)
        return "devicePort";
    if (device)
        return "device";
    if (port)
        return "port";
    return "not-set";
}

wxString ClientStateReport::emptyReport()
{
    tinyxml2::XMLDocument document;
    document.InsertEndChild(document.NewElement("state"));
    return print(document);
}

wxString ClientStateReport::write(ClientRegistry& registry, Application& application, bool showPins)
{
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* root = document.NewElement("state");
    document.InsertEndChild(root);
    registry.visitConnections([&](const ClientRegistry::Entry& entry) {
        tinyxml2::XMLElement* server = document.NewElement("server");
        root->InsertEndChild(server);
        tinyxml2::XMLElement* connection = entry.connection.toXML(document);
        connection->SetAttribute(
            "ip", application.getConnectionIpAsString(entry.connection.connectionId).utf8_str().data());
        if (!showPins)
            connection->SetAttribute("skylanePin", ConnectionEvent::kHiddenPin);
        server->InsertEndChild(connection);
        for (const DeviceEvent& device : entry.devices) {
            if (device.firstInterfaceClass == UsbDescriptor::kHubClass)
                continue;
            tinyxml2::XMLElement* element = device.toXML(document);
            const auto ports = entry.comPortNames.find(device.address);
            if (ports != entry.comPortNames.end())
                element->SetAttribute("comPortName", ports->second.utf8_str().data());
            const ClientRegistry::AutoUse rules = registry.deviceAutoUse(entry.connection, device);
            element->SetAttribute(
                "autoUse", autoUseWord(rules.all, rules.server, rules.devicePort, rules.device, rules.port));
            server->InsertEndChild(element);
        }
        return true;
    });
    // The document holds copies of every text, so it is printed after the
    // registry lock is released.
    return print(document);
}
