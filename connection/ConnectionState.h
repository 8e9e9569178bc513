#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <unordered_map>

#include <wx/object.h>
#include <wx/string.h>

#include "ConnectionEvent.h"
#include "DeviceEvent.h"

// What the application knows of one server connection, built from its
// connection and device events: the latest connection event, the server's
// devices, and the local serial ports bound to each device.
class ConnectionState : public wxObject
{
public:
    ConnectionState() = default;

    std::optional<ConnectionEvent> connectionEvent;  // none until the first event
    std::list<DeviceEvent> devices;
    // Device address -> the names of its local serial ports, joined by ",".
    std::unordered_map<std::uint32_t, wxString> comPortNames;
};
