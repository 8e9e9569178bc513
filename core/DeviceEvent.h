#pragma once

#include <array>
#include <cstdint>

#include <wx/object.h>
#include <wx/string.h>

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
class XMLPrinter;
}

class ReportElementWriter;

// The state of one remote USB device as its server reports it. The protocol
// handler fills one from each device event of a server and posts it as
// BUS_DEVICE_EVENT; every component that shows or tracks devices keeps its
// own copies. A plain value: copies share nothing, and byte blocks are held in
// network order, as the server sends them.
class DeviceEvent : public wxObject {
public:
    // Bits of state. A state of 0 means the device has left the server, and
    // a record with it removes the device wherever it is held.
    static constexpr std::uint8_t kStateAttached = 1;
    static constexpr std::uint8_t kStateBound = 2; // bound to some client, in use

    // Every number and flag 0, every byte block zero, every text empty.
    DeviceEvent() = default;
    // The record read from one "device" element of the client-state report.
    explicit DeviceEvent(const tinyxml2::XMLElement& element);

    // Replaces the whole record by what one "device" element of the
    // client-state report says; the element's name is not checked. Never
    // fails: missing attributes read as empty, 0 or false, numbers are cut to
    // their field, and a byte block that does not decode is logged and keeps
    // what decoded before the bad group.
    void fromXML(const tinyxml2::XMLElement& element);

    // A new "device" element of document, not yet inserted anywhere, with
    // the attributes fromXML reads, in the client-state report's order.
    [[nodiscard]] tinyxml2::XMLElement* toXML(tinyxml2::XMLDocument& document) const;
    // The same element printed as it is made: opens a "device" element in
    // printer and pushes the same attributes. The element is left open, for
    // the caller to add its own attributes and close it.
    void printXML(tinyxml2::XMLPrinter& printer) const;

    // Bound to this client: the connection it is bound to is ours.
    [[nodiscard]] bool isInUseByThisClient() const;
    // Bound to a client other than this one.
    [[nodiscard]] bool isInUseByAnotherClient() const;

    [[nodiscard]] bool operator==(const DeviceEvent& other) const;

    wxString vendor; // manufacturer name
    wxString product; // product name
    std::uint16_t idVendor = 0;
    std::uint16_t idProduct = 0;
    std::uint32_t address = 0; // the server's number for the device
    std::uint16_t connectionId = 0; // the connection through which it is known
    std::uint8_t state = 0; // kStateAttached, kStateBound
    wxString serverSerial;
    wxString serverName;
    wxString serverInterfaceName;
    wxString deviceSerial;
    // Our connection as the server named it (the uuid of its ConnectionEvent).
    std::array<std::uint8_t, 16> connectionUUID {};
    // The connection the device is bound to; equal to connectionUUID when it
    // is ours.
    std::array<std::uint8_t, 16> boundConnectionUUID {};
    // The user's IPv4 address; all zero when the user is known by IPv6.
    std::array<std::uint8_t, 4> boundConnectionIp {};
    std::array<std::uint8_t, 16> boundConnectionIp6 {};
    wxString boundClientHostname;
    wxString nickname; // as the server stores it
    wxString clientId; // the user's client name as the server reports it
    std::uint8_t numConfigurations = 0;
    std::uint8_t numInterfacesInFirstConfiguration = 0;
    std::uint8_t firstInterfaceClass = 0;
    std::uint8_t firstInterfaceSubClass = 0;
    std::uint8_t firstInterfaceProtocol = 0;
    bool hideClientInfo = false; // the server asks that the user not be shown
    bool badSerial = false; // the server's own events leave it false
    std::uint8_t parentHubPort = 0;
    std::uint32_t parentHubAddress = 0;
    std::array<std::uint8_t, 16> parentHubContainerID {};
    std::uint8_t parentHubContainerIDPrefix = 0;
    std::array<std::uint8_t, 16> containerID {};
    std::uint8_t containerIDPrefix = 0;
    std::uint8_t numPorts = 0; // downstream ports when the device is a hub

private:
    // The attributes of toXML, in the report's order.
    void writeAttributes(ReportElementWriter& writer) const;
};
