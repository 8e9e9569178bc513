// The local application's registry queries for other threads and the
// Base58 text of the local interface.

#include "LocalApplication.h"

#include "Base58.h"
#include "ClientStateReport.h"
#include "DeviceTreeListing.h"

wxString LocalApplication::lookupDeviceTextByAddress(std::uint16_t connectionId, std::uint32_t address) const
{
    const auto found = registry_.findDevice(connectionId, address);
    // An empty text means either that no such device is recorded or that it has no nickname; the
    // caller cannot tell the two apart.
    return found ? found->device.nickname : wxString();
}

wxString LocalApplication::lookupDeviceIdsByAddress(std::uint16_t connectionId, std::uint32_t address,
    std::uint16_t* idVendor, std::uint16_t* idProduct, bool* found) const
{
    // Matched on the connection id its latest event carries, which is the
    // id the record is kept under.
    const auto device = registry_.findReportedDevice(connectionId, address);
    *found = device.has_value();
    // Both id outputs stay unwritten on this path, so a caller must test *found before it reads
    // them.
    if (!device)
        return wxString();
    *idVendor = device->idVendor;
    *idProduct = device->idProduct;
    return device->deviceSerial;
}

// The leading "::" in the body selects the free function; without it the name would resolve to
// this member, which would call itself without end.
void LocalApplication::base58Encode(char* out, std::size_t* size, const std::uint8_t* data, std::size_t length)
{
    ::base58Encode(out, size, data, length);
}

void LocalApplication::visitConnections(const std::function<bool(const ClientRegistry::Entry&)>& visit)
{
    registry_.visit([&](const ConnectionState& record) {
        // A record that has no connection event yet is passed over, and true lets the walk go on
        // to the next one.
        if (!record.connectionEvent)
            return true;
        // The visitor's own answer is handed back, so it decides whether the walk continues.
        return visit({ *record.connectionEvent, record.devices, record.comPortNames });
    });
}

bool LocalApplication::visitDevice(std::uint16_t connectionId, std::uint32_t address,
    const std::function<void(const ConnectionEvent&, const DeviceEvent&)>& visit)
{
    return registry_.visitDevice(connectionId, address, visit);
}

bool LocalApplication::serverAutoUse(const ConnectionEvent& connection)
{
    return autoUseRules_.serverRule(*this, config.get(),
        qualifiedServerKey(connection.serverName, connection.serverSerial, connection.interfaceName));
}

ClientRegistry::AutoUse LocalApplication::deviceAutoUse(const ConnectionEvent& connection, const DeviceEvent& device)
{
    // The product id goes before the vendor id here, as in disableAutoUseForDevice; both are plain
    // numbers, so a swap would compile unnoticed.
    return autoUseRules_.deviceRules(*this, config.get(),
        qualifiedServerKey(connection.serverName, connection.serverSerial, connection.interfaceName),
        device.idProduct, device.idVendor, device.address);
}

wxString LocalApplication::writeClientState()
{
    return ClientStateReport::write(*this, *this);
}

wxString LocalApplication::listDeviceTree()
{
    return DeviceTreeListing::list(*this);
}
