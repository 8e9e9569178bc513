/*
 * Turns a server's serial and new name into one XML element and back, and compares two such
 * records. A missing attribute reads as empty and still succeeds, so a true result from fromXML
 * does not prove that either text was present.
 */
#include "RenameServerPayload.h"

#include <tuple> // for std::tie

#include "PayloadXmlReader.h"
#include "PayloadXmlWriter.h"

wxString RenameServerPayload::toXML(int busId) const
{
    return PayloadXmlWriter("RenameServerPayload", busId)
        .text("serverSerial", serverSerial)
        .text("serverName", serverName)
        .finish();
}

bool RenameServerPayload::fromXML(const wxString& xml)
{
    return PayloadXmlReader::readRecord(
        *this, xml, "RenameServerPayload", [](PayloadXmlReader& reader, RenameServerPayload& record) {
            record.serverSerial = reader.text("serverSerial");
            record.serverName = reader.text("serverName");
        });
}

bool RenameServerPayload::operator==(const RenameServerPayload& other) const
{
    // Exact comparison: names differing only in case are unequal.
    return std::tie(serverSerial, serverName) == std::tie(other.serverSerial, other.serverName);
}
