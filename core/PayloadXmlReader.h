#pragma once

#include <cstdint>

#include <tinyxml2.h>
#include <wx/string.h>

// Reads the attributes of one payload record's XML element.
//
// Lenient where the service has always been lenient: a missing attribute, or
// one that does not start with a number, reads as 0, false or empty, and
// digits followed by other characters give the digits' value. Strict where
// leniency would silently change meaning: a number outside its field's range
// (a connection id of 65537 would otherwise wrap to connection 1) or text
// that is not UTF-8 marks the read as failed, and the caller then keeps its
// record unchanged.
class PayloadXmlReader {
public:
    PayloadXmlReader() = default;

    PayloadXmlReader(const PayloadXmlReader&) = delete;
    PayloadXmlReader& operator=(const PayloadXmlReader&) = delete;

    // Parses the text and takes its first element. False when the text is
    // not well-formed, holds no element, or the element is not named
    // elementName.
    [[nodiscard]] bool load(const wxString& xml, const char* elementName);

    // Each reader returns the field's value, or 0/false/empty after marking
    // the read as failed.
    std::uint32_t unsigned32(const char* name);
    std::uint16_t unsigned16(const char* name);
    std::uint8_t unsigned8(const char* name);
    std::int32_t signed32(const char* name);
    // A signed field that is written with "%u", so a negative value arrives
    // as its unsigned 32-bit equivalent.
    std::int32_t signed32WrittenUnsigned(const char* name);
    float real(const char* name);
    bool flag(const char* name);
    wxString text(const char* name);

    // True when load succeeded and every attribute read so far fitted.
    [[nodiscard]] bool ok() const { return element_ != nullptr && ok_; }

    // The whole of a record's fromXML: reads a fresh record with
    // readFields(reader, record) and stores it in target only when every
    // field fitted, so a refused text leaves target as it was.
    template <class Record, class ReadFields>
    [[nodiscard]] static bool readRecord(
        Record& target, const wxString& xml, const char* elementName, ReadFields readFields)
    {
        PayloadXmlReader reader;
        if (!reader.load(xml, elementName))
            return false;
        Record record;
        readFields(reader, record);
        if (!reader.ok())
            return false;
        target = record;
        return true;
    }

private:
    // The attribute as an integer within [min, max]; 0 when it has no
    // leading number.
    std::int64_t integer(const char* name, std::int64_t min, std::int64_t max);
    void reject(const char* name, const char* why);

    tinyxml2::XMLDocument doc_;
    const tinyxml2::XMLElement* element_ = nullptr;
    const char* elementName_ = "";
    bool ok_ = true;
};
