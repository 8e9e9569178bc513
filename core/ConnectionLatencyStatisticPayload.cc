#include "ConnectionLatencyStatisticPayload.h"

#include <tuple> // for std::tie

#include "PayloadXmlReader.h"
#include "PayloadXmlWriter.h"

wxString ConnectionLatencyStatisticPayload::toXML(int busId) const
{
    // Latency samples are written without "eventId", whatever the id.
    return PayloadXmlWriter("ConnectionLatencyStatisticPayload", std::nullopt)
        .unsignedNumber("connectionId", connectionId)
        .real("latency", latency)
        .text("connectionName", connectionName)
        .finish();
}

bool ConnectionLatencyStatisticPayload::fromXML(const wxString& xml)
{
    return PayloadXmlReader::readRecord(*this, xml, "ConnectionLatencyStatisticPayload",
        [](PayloadXmlReader& reader, ConnectionLatencyStatisticPayload& record) {
            record.connectionId = reader.unsigned16("connectionId");
            record.latency = reader.real("latency");
            record.connectionName = reader.text("connectionName");
        });
}

bool ConnectionLatencyStatisticPayload::operator==(const ConnectionLatencyStatisticPayload& other) const
{
    return std::tie(connectionId, latency, connectionName)
        == std::tie(other.connectionId, other.latency, other.connectionName);
}
