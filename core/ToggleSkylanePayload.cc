/*
 * Writes the on/off request as one XML element and reads it back by the same two attribute names.
 */
#include "ToggleSkylanePayload.h"

#include <tuple> // for std::tie

#include "PayloadXmlReader.h"
#include "PayloadXmlWriter.h"

wxString ToggleSkylanePayload::toXML(int busId) const
{
    return PayloadXmlWriter("ToggleSkylanePayload", busId)
        .text("serverSerial", serverSerial)
        .flag("on", on)
        .finish();
}

bool ToggleSkylanePayload::fromXML(const wxString& xml)
{
    return PayloadXmlReader::readRecord(
        *this, xml, "ToggleSkylanePayload", [](PayloadXmlReader& reader, ToggleSkylanePayload& record) {
            record.serverSerial = reader.text("serverSerial");
            record.on = reader.flag("on");
        });
}

bool ToggleSkylanePayload::operator==(const ToggleSkylanePayload& other) const
{
    // The flag is compared first, so the serials are looked at only when both requests switch the
    // same way.
    return std::tie(on, serverSerial) == std::tie(other.on, other.serverSerial);
}
