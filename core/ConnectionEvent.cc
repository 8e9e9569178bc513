#include "ConnectionEvent.h"

#include <tuple> // for std::tie

namespace {

auto fields(const ConnectionEvent& e)
{
    return std::tie(e.serverName, e.interfaceName, e.hostname, e.host, e.serverSerial, e.serverMajor,
        e.serverMinor, e.serverRevision, e.remoteAdmin, e.port, e.error, e.secure, e.connectionId, e.state,
        e.connectedTime, e.uuid, e.transportId, e.skylaneAvailable, e.skylaneEnabled, e.skylaneId,
        e.skylanePin, e.skylaneAuthorized);
}

} // namespace

bool ConnectionEvent::operator==(const ConnectionEvent& other) const
{
    return fields(*this) == fields(other);
}
