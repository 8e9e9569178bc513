/*
 * Carries a device hand-over through its XML form: toXML writes the three numbers as attributes,
 * fromXML reads them back by the same names.
 */
#include "SendToGadgetPayload.h"

#include <tuple> // for std::tie

#include "PayloadXmlReader.h"
#include "PayloadXmlWriter.h"

wxString SendToGadgetPayload::toXML(int busId) const
{
    return PayloadXmlWriter("SendToGadgetPayload", busId)
        .unsignedNumber("address", address)
        .unsignedNumber("myConnectionId", myConnectionId)
        .unsignedNumber("targetConnectionId", targetConnectionId)
        .finish();
}

bool SendToGadgetPayload::fromXML(const wxString& xml)
{
    return PayloadXmlReader::readRecord(
        *this, xml, "SendToGadgetPayload", [](PayloadXmlReader& reader, SendToGadgetPayload& record) {
            // Each read names its field's width: a connection id of 65536 does not fit 16 bits, so
            // fromXML returns false and this record stays as it was.
            record.address = reader.unsigned32("address");
            record.myConnectionId = reader.unsigned16("myConnectionId");
            record.targetConnectionId = reader.unsigned16("targetConnectionId");
        });
}

bool SendToGadgetPayload::operator==(const SendToGadgetPayload& other) const
{
    return std::tie(address, myConnectionId, targetConnectionId)
        == std::tie(other.address, other.myConnectionId, other.targetConnectionId);
}
