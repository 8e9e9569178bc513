#include "ClientStatePoll.h"

#include <algorithm> // for min
#include <cstring> // for strcmp
#include <string_view>
#include <unordered_set>

#include <tinyxml2.h>

namespace {

// Calls visit(element, isConnection) for every "connection" and "device"
// child of every "server" child of the root, in document order.
template <class Visit> void walkReport(const tinyxml2::XMLDocument& report, Visit visit)
{
    const tinyxml2::XMLElement* root = report.RootElement();
    if (!root)
        return;
    for (const tinyxml2::XMLElement* server = root->FirstChildElement("server"); server;
         server = server->NextSiblingElement("server")) {
        for (const tinyxml2::XMLElement* element = server->FirstChildElement(); element;
             element = element->NextSiblingElement()) {
            if (std::strcmp(element->Name(), "connection") == 0)
                visit(*element, true);
            else if (std::strcmp(element->Name(), "device") == 0)
                visit(*element, false);
        }
    }
}

std::string attributeText(const tinyxml2::XMLElement& element, const char* name)
{
    const char* value = element.Attribute(name);
    return value ? std::string(value) : std::string();
}

std::string keyOf(const tinyxml2::XMLElement& element, bool isConnection)
{
    if (isConnection)
        return attributeText(element, "connectionId");
    return attributeText(element, "connectionId") + "-" + attributeText(element, "address");
}

OsDeviceBoundEventPayload serialPortOf(const DeviceEvent& device, const char* portName)
{
    return OsDeviceBoundEventPayload(device.connectionId, device.address, device.idVendor, device.idProduct,
        device.deviceSerial, wxString::FromUTF8(portName), device.serverSerial, device.parentHubAddress,
        device.parentHubContainerID, device.parentHubPort, device.parentHubContainerIDPrefix);
}

// Where part occurs in text, searched from start to the end, then from the
// beginning; npos when it occurs nowhere.
std::size_t findAround(std::string_view text, std::string_view part, std::size_t start)
{
    start = std::min(start, text.size());
    if (const std::size_t found = text.find(part, start); found != std::string_view::npos)
        return found;
    // The wrap-around covers every place that starts before start.
    const std::size_t overlap = std::min(text.size(), start + part.size() - (part.empty() ? 0 : 1));
    return text.substr(0, overlap).find(part);
}

} // namespace

ClientStatePoll::ClientStatePoll(Receivers receivers)
    : receivers_(std::move(receivers))
{
}

ClientStatePoll::~ClientStatePoll() = default;

void ClientStatePoll::forget()
{
    previous_.reset();
    previousText_.clear();
}

int ClientStatePoll::compare(const std::string& report)
{
    auto current = std::make_unique<tinyxml2::XMLDocument>();
    if (current->Parse(report.data(), report.size()) != tinyxml2::XML_SUCCESS) {
        forget();
        return static_cast<int>(current->ErrorID());
    }

    std::unordered_set<std::string> connectionKeys;
    std::unordered_set<std::string> deviceKeys;
    // The element alone, printed as the service prints the whole report;
    // for an element without children that is its line in the report.
    tinyxml2::XMLPrinter printer(nullptr, false);
    // Where the last element was found: in an unchanged report the next
    // one follows it, so the search starts there and goes round, and an
    // unchanged report costs one pass over the previous text, not one per
    // element.
    std::size_t resumeAt = 0;
    walkReport(*current, [&](const tinyxml2::XMLElement& element, bool isConnection) {
        (isConnection ? connectionKeys : deviceKeys).insert(keyOf(element, isConnection));
        printer.ClearBuffer();
        element.Accept(&printer);
        const std::string_view printed(printer.CStr(), static_cast<std::size_t>(printer.CStrSize() - 1));
        if (const std::size_t found = findAround(previousText_, printed, resumeAt); found != std::string::npos) {
            resumeAt = found + printed.size();
            return;
        }
        if (isConnection) {
            receivers_.connection(ConnectionEvent(element));
            return;
        }
        const DeviceEvent device(element);
        receivers_.device(device);
        if (const char* portName = element.Attribute("comPortName"))
            receivers_.serialBound(serialPortOf(device, portName));
    });

    if (previous_) {
        walkReport(*previous_, [&](const tinyxml2::XMLElement& element, bool isConnection) {
            const std::string key = keyOf(element, isConnection);
            if (isConnection) {
                if (connectionKeys.contains(key))
                    return;
                ConnectionEvent gone(element);
                gone.state = ConnectionEvent::kStateClosed;
                receivers_.connection(gone);
                return;
            }
            if (deviceKeys.contains(key))
                return;
            // The form in which a device that left is reported everywhere:
            // no state and no binding.
            DeviceEvent gone(element);
            gone.state = 0;
            gone.boundConnectionUUID = {};
            gone.boundConnectionIp = {};
            gone.boundConnectionIp6 = {};
            gone.boundClientHostname.clear();
            receivers_.device(gone);
        });
    }

    previous_ = std::move(current);
    previousText_ = report;
    return 0;
}
