/*
 * Writes a nickname change as one XML element, reads it back and compares two of them. The
 * attribute names are the only link between toXML and fromXML, so a new field needs a line in both
 * and in operator==.
 */
#include "SetDeviceNicknamePayload.h"

#include <tuple> // for std::tie

#include "PayloadXmlReader.h"
#include "PayloadXmlWriter.h"

wxString SetDeviceNicknamePayload::toXML(int busId) const
{
    return PayloadXmlWriter("SetDeviceNicknamePayload", busId)
        .unsignedNumber("address", address)
        .unsignedNumber("connectionId", connectionId)
        .unsignedNumber("idVendor", idVendor)
        .unsignedNumber("idProduct", idProduct)
        .text("deviceSerial", deviceSerial)
        .text("nickname", nickname)
        .finish();
}

bool SetDeviceNicknamePayload::fromXML(const wxString& xml)
{
    return PayloadXmlReader::readRecord(*this, xml, "SetDeviceNicknamePayload",
        [](PayloadXmlReader& reader, SetDeviceNicknamePayload& record) {
            // The lambda captures nothing and writes only to the record it is given, which lets a
            // failed read leave this object unchanged.
            record.address = reader.unsigned32("address");
            record.connectionId = reader.unsigned16("connectionId");
            record.idVendor = reader.unsigned16("idVendor");
            record.idProduct = reader.unsigned16("idProduct");
            record.deviceSerial = reader.text("deviceSerial");
            record.nickname = reader.text("nickname");
        });
}

bool SetDeviceNicknamePayload::operator==(const SetDeviceNicknamePayload& other) const
{
    // Texts compare exactly, so the nicknames "Desk" and "desk" differ.
    return std::tie(address, connectionId, idVendor, idProduct, deviceSerial, nickname)
        == std::tie(other.address, other.connectionId, other.idVendor, other.idProduct, other.deviceSerial,
            other.nickname);
}
