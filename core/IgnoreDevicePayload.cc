/*
 * Converts the record to payload XML and back, and compares records. A field added to the class
 * belongs in all three functions here.
 */
#include "IgnoreDevicePayload.h"

#include <tuple> // for std::tie

#include "PayloadXmlReader.h"
#include "PayloadXmlWriter.h"

wxString IgnoreDevicePayload::toXML(int busId) const
{
    return PayloadXmlWriter("IgnoreDevicePayload", busId)
        .unsignedNumber("idVendor", idVendor)
        .unsignedNumber("idProduct", idProduct)
        .unsignedNumber("connectionId", connectionId)
        .text("deviceSerial", deviceSerial)
        .flag("qualifyBySerial", qualifyBySerial)
        .finish();
}

bool IgnoreDevicePayload::fromXML(const wxString& xml)
{
    // The lambda captures nothing and fills the record it is handed rather than this object, so
    // readRecord controls what the fields are written to.
    return PayloadXmlReader::readRecord(
        *this, xml, "IgnoreDevicePayload", [](PayloadXmlReader& reader, IgnoreDevicePayload& record) {
            record.idVendor = reader.unsigned16("idVendor");
            record.idProduct = reader.unsigned16("idProduct");
            record.connectionId = reader.unsigned16("connectionId");
            record.deviceSerial = reader.text("deviceSerial");
            record.qualifyBySerial = reader.flag("qualifyBySerial");
        });
}

bool IgnoreDevicePayload::operator==(const IgnoreDevicePayload& other) const
{
    // The serial counts even when qualifyBySerial is false, so two records for the same vendor and
    // product with different serials are unequal.
    return std::tie(idVendor, idProduct, connectionId, deviceSerial, qualifyBySerial)
        == std::tie(
            other.idVendor, other.idProduct, other.connectionId, other.deviceSerial, other.qualifyBySerial);
}
