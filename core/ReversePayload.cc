/*
 * Turns one entry of the list into an XML element and back. Both directions spell out the
 * attribute names, so a renamed one must change in both, or its field reads back empty or 0.
 */
#include "ReversePayload.h"

#include <tuple> // for std::tie

#include "PayloadXmlReader.h"
#include "PayloadXmlWriter.h"

wxString ReversePayload::toXML(int busId) const
{
    // The cast wraps a negative port modulo 2^32: -1 is written as 4294967295.
    return PayloadXmlWriter("ReversePayload", busId)
        .text("serverSerial", serverSerial)
        .text("clientHost", clientHost)
        .unsignedNumber("clientPort", static_cast<std::uint32_t>(clientPort))
        .finish();
}

bool ReversePayload::fromXML(const wxString& xml)
{
    return PayloadXmlReader::readRecord(
        *this, xml, "ReversePayload", [](PayloadXmlReader& reader, ReversePayload& record) {
            record.serverSerial = reader.text("serverSerial");
            record.clientHost = reader.text("clientHost");
            record.clientPort = reader.signed32WrittenUnsigned("clientPort");
        });
}

bool ReversePayload::operator==(const ReversePayload& other) const
{
    return std::tie(serverSerial, clientHost, clientPort)
        == std::tie(other.serverSerial, other.clientHost, other.clientPort);
}
