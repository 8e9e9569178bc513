#pragma once

#include "ClientDriverServices.h"

class LocalApplication;

// The client driver's view of the application: the connection manager for
// sending and for what the servers reported at login, the "-m" switch, and
// the records of the devices the servers offer. Safe from any thread, as
// the connection manager and the records are.
class LocalApplicationDriverServices : public ClientDriverServices {
public:
    explicit LocalApplicationDriverServices(LocalApplication& application);

    bool sendToConnection(std::uint16_t connectionId, std::unique_ptr<Message>& message) override;
    bool getServerVersion(std::uint16_t connectionId, std::uint8_t* major, std::uint8_t* minor,
        std::uint8_t* revision) override;
    wxString getConnectionText(std::uint16_t connectionId) override;
    bool traceMsgs() const override;
    bool lookupDeviceIdsByAddress(std::uint16_t connectionId, std::uint32_t address, std::uint16_t* idVendor,
        std::uint16_t* idProduct, wxString* deviceSerial) override;
    bool lookupParentHub(std::uint16_t connectionId, std::uint32_t address, ParentHub* hub) override;

private:
    LocalApplication& application_;
};
