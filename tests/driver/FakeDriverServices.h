#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "ClientDriverServices.h"
#include "Message.h"

// The application around a client driver, as a test sets it up: the
// connections that exist with their server versions and serials, and the
// devices the records know. It keeps what the driver sends.
class FakeDriverServices : public ClientDriverServices {
public:
    struct Version {
        std::uint8_t major = 0;
        std::uint8_t minor = 0;
        std::uint8_t revision = 0;
    };
    struct Device {
        std::uint16_t idVendor = 0;
        std::uint16_t idProduct = 0;
        wxString serial;
        ParentHub hub;
    };

    void addConnection(std::uint16_t connectionId, Version version, const wxString& serverSerial = "SERIAL");
    void addDevice(std::uint16_t connectionId, std::uint32_t address, Device device);
    // What was sent so far, oldest first, taken out.
    [[nodiscard]] std::vector<std::pair<std::uint16_t, std::unique_ptr<Message>>> takeSent();

    bool sendToConnection(std::uint16_t connectionId, std::unique_ptr<Message>& message) override;
    bool getServerVersion(std::uint16_t connectionId, std::uint8_t* major, std::uint8_t* minor,
        std::uint8_t* revision) override;
    wxString getConnectionText(std::uint16_t connectionId) override;
    bool traceMsgs() const override { return trace; }
    bool lookupDeviceIdsByAddress(std::uint16_t connectionId, std::uint32_t address, std::uint16_t* idVendor,
        std::uint16_t* idProduct, wxString* deviceSerial) override;
    bool lookupParentHub(std::uint16_t connectionId, std::uint32_t address, ParentHub* hub) override;

    std::atomic<bool> trace { false };

private:
    mutable std::mutex mutex_;
    std::map<std::uint16_t, std::pair<Version, wxString>> connections_; // guarded by mutex_
    std::map<std::pair<std::uint16_t, std::uint32_t>, Device> devices_; // guarded by mutex_
    std::vector<std::pair<std::uint16_t, std::unique_ptr<Message>>> sent_; // guarded by mutex_
};
