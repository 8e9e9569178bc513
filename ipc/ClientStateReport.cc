#include "ClientStateReport.h"

#include <atomic>

#include <tinyxml2.h>

#include "Application.h"
#include "ClientRegistry.h"
#include "ConnectionEvent.h"
#include "DeviceEvent.h"
#include "UsbDescriptors.h"
#include "WideReportPrinter.h"

namespace {

wxString print(const tinyxml2::XMLDocument& document)
{
    tinyxml2::XMLPrinter printer(nullptr, false);
    document.Print(&printer);
    return wxString::FromUTF8(printer.CStr(), static_cast<std::size_t>(printer.CStrSize() - 1));
}

// Roughly what one device takes in the printed report, in characters.
constexpr std::size_t kCharactersPerDevice = 1536;

// The report printed as it is made, element by element, into printer;
// the same text as a document of those elements printed whole. The
// devices are streamed: a document would search every attribute it is
// given among those it has (some thirty-four per device) and copy each
// text once more. Returns how many devices it printed.
std::size_t printReport(
    tinyxml2::XMLPrinter& printer, ClientRegistry& registry, Application& application, bool showPins)
{
    std::size_t devices = 0;
    // Holds one connection element at a time.
    tinyxml2::XMLDocument document;
    printer.OpenElement("state");
    registry.visitConnections([&](const ClientRegistry::Entry& entry) {
        printer.OpenElement("server");
        tinyxml2::XMLElement* connection = entry.connection.toXML(document);
        connection->SetAttribute(
            "ip", application.getConnectionIpAsString(entry.connection.connectionId).utf8_str().data());
        if (!showPins)
            connection->SetAttribute("skylanePin", ConnectionEvent::kHiddenPin);
        connection->Accept(&printer);
        document.DeleteNode(connection);
        for (const DeviceEvent& device : entry.devices) {
            if (device.firstInterfaceClass == UsbDescriptor::kHubClass)
                continue;
            device.printXML(printer);
            const auto ports = entry.comPortNames.find(device.address);
            if (ports != entry.comPortNames.end())
                printer.PushAttribute("comPortName", ports->second.utf8_str().data());
            const ClientRegistry::AutoUse rules = registry.deviceAutoUse(entry.connection, device);
            printer.PushAttribute("autoUse",
                ClientStateReport::autoUseWord(rules.all, rules.server, rules.devicePort, rules.device, rules.port));
            printer.CloseElement();
            ++devices;
        }
        printer.CloseElement();
        return true;
    });
    printer.CloseElement();
    return devices;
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
    // Room for as many devices as the last report had is made at once.
    static std::atomic<std::size_t> lastDevices { 0 };
    wxString report;
    {
        WideReportPrinter printer(report, 1024 + lastDevices.load() * kCharactersPerDevice);
        lastDevices.store(printReport(printer, registry, application, showPins));
        if (printer.ascii())
            return report;
    }
    // A name beyond ASCII: printed as UTF-8 and decoded, as it always was.
    tinyxml2::XMLPrinter printer(nullptr, false);
    printReport(printer, registry, application, showPins);
    return wxString::FromUTF8(printer.CStr(), static_cast<std::size_t>(printer.CStrSize() - 1));
}
