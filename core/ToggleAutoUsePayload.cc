/*
 * Moves an auto-use switch through XML and back, and compares two of them. toXML and fromXML meet
 * only in the attribute names, so a new field must be added to both and to operator==.
 */
#include "ToggleAutoUsePayload.h"

#include <tuple> // for std::tie

#include "PayloadXmlReader.h"
#include "PayloadXmlWriter.h"

wxString ToggleAutoUsePayload::toXML(int busId) const
{
    return PayloadXmlWriter("ToggleAutoUsePayload", busId)
        .text("serverSerial", serverSerial)
        .text("serverName", serverName)
        .text("serverInterfaceName", serverInterfaceName)
        .unsignedNumber("idProduct", idProduct)
        .unsignedNumber("idVendor", idVendor)
        .unsignedNumber("address", address)
        .unsignedNumber("connectionId", connectionId)
        .unsignedNumber("state", state)
        .finish();
}

bool ToggleAutoUsePayload::fromXML(const wxString& xml)
{
    return PayloadXmlReader::readRecord(
        *this, xml, "ToggleAutoUsePayload", [](PayloadXmlReader& reader, ToggleAutoUsePayload& record) {
            record.serverSerial = reader.text("serverSerial");
            record.serverName = reader.text("serverName");
            record.serverInterfaceName = reader.text("serverInterfaceName");
            record.idProduct = reader.unsigned16("idProduct");
            record.idVendor = reader.unsigned16("idVendor");
            record.address = reader.unsigned32("address");
            record.connectionId = reader.unsigned16("connectionId");
            // The state has to fit one byte: 256 makes the whole read fail instead of being cut to
            // 0.
            record.state = reader.unsigned8("state");
        });
}

bool ToggleAutoUsePayload::operator==(const ToggleAutoUsePayload& other) const
{
    // Both ties must list the fields in the same order, since they are compared by position;
    // swapping idProduct and idVendor on one side would still compile, both being 16 bits wide.
    return std::tie(serverSerial, serverName, serverInterfaceName, idProduct, idVendor, address, connectionId,
               state)
        == std::tie(other.serverSerial, other.serverName, other.serverInterfaceName, other.idProduct,
            other.idVendor, other.address, other.connectionId, other.state);
}
