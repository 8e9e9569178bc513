#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include <wx/string.h>

class Message;

// What the client driver needs of the application around it: the server
// connections its messages travel on, the message-trace switch and the
// application's records of the devices servers offer. The application
// implements it on its connection manager and its registry; tests give
// their own. Every operation is safe from any thread.
class ClientDriverServices {
public:
    // The parts of a device's record that tell where it hangs on its
    // server.
    struct ParentHub {
        std::uint8_t port = 0;
        std::uint32_t address = 0;
        std::array<std::uint8_t, 16> containerID {};
        std::uint8_t containerIDPrefix = 0;
    };

    virtual ~ClientDriverServices() = default;

    // Queues the message on that connection; the connection owns it then.
    // False when no connection has the id: the message stays the caller's.
    [[nodiscard]] virtual bool sendToConnection(std::uint16_t connectionId, std::unique_ptr<Message>& message)
        = 0;
    // The version from the server's login reply; false when no connection
    // has the id.
    [[nodiscard]] virtual bool getServerVersion(
        std::uint16_t connectionId, std::uint8_t* major, std::uint8_t* minor, std::uint8_t* revision)
        = 0;
    // The server serial of the connection; empty when there is none.
    [[nodiscard]] virtual wxString getConnectionText(std::uint16_t connectionId) = 0;
    // Whether every driver message is traced in the log ("-m").
    [[nodiscard]] virtual bool traceMsgs() const = 0;
    // The device's ids and serial from the application's records; false
    // when the records do not know the device.
    [[nodiscard]] virtual bool lookupDeviceIdsByAddress(std::uint16_t connectionId, std::uint32_t address,
        std::uint16_t* idVendor, std::uint16_t* idProduct, wxString* deviceSerial)
        = 0;
    // The hub the device hangs on, from its record; false when the records
    // do not know the device.
    [[nodiscard]] virtual bool lookupParentHub(
        std::uint16_t connectionId, std::uint32_t address, ParentHub* hub)
        = 0;
};
