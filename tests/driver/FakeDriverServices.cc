/*
 * Answers a driver's questions about connections and devices from two maps the test fills, and
 * keeps each message sent to a known connection until the test takes it. An unknown connection or
 * device yields false or an empty text. Every method here holds the one mutex for its whole body,
 * so a test may add records or take messages while the driver works on another thread.
 */
#include "FakeDriverServices.h"

void FakeDriverServices::addConnection(
    std::uint16_t connectionId, Version version, const wxString& serverSerial)
{
    std::lock_guard lock(mutex_);
    connections_[connectionId] = { version, serverSerial };
}

void FakeDriverServices::addDevice(std::uint16_t connectionId, std::uint32_t address, Device device)
{
    std::lock_guard lock(mutex_);
    devices_[{ connectionId, address }] = std::move(device);
}

std::vector<std::pair<std::uint16_t, std::unique_ptr<Message>>> FakeDriverServices::takeSent()
{
    std::lock_guard lock(mutex_);
    // Leaves an empty list behind, so each call returns only what was sent since the last one.
    return std::exchange(sent_, {});
}

bool FakeDriverServices::sendToConnection(std::uint16_t connectionId, std::unique_ptr<Message>& message)
{
    std::lock_guard lock(mutex_);
    // Tested before the move: on false the caller's pointer still owns the message.
    if (!connections_.contains(connectionId))
        return false;
    sent_.emplace_back(connectionId, std::move(message));
    return true;
}

bool FakeDriverServices::getServerVersion(
    std::uint16_t connectionId, std::uint8_t* major, std::uint8_t* minor, std::uint8_t* revision)
{
    std::lock_guard lock(mutex_);
    const auto found = connections_.find(connectionId);
    if (found == connections_.end())
        return false;
    *major = found->second.first.major;
    *minor = found->second.first.minor;
    *revision = found->second.first.revision;
    return true;
}

wxString FakeDriverServices::getConnectionText(std::uint16_t connectionId)
{
    std::lock_guard lock(mutex_);
    const auto found = connections_.find(connectionId);
    return found == connections_.end() ? wxString() : found->second.second;
}

bool FakeDriverServices::lookupDeviceIdsByAddress(std::uint16_t connectionId, std::uint32_t address,
    std::uint16_t* idVendor, std::uint16_t* idProduct, wxString* deviceSerial)
{
    std::lock_guard lock(mutex_);
    // The key joins connection and address, so equal addresses on two connections stay apart. On
    // false the outputs keep their old values.
    const auto found = devices_.find({ connectionId, address });
    if (found == devices_.end())
        return false;
    *idVendor = found->second.idVendor;
    *idProduct = found->second.idProduct;
    *deviceSerial = found->second.serial;
    return true;
}

bool FakeDriverServices::lookupParentHub(std::uint16_t connectionId, std::uint32_t address, ParentHub* hub)
{
    std::lock_guard lock(mutex_);
    const auto found = devices_.find({ connectionId, address });
    if (found == devices_.end())
        return false;
    *hub = found->second.hub;
    return true;
}
