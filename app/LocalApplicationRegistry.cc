// The local application's registry queries for other threads and the
// Base58 text of the local interface.

#include "LocalApplication.h"

#include "AutoUseRuleKeys.h"
#include "Base58.h"
#include "ClientStateReport.h"
#include "DeviceTreeListing.h"

wxString LocalApplication::lookupDeviceTextByAddress(std::uint16_t connectionId, std::uint32_t address) const
{
    const auto found = registry_.findDevice(connectionId, address);
    return found ? found->device.nickname : wxString();
}

wxString LocalApplication::lookupDeviceIdsByAddress(std::uint16_t connectionId, std::uint32_t address,
    std::uint16_t* idVendor, std::uint16_t* idProduct, bool* found) const
{
    // Matched on the connection id its latest event carries, which is the
    // id the record is kept under.
    const auto device = registry_.findReportedDevice(connectionId, address);
    *found = device.has_value();
    if (!device)
        return wxString();
    *idVendor = device->idVendor;
    *idProduct = device->idProduct;
    return device->deviceSerial;
}

void LocalApplication::base58Encode(char* out, std::size_t* size, const std::uint8_t* data, std::size_t length)
{
    ::base58Encode(out, size, data, length);
}

void LocalApplication::visitConnections(const std::function<bool(const ClientRegistry::Entry&)>& visit)
{
    registry_.visit([&](const ConnectionState& record) {
        if (!record.connectionEvent)
            return true;
        return visit({ *record.connectionEvent, record.devices, record.comPortNames });
    });
}

bool LocalApplication::serverAutoUse(const ConnectionEvent& connection)
{
    const wxString serverKey
        = qualifiedServerKey(connection.serverName, connection.serverSerial, connection.interfaceName);
    return AutoUseRuleKeys::isOn(*this, AutoUseRuleKeys::serverKeyFor(serverKey));
}

ClientRegistry::AutoUse LocalApplication::deviceAutoUse(const ConnectionEvent& connection, const DeviceEvent& device)
{
    const AutoUseRuleKeys keys(qualifiedServerKey(connection.serverName, connection.serverSerial,
                                   connection.interfaceName),
        device.idProduct, device.idVendor, device.address);
    ClientRegistry::AutoUse rules;
    rules.devicePort = AutoUseRuleKeys::isOn(*this, keys.devicePort);
    rules.device = AutoUseRuleKeys::isOn(*this, keys.device);
    rules.port = AutoUseRuleKeys::isOn(*this, keys.port);
    rules.server = AutoUseRuleKeys::isOn(*this, keys.server);
    rules.all = AutoUseRuleKeys::isOn(*this, keys.all);
    return rules;
}

wxString LocalApplication::writeClientState()
{
    return ClientStateReport::write(*this, *this);
}

wxString LocalApplication::listDeviceTree()
{
    return DeviceTreeListing::list(*this);
}
