/*
 * Wraps one text for the bus and converts it to an XML element and back.
 */
#include "StringPayload.h"

#include <tuple> // for std::tie

#include "PayloadXmlReader.h"
#include "PayloadXmlWriter.h"

StringPayload::StringPayload(const wxString& string)
    : string(string)
{
}

wxString StringPayload::toXML(int busId) const
{
    // The bus id goes into the XML but not into the record, so fromXML does not restore it.
    return PayloadXmlWriter("StringPayload", busId).text("string", string).finish();
}

bool StringPayload::fromXML(const wxString& xml)
{
    return PayloadXmlReader::readRecord(*this, xml, "StringPayload",
        [](PayloadXmlReader& reader, StringPayload& record) { record.string = reader.text("string"); });
}

bool StringPayload::operator==(const StringPayload& other) const
{
    return std::tie(string) == std::tie(other.string);
}
