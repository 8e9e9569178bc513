/*
 * Turns a host and port into the payload XML and back, using the same element and attribute names
 * in both directions.
 */
#include "HostPortPayload.h"

#include <tuple> // for std::tie

#include "PayloadXmlReader.h"
#include "PayloadXmlWriter.h"

HostPortPayload::HostPortPayload(const wxString& host, std::int32_t port)
    : host(host)
    , port(port)
{
}

wxString HostPortPayload::toXML(int busId) const
{
    return PayloadXmlWriter("HostPortPayload", busId).text("host", host).signedNumber("port", port).finish();
}

bool HostPortPayload::fromXML(const wxString& xml)
{
    return PayloadXmlReader::readRecord(
        *this, xml, "HostPortPayload", [](PayloadXmlReader& reader, HostPortPayload& record) {
            record.host = reader.text("host");
            record.port = reader.signed32("port");
        });
}

bool HostPortPayload::operator==(const HostPortPayload& other) const
{
    // The host is compared as written, case included: "Server" and "server" with the same port are
    // different entries.
    return std::tie(host, port) == std::tie(other.host, other.port);
}
