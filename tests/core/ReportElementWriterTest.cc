// The client-state report's elements as the service writes them: the
// readers of its front end take every field back, and the forms that
// scripts read are the ones they have always read.

#include <ctime> // for tzset
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml2.h>
#include <wx/base64.h>

#include "ConnectionEvent.h"
#include "CountingBytes.h"
#include "DeviceEvent.h"
#include "ReportElementWriter.h"
#include "ScopedEnvironmentVariable.h"

namespace {

// Gives the element as compact XML text for failure messages. With no file the printer collects in
// its own buffer, so the text is copied into the returned string before the printer goes.
std::string printed(const tinyxml2::XMLElement& element)
{
    tinyxml2::XMLPrinter printer(nullptr, true);
    element.Accept(&printer);
    return printer.CStr();
}

// Attributes form a singly linked list, so the last one is found by walking; an element without
// attributes gives an empty name.
std::string lastAttributeName(const tinyxml2::XMLElement& element)
{
    const tinyxml2::XMLAttribute* last = element.FirstAttribute();
    while (last && last->Next())
        last = last->Next();
    return last ? last->Name() : "";
}

// Fixes the local time zone, since connectedTime is written as local time: CET, one hour ahead of
// UTC (POSIX counts the sign westwards, hence -1), with summer time from the last Sunday of March
// to the last Sunday of October.
class ReportElementWriterTest : public ::testing::Test {
protected:
    ReportElementWriterTest()
    {
        zone_.emplace("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
        tzset();
    }
    ~ReportElementWriterTest() override
    {
        // The variable has to be back before tzset reads it. Left to the member's own destructor,
        // it would be restored after this body, and the C library would keep the test's zone.
        zone_.reset();
        tzset();
    }

    tinyxml2::XMLDocument document;

private:
    std::optional<ScopedEnvironmentVariable> zone_;
};

TEST_F(ReportElementWriterTest, aConnectionWithEveryFieldSetReadsBackEqual)
{
    ConnectionEvent connection;
    connection.serverName = "Lab & <\"Co\">";
    connection.interfaceName = "eth0";
    connection.hostname = "pi.lab";
    connection.host = "10.0.0.7";
    connection.serverSerial = "LAB-0002";
    connection.serverMajor = 4;
    connection.serverMinor = 10;
    connection.serverRevision = 255;
    connection.remoteAdmin = true;
    connection.port = 7575;
    connection.error = true;
    connection.secure = true;
    connection.connectionId = 65535;
    connection.state = 3;
    connection.connectedTime = 1709647629; // 14:07:09 UTC, an hour later in winter CET
    // The four byte blocks start at different values (0x40, 0x80, 0x60 and 1), so a reader that
    // takes one block for another breaks the equality.
    connection.uuid = counting<16>(0x40);
    connection.transportId = counting<16>(0x80);
    connection.skylaneAvailable = true;
    connection.skylaneEnabled = true;
    connection.skylaneId = counting<16>(0x60);
    connection.skylanePin = counting<4>(1);
    connection.skylaneAuthorized = 1;

    tinyxml2::XMLElement* element = connection.toXML(document);
    EXPECT_EQ(ConnectionEvent(*element), connection) << printed(*element);
    EXPECT_STREQ(element->Name(), "connection");
    EXPECT_STREQ(element->Attribute("connectedTime"), "2024-03-05T15:07:09");
    EXPECT_STREQ(element->FirstAttribute()->Name(), "connectionId");
    // The document's tree takes the element and frees it with the document.
    document.InsertEndChild(element);
}

TEST_F(ReportElementWriterTest, aConnectionWithoutTimeWritesTheLoneLetterAndAWideAuthorization)
{
    ConnectionEvent connection;
    connection.connectedTime = ConnectionEvent::kNoConnectedTime;
    // Written as 4294967295, the 32-bit pattern of -1, whose low eight bits are 255; the reader
    // has to narrow it to 255 again for the equality to hold.
    connection.skylaneAuthorized = 255;
    tinyxml2::XMLElement* element = connection.toXML(document);
    EXPECT_STREQ(element->Attribute("connectedTime"), "T");
    EXPECT_STREQ(element->Attribute("skylaneAuthorized"), "4294967295");
    EXPECT_EQ(ConnectionEvent(*element), connection);
    document.InsertEndChild(element);
}

TEST_F(ReportElementWriterTest, aDeviceWithEveryFieldSetReadsBackEqualInTheReportsOrder)
{
    DeviceEvent device;
    device.vendor = "Ac<me>";
    device.product = "Disk \xc3\xa9";
    device.idVendor = 0x0781;
    device.idProduct = 0xffff;
    device.address = 4294967295U;
    device.connectionId = 3;
    device.state = 3;
    device.serverSerial = "S";
    device.serverName = "N";
    device.serverInterfaceName = "I";
    device.deviceSerial = "SN";
    device.connectionUUID = counting<16>(1);
    device.boundConnectionUUID = counting<16>(2);
    device.boundConnectionIp = counting<4>(192);
    device.boundConnectionIp6 = counting<16>(3);
    device.boundClientHostname = "pc";
    device.nickname = "nick";
    device.clientId = "alice";
    device.numConfigurations = 1;
    device.numInterfacesInFirstConfiguration = 2;
    device.firstInterfaceClass = 3;
    device.firstInterfaceSubClass = 4;
    device.firstInterfaceProtocol = 5;
    device.hideClientInfo = true;
    device.badSerial = true;
    device.parentHubPort = 6;
    device.parentHubAddress = 7;
    device.parentHubContainerID = counting<16>(4);
    device.parentHubContainerIDPrefix = 8;
    device.containerID = counting<16>(5);
    device.containerIDPrefix = 9;
    device.numPorts = 10;

    tinyxml2::XMLElement* element = device.toXML(document);
    EXPECT_EQ(DeviceEvent(*element), device) << printed(*element);
    EXPECT_STREQ(element->Name(), "device");
    EXPECT_STREQ(element->FirstAttribute()->Name(), "vendor");
    EXPECT_EQ(lastAttributeName(*element), "numPorts");
    // counting<4>(192) gives the bytes 192, 193, 194 and 195: the first three make wMHC, and the
    // last one makes ww with two padding signs.
    EXPECT_STREQ(element->Attribute("boundConnectionIp"), "wMHCww==");
    document.InsertEndChild(element);
}


struct EncodingRow {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

// Every remainder of a block of three, the largest byte values, and a
// block as long as the report's widest.
const EncodingRow kEncodingRows[] = {
    { "Empty", {} },
    { "OneByte", { 0xFF } },
    { "TwoBytes", { 0xFB, 0xFF } },
    { "ThreeBytes", { 0x00, 0x10, 0x83 } },
    { "FourBytes", { 0x14, 0xFB, 0x9C, 0x03 } },
    { "SixteenBytes", { 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0xFF } },
};

TEST_F(ReportElementWriterTest, byteBlocksAreTheToolkitsStandardBase64AndNumbersPlainDecimals)
{
    for (const EncodingRow& row : kEncodingRows) {
        SCOPED_TRACE(row.name);
        tinyxml2::XMLElement* element = document.NewElement("e");
        // The smallest signed value is written as a subtraction because 9223372036854775808 does
        // not fit long long, so it cannot be negated as a literal.
        ReportElementWriter(*element)
            .bytes("b", row.bytes)
            .unsignedNumber("u", 18446744073709551615ULL)
            .signedNumber("s", -9223372036854775807LL - 1);
        // The toolkit's own encoder gives the expected text. The bytes 0xFB 0xFF give +/8=, which
        // shows the standard alphabet and its padding; a URL-safe one would have - and _ there.
        EXPECT_STREQ(element->Attribute("b"), wxBase64Encode(row.bytes.data(), row.bytes.size()).utf8_str().data());
        EXPECT_STREQ(element->Attribute("u"), "18446744073709551615");
        EXPECT_STREQ(element->Attribute("s"), "-9223372036854775808");
        // The element was never inserted, so it is deleted here and not left to pile up in the
        // document over the rows.
        document.DeleteNode(element);
    }
}

} // namespace
