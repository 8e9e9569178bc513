#pragma once

#include <cstdint>

#include <wx/object.h>

// Shows the device on one port of a hub as gone, as if it had left the server.
class EmulateDeviceDisconnectPayload : public wxObject {
public:
    EmulateDeviceDisconnectPayload() = default;

    std::uint16_t connectionId = 0;
    std::uint32_t address = 0; // the hub's address on its server
    std::uint16_t port = 0; // hub port; its low 8 bits are the port number
};
