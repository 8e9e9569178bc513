#pragma once

#include <array>
#include <cstdint>

#include <wx/object.h>
#include <wx/string.h>

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}

// The state of one server connection. The connection fills one at every
// change of its state and posts it as BUS_CONNECTION_EVENT; every component
// that shows or tracks servers keeps its own copies. A plain value: copies
// share nothing, and byte blocks are held in network order, as the server
// sends them.
class ConnectionEvent : public wxObject {
public:
    // Bits of state. Closed is the last state of a connection: a record with
    // it removes the connection and its devices wherever they are held.
    static constexpr std::int32_t kStateConnected = 1;
    static constexpr std::int32_t kStateHelloHandled = 2; // set together with connected
    static constexpr std::int32_t kStateConnecting = 4;
    static constexpr std::int32_t kStateClosed = 8;

    // connectedTime when no valid time is known.
    static constexpr std::int64_t kNoConnectedTime = -1;
    // Written in place of the rendezvous PIN where the reader may not see
    // it; read back as an unknown PIN, not as a fault.
    static constexpr const char* kHiddenPin = "***";

    // Every number and flag 0 (connectedTime too), every byte block zero,
    // every text empty.
    ConnectionEvent() = default;
    // The record read from one "connection" element of the client-state
    // report.
    explicit ConnectionEvent(const tinyxml2::XMLElement& element);

    // Replaces the whole record by what one "connection" element of the
    // client-state report says; the element's name is not checked. Never
    // fails: missing attributes read as empty, 0 or false (connectedTime as
    // kNoConnectedTime), numbers are cut to their field, and a byte block that
    // does not decode is logged and keeps what decoded before the bad group.
    void fromXML(const tinyxml2::XMLElement& element);

    // A new "connection" element of document, not yet inserted anywhere, with
    // the attributes fromXML reads, in the client-state report's order.
    [[nodiscard]] tinyxml2::XMLElement* toXML(tinyxml2::XMLDocument& document) const;

    [[nodiscard]] bool operator==(const ConnectionEvent& other) const;

    wxString serverName;
    wxString interfaceName; // the server's network interface
    wxString hostname; // the server's own host name
    wxString host; // the host text through which we reached the server
    wxString serverSerial;
    std::uint8_t serverMajor = 0;
    std::uint8_t serverMinor = 0;
    std::uint8_t serverRevision = 0;
    bool remoteAdmin = false; // the server allows remote administration
    std::int32_t port = 0; // the transport's port
    bool error = false; // connecting or sending failed
    bool secure = false; // the transport runs TLS
    std::uint16_t connectionId = 0;
    std::int32_t state = 0; // kStateConnected and the other bits
    // When the connection was established, in seconds since 1970-01-01 UTC.
    std::int64_t connectedTime = 0;
    // The server's name for this connection, from its hello reply.
    std::array<std::uint8_t, 16> uuid {};
    // The rendezvous peer identifier of a Skylane transport; zero over TCP.
    std::array<std::uint8_t, 16> transportId {};
    bool skylaneAvailable = false; // the server can be reached through Skylane
    bool skylaneEnabled = false; // Skylane is switched on at the server
    std::array<std::uint8_t, 16> skylaneId {};
    std::array<std::uint8_t, 4> skylanePin {};
    std::uint8_t skylaneAuthorized = 0;
};
