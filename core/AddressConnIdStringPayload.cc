/*
 * Turns the record into XML text and back. Both directions must use the same record name and the
 * same three field names, so renaming one means changing toXML() and fromXML() together.
 */
#include "AddressConnIdStringPayload.h"

#include <tuple> // for std::tie

#include "PayloadXmlReader.h"
#include "PayloadXmlWriter.h"

AddressConnIdStringPayload::AddressConnIdStringPayload(
    std::uint32_t address, std::uint16_t connectionId, const wxString& string)
    : address(address)
    , connectionId(connectionId)
    , string(string)
{
}

wxString AddressConnIdStringPayload::toXML(int busId) const
{
    // The bus id goes to the writer alone; the string is written the same way whatever meaning
    // that id gives it.
    return PayloadXmlWriter("AddressConnIdStringPayload", busId)
        .unsignedNumber("address", address)
        .unsignedNumber("connectionId", connectionId)
        .text("string", string)
        .finish();
}

bool AddressConnIdStringPayload::fromXML(const wxString& xml)
{
    return PayloadXmlReader::readRecord(*this, xml, "AddressConnIdStringPayload",
        [](PayloadXmlReader& reader, AddressConnIdStringPayload& record) {
            // Fill the record passed in, not this object: readRecord() is given both and supplies
            // the result.
            record.address = reader.unsigned32("address");
            record.connectionId = reader.unsigned16("connectionId");
            record.string = reader.text("string");
        });
}

bool AddressConnIdStringPayload::operator==(const AddressConnIdStringPayload& other) const
{
    return std::tie(address, connectionId, string)
        == std::tie(other.address, other.connectionId, other.string);
}
