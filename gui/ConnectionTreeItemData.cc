/*
 * Carries a server connection's details from the event that reports them into the record a tree
 * item holds, and from one record to another. The copy constructor starts from a fresh base and
 * leaves the fields to the assignment operator. The field list therefore stands here twice, and a
 * new field must be added to both: one left out of the assignment would keep its default in a copy
 * without any error.
 */
#include "ConnectionTreeItemData.h"

#include "ConnectionEvent.h"

// The initializers stand in the header's order of declaration, which is the order C++ runs them
// in.
ConnectionTreeItemData::ConnectionTreeItemData(const ConnectionEvent& event)
    : TreeItemData(kConnection)
    , serverSerial(event.serverSerial)
    , serverName(event.serverName)
    , hostname(event.hostname)
    , host(event.host)
    , interfaceName(event.interfaceName)
    , port(event.port)
    , serverMajor(event.serverMajor)
    , serverMinor(event.serverMinor)
    , serverRevision(event.serverRevision)
    , error(event.error)
    , secure(event.secure)
    , remoteAdmin(event.remoteAdmin)
    , connectionId(event.connectionId)
    , state(event.state)
    , connectedTime(event.connectedTime)
    , uuid(event.uuid)
    , transportId(event.transportId)
    , skylaneAvailable(event.skylaneAvailable)
    , skylaneEnabled(event.skylaneEnabled)
    , skylaneId(event.skylaneId)
    , skylanePin(event.skylanePin)
    , skylaneAuthorized(event.skylaneAuthorized)
{
}

// The toolkit's part (which item the record belongs to) is not copied: a
// copy attached to nothing must not claim the original's item.
ConnectionTreeItemData::ConnectionTreeItemData(const ConnectionTreeItemData& other)
    : TreeItemData(kConnection)
{
    *this = other;
}

// The base class's assignment is deliberately not called, so a record that is attached to an item
// stays attached while its fields are replaced.
ConnectionTreeItemData& ConnectionTreeItemData::operator=(const ConnectionTreeItemData& other)
{
    if (this == &other)
        return *this;
    serverSerial = other.serverSerial;
    serverName = other.serverName;
    hostname = other.hostname;
    host = other.host;
    interfaceName = other.interfaceName;
    port = other.port;
    serverMajor = other.serverMajor;
    serverMinor = other.serverMinor;
    serverRevision = other.serverRevision;
    error = other.error;
    secure = other.secure;
    remoteAdmin = other.remoteAdmin;
    connectionId = other.connectionId;
    state = other.state;
    connectedTime = other.connectedTime;
    uuid = other.uuid;
    transportId = other.transportId;
    skylaneAvailable = other.skylaneAvailable;
    skylaneEnabled = other.skylaneEnabled;
    skylaneId = other.skylaneId;
    skylanePin = other.skylanePin;
    skylaneAuthorized = other.skylaneAuthorized;
    return *this;
}
