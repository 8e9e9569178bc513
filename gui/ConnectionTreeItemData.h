#pragma once

#include <array>
#include <cstdint>

#include <wx/string.h>

#include "TreeItemData.h"

class ConnectionEvent;

// The record of a server item: the server connection's latest
// ConnectionEvent, field for field. Menus and dialogs read it from the
// selected item; the server properties dialog works on its own copy.
class ConnectionTreeItemData : public TreeItemData {
public:
    explicit ConnectionTreeItemData(const ConnectionEvent& event);
    // A copy is a record of its own: it belongs to no item until it is
    // attached to one.
    ConnectionTreeItemData(const ConnectionTreeItemData& other);
    ConnectionTreeItemData& operator=(const ConnectionTreeItemData& other);
    ~ConnectionTreeItemData() override = default;

    wxString serverSerial;
    wxString serverName;
    wxString hostname; // the server's own host name
    wxString host; // the host text through which we reached the server
    wxString interfaceName; // the server's network interface
    std::int32_t port = 0;
    std::uint8_t serverMajor = 0;
    std::uint8_t serverMinor = 0;
    std::uint8_t serverRevision = 0;
    bool error = false;
    bool secure = false; // the transport runs TLS
    bool remoteAdmin = false;
    std::uint16_t connectionId = 0; // the key of the server item
    std::int32_t state = 0; // ConnectionEvent's state bits
    // Seconds since 1970-01-01 UTC, or ConnectionEvent::kNoConnectedTime.
    std::int64_t connectedTime = 0;
    std::array<std::uint8_t, 16> uuid {};
    std::array<std::uint8_t, 16> transportId {};
    bool skylaneAvailable = false;
    bool skylaneEnabled = false;
    std::array<std::uint8_t, 16> skylaneId {};
    std::array<std::uint8_t, 4> skylanePin {};
    std::uint8_t skylaneAuthorized = 0;
};
