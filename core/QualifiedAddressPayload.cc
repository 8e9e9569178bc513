/*
 * Turns a device reference into one XML element and back, and compares two references by value.
 * toXML and fromXML must use the same attribute names: one renamed on a single side would read as
 * 0 without failing.
 */
#include "QualifiedAddressPayload.h"

#include <tuple> // for std::tie

#include "PayloadXmlReader.h"
#include "PayloadXmlWriter.h"

QualifiedAddressPayload::QualifiedAddressPayload(std::uint32_t address, std::uint16_t connectionId)
    : address(address)
    , connectionId(connectionId)
{
}

wxString QualifiedAddressPayload::toXML(int busId) const
{
    return PayloadXmlWriter("QualifiedAddressPayload", busId)
        .unsignedNumber("address", address)
        .unsignedNumber("connectionId", connectionId)
        .finish();
}

bool QualifiedAddressPayload::fromXML(const wxString& xml)
{
    return PayloadXmlReader::readRecord(
        *this, xml, "QualifiedAddressPayload", [](PayloadXmlReader& reader, QualifiedAddressPayload& record) {
            record.address = reader.unsigned32("address");
            // "65536" fails the whole read, so the address just read is dropped as well.
            record.connectionId = reader.unsigned16("connectionId");
        });
}

bool QualifiedAddressPayload::operator==(const QualifiedAddressPayload& other) const
{
    return std::tie(address, connectionId) == std::tie(other.address, other.connectionId);
}
