#include "ConnectionEvent.h"

#include <tuple> // for std::tie

#include <tinyxml2.h>
#include <wx/log.h>

#include "LimitedLog.h"
#include "LogParty.h"
#include "ReportElementReader.h"
#include "ReportElementWriter.h"

namespace {

auto fields(const ConnectionEvent& e)
{
    return std::tie(e.serverName, e.interfaceName, e.hostname, e.host, e.serverSerial, e.serverMajor,
        e.serverMinor, e.serverRevision, e.remoteAdmin, e.port, e.error, e.secure, e.connectionId, e.state,
        e.connectedTime, e.uuid, e.transportId, e.skylaneAvailable, e.skylaneEnabled, e.skylaneId,
        e.skylanePin, e.skylaneAuthorized);
}

} // namespace

ConnectionEvent::ConnectionEvent(const tinyxml2::XMLElement& element)
{
    fromXML(element);
}

void ConnectionEvent::fromXML(const tinyxml2::XMLElement& element)
{
    *this = ConnectionEvent();
    const ReportElementReader reader(element);

    connectionId = reader.number<std::uint16_t>("connectionId");
    secure = reader.flag("secure");
    serverMajor = reader.number<std::uint8_t>("serverMajor");
    serverMinor = reader.number<std::uint8_t>("serverMinor");
    serverRevision = reader.number<std::uint8_t>("serverRevision");
    remoteAdmin = reader.flag("remoteAdmin");
    serverName = reader.text("serverName");
    interfaceName = reader.text("interfaceName");
    hostname = reader.text("hostname");
    serverSerial = reader.text("serverSerial");
    state = reader.number<std::int32_t>("state");
    connectedTime = reader.localTime("connectedTime");
    host = reader.text("host");
    port = reader.number<std::int32_t>("port");
    error = reader.flag("error");
    // The log lines are written here rather than in the reader so that they
    // name this function and the field; the front end goes on with the rest
    // of the record, which is still worth showing.
    if (!reader.bytes("uuid", uuid))
        QV_LOG_LIMITED_ERROR(
            LogParty::sourceFor("payload XML"), "Failed to base64 decode uuid (%s)", reader.text("uuid"));
    if (!reader.bytes("transportId", transportId))
        QV_LOG_LIMITED_ERROR(
            LogParty::sourceFor("payload XML"), "Failed to base64 decode transportId (%s)", reader.text("transportId"));
    skylaneAvailable = reader.flag("skylaneAvailable");
    skylaneEnabled = reader.flag("skylaneEnabled");
    if (!reader.bytes("skylaneId", skylaneId))
        QV_LOG_LIMITED_ERROR(
            LogParty::sourceFor("payload XML"), "Failed to base64 decode skylaneId (%s)", reader.text("skylaneId"));
    if (reader.text("skylanePin") != kHiddenPin && !reader.bytes("skylanePin", skylanePin))
        QV_LOG_LIMITED_ERROR(
            LogParty::sourceFor("payload XML"), "Failed to base64 decode skylanePin (%s)", reader.text("skylanePin"));
    skylaneAuthorized = reader.number<std::uint8_t>("skylaneAuthorized");
}

bool ConnectionEvent::operator==(const ConnectionEvent& other) const
{
    return fields(*this) == fields(other);
}

tinyxml2::XMLElement* ConnectionEvent::toXML(tinyxml2::XMLDocument& document) const
{
    tinyxml2::XMLElement* element = document.NewElement("connection");
    // The authorization byte has always been printed as a signed byte
    // widened to 32 bits, so 255 reads "4294967295"; readers cut it back.
    const auto authorized = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(skylaneAuthorized)));
    ReportElementWriter(*element)
        .unsignedNumber("connectionId", connectionId)
        .flag("secure", secure)
        .unsignedNumber("serverMajor", serverMajor)
        .unsignedNumber("serverMinor", serverMinor)
        .unsignedNumber("serverRevision", serverRevision)
        .flag("remoteAdmin", remoteAdmin)
        .text("serverName", serverName)
        .text("interfaceName", interfaceName)
        .text("hostname", hostname)
        .text("serverSerial", serverSerial)
        .signedNumber("state", state)
        .localTime("connectedTime", connectedTime)
        .text("host", host)
        .signedNumber("port", port)
        .flag("error", error)
        .bytes("uuid", uuid)
        .bytes("transportId", transportId)
        .flag("skylaneEnabled", skylaneEnabled)
        .flag("skylaneAvailable", skylaneAvailable)
        .bytes("skylaneId", skylaneId)
        .bytes("skylanePin", skylanePin)
        .unsignedNumber("skylaneAuthorized", authorized);
    return element;
}
