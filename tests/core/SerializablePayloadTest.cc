/*
 * Checks the XML text form of the bus records in both directions. A table of rows compares written
 * lines byte for byte; typed tests then send one filled sample of each record type through toXML
 * and fromXML; the last part feeds hand-written XML to the readers. The reading tests share one
 * contract: fromXML either accepts the element and replaces the record's fields, with absent
 * attributes giving defaults, or returns false and leaves the record as it was. Many of them
 * therefore start from a record with known nonzero values.
 */
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "AddressConnIdStringPayload.h"
#include "ConnectionLatencyStatisticPayload.h"
#include "HostPortPayload.h"
#include "IgnoreDevicePayload.h"
#include "QualifiedAddressPayload.h"
#include "RenameServerPayload.h"
#include "ReversePayload.h"
#include "SendToGadgetPayload.h"
#include "SetDeviceNicknamePayload.h"
#include "StringPayload.h"
#include "ToggleAutoUsePayload.h"
#include "ToggleSkylanePayload.h"

namespace {

// Texts that XML must escape, and text beyond ASCII, in every text field.
const wxString kAwkward
    = wxString::FromUTF8("a&b<c>\"d'e\r\n\t \xC3\xBC \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x9A\x80");

std::string utf8(const wxString& text)
{
    return text.utf8_string();
}

// ---------------------------------------------------------------------------
// Written form, byte for byte.

struct WriteRow {
    std::string name;
    // A function and not a finished text, so that the record is written while the test runs and a
    // failure counts against its own row.
    std::function<wxString()> write;
    std::string expected;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// WriteRow; without it a failure would show the row's raw bytes.
void PrintTo(const WriteRow& row, std::ostream* os)
{
    *os << row.name;
}

class PayloadWriteTest : public ::testing::TestWithParam<WriteRow> { };

TEST_P(PayloadWriteTest, writesTheExactLine)
{
    EXPECT_EQ(utf8(GetParam().write()), GetParam().expected);
}

// Makes the write function for records that a constructor can fill completely. The record is
// captured by value, because the argument is gone by the time the test calls the function.
template <class Record> std::function<wxString()> writer(Record record, int busId)
{
    return [record, busId] {
        return record.toXML(busId);
    };
}

// The last argument names each test after its row, so the names have to be unique and made of
// letters, digits and underscores. The lowest event id is written as -2147483647 - 1, because the
// literal 2147483648 does not fit int. Rows whose records are filled field by field use a lambda
// of their own in place of writer.
INSTANTIATE_TEST_SUITE_P(Records, PayloadWriteTest,
    ::testing::Values(
        WriteRow { .name = "QualifiedAddress",
            .write = writer(QualifiedAddressPayload(3, 1), 57),
            .expected = "<QualifiedAddressPayload eventId=\"57\" address=\"3\" connectionId=\"1\"/>\n" },
        WriteRow { .name = "QualifiedAddressAtTheLimits",
            .write = writer(QualifiedAddressPayload(4294967295u, 65535), -2147483647 - 1),
            .expected = "<QualifiedAddressPayload eventId=\"-2147483648\" address=\"4294967295\" "
                        "connectionId=\"65535\"/>\n" },
        WriteRow { .name = "AddressConnIdStringEscapes",
            .write = writer(AddressConnIdStringPayload(7, 2, "a&b<c>\"d'e"), 80),
            .expected = "<AddressConnIdStringPayload eventId=\"80\" address=\"7\" connectionId=\"2\" "
                        "string=\"a&amp;b&lt;c&gt;&quot;d&apos;e\"/>\n" },
        WriteRow { .name = "LineBreaksWrittenAsReferences",
            .write = writer(StringPayload("a\r\n<b>\r"), 62),
            .expected = "<StringPayload eventId=\"62\" string=\"a&#13;&#10;&lt;b&gt;&#13;\"/>\n" },
        WriteRow { .name = "SetDeviceNicknameUtf8",
            .write =
                [] {
                    SetDeviceNicknamePayload record;
                    record.address = 1;
                    record.connectionId = 2;
                    // Hexadecimal here, decimal in the text: 0x1234 is 4660 and 0xABCD is 43981.
                    record.idVendor = 0x1234;
                    record.idProduct = 0xABCD;
                    record.deviceSerial = "SN-1";
                    record.nickname = wxString::FromUTF8("Drucker \xC3\xBC");
                    return record.toXML(25);
                },
            .expected = "<SetDeviceNicknamePayload eventId=\"25\" address=\"1\" connectionId=\"2\" "
                        "idVendor=\"4660\" idProduct=\"43981\" deviceSerial=\"SN-1\" "
                        "nickname=\"Drucker \xC3\xBC\"/>\n" },
        WriteRow { .name = "SendToGadget",
            .write =
                [] {
                    SendToGadgetPayload record;
                    record.address = 9;
                    record.myConnectionId = 1;
                    record.targetConnectionId = 7;
                    return record.toXML(154);
                },
            .expected = "<SendToGadgetPayload eventId=\"154\" address=\"9\" myConnectionId=\"1\" "
                        "targetConnectionId=\"7\"/>\n" },
        WriteRow { .name = "ToggleAutoUse",
            .write =
                [] {
                    ToggleAutoUsePayload record;
                    record.serverSerial = "S1";
                    record.serverName = "Srv";
                    record.serverInterfaceName = "eth0";
                    record.idProduct = 2;
                    record.idVendor = 3;
                    record.address = 4;
                    record.connectionId = 5;
                    // The largest value this field takes; it has to come out as the digits 255 and
                    // not as one character.
                    record.state = 255;
                    return record.toXML(49);
                },
            .expected = "<ToggleAutoUsePayload eventId=\"49\" serverSerial=\"S1\" serverName=\"Srv\" "
                        "serverInterfaceName=\"eth0\" idProduct=\"2\" idVendor=\"3\" address=\"4\" "
                        "connectionId=\"5\" state=\"255\"/>\n" },
        WriteRow { .name = "IgnoreDevice",
            .write =
                [] {
                    IgnoreDevicePayload record;
                    record.idVendor = 1;
                    record.idProduct = 2;
                    record.connectionId = 3;
                    record.deviceSerial = "X";
                    record.qualifyBySerial = true;
                    return record.toXML(-1);
                },
            .expected = "<IgnoreDevicePayload eventId=\"-1\" idVendor=\"1\" idProduct=\"2\" "
                        "connectionId=\"3\" deviceSerial=\"X\" qualifyBySerial=\"true\"/>\n" },
        WriteRow { .name = "EmptyString",
            .write = writer(StringPayload(""), 300),
            .expected = "<StringPayload eventId=\"300\" string=\"\"/>\n" },
        WriteRow { .name = "HostPortNegativePort",
            .write = writer(HostPortPayload("srv.example", -5), 21),
            .expected = "<HostPortPayload eventId=\"21\" host=\"srv.example\" port=\"-5\"/>\n" },
        WriteRow { .name = "ToggleSkylaneWritesSerialBeforeOn",
            .write =
                [] {
                    ToggleSkylanePayload record;
                    record.on = true;
                    record.serverSerial = "S";
                    return record.toXML(94);
                },
            .expected = "<ToggleSkylanePayload eventId=\"94\" serverSerial=\"S\" on=\"true\"/>\n" },
        WriteRow { .name = "RenameServer",
            .write =
                [] {
                    RenameServerPayload record;
                    record.serverSerial = "S";
                    record.serverName = "New name";
                    return record.toXML(18);
                },
            .expected
            = "<RenameServerPayload eventId=\"18\" serverSerial=\"S\" serverName=\"New name\"/>\n" },
        WriteRow { .name = "ReverseNegativePortAsUnsigned",
            .write =
                [] {
                    ReversePayload record;
                    record.serverSerial = "S";
                    record.clientHost = "10.0.0.1";
                    // Written as an unsigned 32-bit number: 4294967296 - 1 = 4294967295.
                    // HostPortPayload, in contrast, writes its port of -5 with the sign.
                    record.clientPort = -1;
                    return record.toXML(74);
                },
            .expected = "<ReversePayload eventId=\"74\" serverSerial=\"S\" clientHost=\"10.0.0.1\" "
                        "clientPort=\"4294967295\"/>\n" },
        WriteRow { .name = "LatencyHasNoEventId",
            .write =
                [] {
                    ConnectionLatencyStatisticPayload record;
                    record.connectionId = 7;
                    // Comes out with six decimals, as 12.500000. The id 92 passed below is
                    // accepted as for the other records but does not appear in the text.
                    record.latency = 12.5F;
                    record.connectionName = "srv";
                    return record.toXML(92);
                },
            .expected = "<ConnectionLatencyStatisticPayload connectionId=\"7\" latency=\"12.500000\" "
                        "connectionName=\"srv\"/>\n" }),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Round trip of every record, with awkward text in every text field.

template <class Record> Record sample();

// The general template has no body, so a type listed in AllRecords without a specialization here
// fails to link. This sample takes the largest values of both fields: 32 bits for address, 16 for
// connectionId.
template <> QualifiedAddressPayload sample()
{
    return QualifiedAddressPayload(4294967295u, 65535);
}

template <> AddressConnIdStringPayload sample()
{
    return AddressConnIdStringPayload(123456, 65535, kAwkward);
}

template <> SetDeviceNicknamePayload sample()
{
    SetDeviceNicknamePayload record;
    record.address = 4294967295u;
    record.connectionId = 1;
    record.idVendor = 65535;
    record.idProduct = 2;
    record.deviceSerial = kAwkward;
    // The added sign makes nickname differ from deviceSerial, so a mix-up of the two texts shows
    // in the round trip.
    record.nickname = kAwkward + "!";
    return record;
}

template <> SendToGadgetPayload sample()
{
    SendToGadgetPayload record;
    record.address = 77;
    record.myConnectionId = 65535;
    record.targetConnectionId = 12;
    return record;
}

template <> ToggleAutoUsePayload sample()
{
    ToggleAutoUsePayload record;
    record.serverSerial = kAwkward;
    record.serverName = "name";
    record.serverInterfaceName = wxString::FromUTF8("\xC3\xA9th0");
    record.idProduct = 65535;
    record.idVendor = 1;
    record.address = 4294967295u;
    record.connectionId = 3;
    record.state = 255;
    return record;
}

template <> IgnoreDevicePayload sample()
{
    IgnoreDevicePayload record;
    record.idVendor = 65535;
    // Three neighbouring values, all different, so that two of these fields exchanged on reading
    // break the equality.
    record.idProduct = 65534;
    record.connectionId = 65533;
    record.deviceSerial = kAwkward;
    record.qualifyBySerial = true;
    return record;
}

template <> StringPayload sample()
{
    return StringPayload(kAwkward);
}

template <> HostPortPayload sample()
{
    return HostPortPayload(kAwkward, -2147483647 - 1);
}

template <> ToggleSkylanePayload sample()
{
    ToggleSkylanePayload record;
    record.on = true;
    record.serverSerial = kAwkward;
    return record;
}

template <> RenameServerPayload sample()
{
    RenameServerPayload record;
    record.serverSerial = "serial";
    record.serverName = kAwkward;
    return record;
}

template <> ReversePayload sample()
{
    ReversePayload record;
    record.serverSerial = kAwkward;
    record.clientHost = "::1";
    // Passes through the unsigned form: -7 is written as 4294967289 (4294967296 - 7) and has to
    // come back as -7.
    record.clientPort = -7;
    return record;
}

template <> ConnectionLatencyStatisticPayload sample()
{
    ConnectionLatencyStatisticPayload record;
    record.connectionId = 65535;
    // 0.25 is exact both in binary and in the six decimals written, so exact equality can hold; a
    // value such as 0.0000001 would be written as zero.
    record.latency = 0.25F;
    record.connectionName = kAwkward;
    return record;
}

template <class Record> class PayloadRoundTripTest : public ::testing::Test {
};

using AllRecords
    = ::testing::Types<QualifiedAddressPayload, AddressConnIdStringPayload, SetDeviceNicknamePayload,
        SendToGadgetPayload, ToggleAutoUsePayload, IgnoreDevicePayload, StringPayload, HostPortPayload,
        ToggleSkylanePayload, RenameServerPayload, ReversePayload, ConnectionLatencyStatisticPayload>;
// Runs the four typed tests below for each of the twelve types, so a new record joins all of them
// by an entry in AllRecords, a sample and a comparison operator.
TYPED_TEST_SUITE(PayloadRoundTripTest, AllRecords);

TYPED_TEST(PayloadRoundTripTest, readsBackWhatItWrote)
{
    const TypeParam written = sample<TypeParam>();
    const wxString xml = written.toXML(57);
    // Built with defaults, so a field that toXML or fromXML leaves out shows up as a difference,
    // provided the sample's value for it is not the default.
    TypeParam read;
    ASSERT_TRUE(read.fromXML(xml)) << utf8(xml);
    EXPECT_TRUE(read == written) << utf8(xml) << "\nread back as\n" << utf8(read.toXML(57));
}

TYPED_TEST(PayloadRoundTripTest, writesOneLineWithoutDeclaration)
{
    const std::string xml = utf8(sample<TypeParam>().toXML(1));
    ASSERT_FALSE(xml.empty());
    EXPECT_EQ(xml.front(), '<');
    EXPECT_EQ(xml.find("<?xml"), std::string::npos);
    // The first line feed found has to be the last character. This holds although the awkward text
    // contains a carriage return and a line feed, because those are written as character
    // references.
    EXPECT_EQ(xml.find('\n'), xml.size() - 1) << "exactly one line feed, at the end";
    EXPECT_EQ(xml.substr(xml.size() - 3), "/>\n");
}

TYPED_TEST(PayloadRoundTripTest, readingAnEmptyElementGivesTheDefaultRecord)
{
    // Starts from the filled sample, so a reader that left absent attributes at their old values
    // would fail the last comparison.
    TypeParam record = sample<TypeParam>();
    // Cuts the element name out of the written text. For StringPayload the opening bracket is at
    // index 0 and the first blank at 14, so substr(1, 13) gives the name. A blank follows the name
    // in the latency record as well, whose first attribute is connectionId.
    const std::string name = utf8(record.toXML(0)).substr(1, utf8(record.toXML(0)).find(' ') - 1);
    ASSERT_TRUE(record.fromXML(wxString::FromUTF8("<" + name + "/>")));
    EXPECT_TRUE(record == TypeParam());
}

TYPED_TEST(PayloadRoundTripTest, refusesTextThatIsNotOneOfItsElementsAndStaysUnchanged)
{
    const TypeParam original = sample<TypeParam>();
    const char* const refused[] = {
        "",
        "   ",
        "plain text",
        "<!-- only a comment -->",
        "<Unclosed",
        "<NotAPayload eventId=\"57\"/>",
        "<QualifiedAddressPayloadX/>",
    };
    // The last two rows are well-formed XML with a wrong name. QualifiedAddressPayloadX begins
    // with a real element name, so a reader of that record comparing just the prefix would accept
    // it.
    for (const char* xml : refused) {
        SCOPED_TRACE(xml);
        TypeParam record = original;
        EXPECT_FALSE(record.fromXML(wxString::FromUTF8(xml)));
        EXPECT_TRUE(record == original);
    }
}

// ---------------------------------------------------------------------------
// Reading: what is accepted leniently, what is refused.

struct QualifiedAddressReadRow {
    std::string name;
    std::string xml;
    // Rows name just what differs from these defaults: accepted, with both numbers zero, which is
    // also what an absent attribute has to give.
    bool accepted = true;
    std::uint32_t address = 0; // expected when accepted
    std::uint16_t connectionId = 0; // expected when accepted
};

void PrintTo(const QualifiedAddressReadRow& row, std::ostream* os)
{
    *os << row.name << ": " << row.xml;
}

class QualifiedAddressReadTest : public ::testing::TestWithParam<QualifiedAddressReadRow> { };

TEST_P(QualifiedAddressReadTest, readsOrRefusesAsAWhole)
{
    const QualifiedAddressReadRow& row = GetParam();
    // 11 and 22 occur in no row's expected values, so an old value kept for an absent attribute,
    // or a refused read that changed something, shows up.
    QualifiedAddressPayload record(11, 22);
    const bool accepted = record.fromXML(wxString::FromUTF8(row.xml));
    ASSERT_EQ(accepted, row.accepted);
    if (accepted)
        EXPECT_EQ(record, QualifiedAddressPayload(row.address, row.connectionId));
    else
        EXPECT_EQ(record, QualifiedAddressPayload(11, 22)) << "a refused read changed the record";
}

// Numbers are read up to the first character that does not belong: blanks, a tab included, and a
// plus sign may lead, 12abc gives 12, 3.9 gives 3, and text without a number gives 0. The range is
// checked on the whole number and not after narrowing: 65537 cut to sixteen bits would be 1 and
// 4294967296 cut to thirty-two bits would be 0, yet both are refused, as is -1 in either field.
// Malformed XML and a wrong element name are refused even when the attributes would fit.
INSTANTIATE_TEST_SUITE_P(Cases, QualifiedAddressReadTest,
    ::testing::Values(QualifiedAddressReadRow { .name = "Plain",
                          .xml = R"(<QualifiedAddressPayload eventId="57" address="3" connectionId="1"/>)",
                          .address = 3,
                          .connectionId = 1 },
        QualifiedAddressReadRow { .name = "EventIdIsNeverRead",
            .xml = R"(<QualifiedAddressPayload eventId="banana" address="3" connectionId="1"/>)",
            .address = 3,
            .connectionId = 1 },
        QualifiedAddressReadRow { .name = "MissingAddressIsZero",
            .xml = R"(<QualifiedAddressPayload eventId="57" connectionId="4"/>)",
            .connectionId = 4 },
        QualifiedAddressReadRow { .name = "MisspeltAndExtraAttributesIgnored",
            .xml = R"(<QualifiedAddressPayload Address="3" connectionId="4" colour="red"/>)",
            .connectionId = 4 },
        QualifiedAddressReadRow { .name = "BlanksAndPlusSign",
            .xml = R"(<QualifiedAddressPayload address="  +17" connectionId="&#9;8"/>)",
            .address = 17,
            .connectionId = 8 },
        QualifiedAddressReadRow { .name = "DigitsThenOtherCharacters",
            .xml = R"(<QualifiedAddressPayload address="12abc" connectionId="3.9"/>)",
            .address = 12,
            .connectionId = 3 },
        QualifiedAddressReadRow { .name = "NoLeadingNumberIsZero",
            .xml = R"(<QualifiedAddressPayload address="abc" connectionId=""/>)" },
        QualifiedAddressReadRow {
            .name = "MinusZero", .xml = R"(<QualifiedAddressPayload address="-0" connectionId="-0"/>)" },
        QualifiedAddressReadRow { .name = "Limits",
            .xml = R"(<QualifiedAddressPayload address="4294967295" connectionId="65535"/>)",
            .address = 4294967295u,
            .connectionId = 65535 },
        QualifiedAddressReadRow { .name = "FirstOfSeveralElements",
            .xml = R"(<QualifiedAddressPayload address="1"/><QualifiedAddressPayload address="2"/>)",
            .address = 1 },
        QualifiedAddressReadRow { .name = "DeclarationAndComment",
            .xml = "<?xml version=\"1.0\"?><!-- c --><QualifiedAddressPayload address=\"5\"/>",
            .address = 5 },
        QualifiedAddressReadRow { .name = "ConnectionIdAboveSixteenBits",
            .xml = R"(<QualifiedAddressPayload address="3" connectionId="65537"/>)",
            .accepted = false },
        QualifiedAddressReadRow { .name = "NegativeConnectionId",
            .xml = R"(<QualifiedAddressPayload address="3" connectionId="-1"/>)",
            .accepted = false },
        QualifiedAddressReadRow { .name = "AddressAboveThirtyTwoBits",
            .xml = R"(<QualifiedAddressPayload address="4294967296" connectionId="1"/>)",
            .accepted = false },
        QualifiedAddressReadRow { .name = "NegativeAddress",
            .xml = R"(<QualifiedAddressPayload address="-1" connectionId="1"/>)",
            .accepted = false },
        QualifiedAddressReadRow { .name = "AddressBeyondSixtyFourBits",
            .xml = R"(<QualifiedAddressPayload address="99999999999999999999999" connectionId="1"/>)",
            .accepted = false },
        QualifiedAddressReadRow { .name = "OtherClassWithOverlappingAttributes",
            .xml = R"(<AddressConnIdStringPayload eventId="2" address="3" connectionId="1" string="x"/>)",
            .accepted = false },
        QualifiedAddressReadRow { .name = "ElementNameIsCaseSensitive",
            .xml = R"(<qualifiedaddresspayload address="3" connectionId="1"/>)",
            .accepted = false },
        QualifiedAddressReadRow { .name = "MismatchedClosingTag",
            .xml = R"(<QualifiedAddressPayload address="3"></StringPayload>)",
            .accepted = false },
        QualifiedAddressReadRow { .name = "UnquotedAttribute",
            .xml = R"(<QualifiedAddressPayload address=3/>)",
            .accepted = false },
        QualifiedAddressReadRow { .name = "UnknownEntityStaysLiteralText",
            .xml = R"(<QualifiedAddressPayload address="&bogus;" connectionId="2"/>)",
            .connectionId = 2 }),
    [](const auto& info) { return info.param.name; });

TEST(PayloadReadTest, flagsAreTrueOnlyForLowerCaseTrue)
{
    // Unlike numbers, flags are compared as exact text: a leading blank or another case is not an
    // error but reads as false, so fromXML still returns true.
    for (const char* value : { "TRUE", "True", "1", "yes", " true", "" }) {
        SCOPED_TRACE(value);
        IgnoreDevicePayload ignore;
        ASSERT_TRUE(ignore.fromXML(wxString::Format("<IgnoreDevicePayload qualifyBySerial=\"%s\"/>", value)));
        EXPECT_FALSE(ignore.qualifyBySerial);
        ToggleSkylanePayload skylane;
        ASSERT_TRUE(skylane.fromXML(wxString::Format("<ToggleSkylanePayload on=\"%s\"/>", value)));
        EXPECT_FALSE(skylane.on);
    }
    ToggleSkylanePayload skylane;
    ASSERT_TRUE(skylane.fromXML(R"(<ToggleSkylanePayload serverSerial="S" on="true"/>)"));
    EXPECT_TRUE(skylane.on);
}

TEST(PayloadReadTest, signedFieldsTakeTheirWholeRange)
{
    HostPortPayload hostPort;
    ASSERT_TRUE(hostPort.fromXML(R"(<HostPortPayload host="h" port="-2147483648"/>)"));
    EXPECT_EQ(hostPort.port, -2147483647 - 1);
    // 2147483648 is one above the largest int. host stands ahead of port in the element, yet the
    // record keeps h, so a reader must not store a field in the record before all have been
    // checked.
    EXPECT_FALSE(hostPort.fromXML(R"(<HostPortPayload host="other" port="2147483648"/>)"));
    EXPECT_EQ(hostPort.host, "h");

    // clientPort is written with "%u": both spellings of -1 read back as -1.
    ReversePayload reverse;
    ASSERT_TRUE(reverse.fromXML(R"(<ReversePayload clientPort="4294967295"/>)"));
    EXPECT_EQ(reverse.clientPort, -1);
    ASSERT_TRUE(reverse.fromXML(R"(<ReversePayload clientPort="-1"/>)"));
    EXPECT_EQ(reverse.clientPort, -1);
    // One above the largest unsigned 32-bit value; it is refused and not wrapped to 0.
    EXPECT_FALSE(reverse.fromXML(R"(<ReversePayload clientPort="4294967296"/>)"));

    ToggleAutoUsePayload toggle;
    EXPECT_FALSE(toggle.fromXML(R"(<ToggleAutoUsePayload state="256"/>)"));
    ASSERT_TRUE(toggle.fromXML(R"(<ToggleAutoUsePayload state="255"/>)"));
    EXPECT_EQ(toggle.state, 255);
}

TEST(PayloadReadTest, latencyReadsAsAFloatAndRefusesWhatNoFloatHolds)
{
    ConnectionLatencyStatisticPayload record;
    ASSERT_TRUE(record.fromXML(R"(<ConnectionLatencyStatisticPayload latency=" 12.500000ms"/>)"));
    EXPECT_FLOAT_EQ(record.latency, 12.5F);
    ASSERT_TRUE(record.fromXML(R"(<ConnectionLatencyStatisticPayload latency="fast"/>)"));
    EXPECT_EQ(record.latency, 0.0F);
    // A nonzero value, so the last check can tell an unchanged record from one set to 0 by a
    // refused read.
    record.latency = 3.0F;
    // 1e300 fits a double but is far above the largest float, about 3.4e38. The text nan parses as
    // a floating-point value in the C library, so refusing it takes a check of its own.
    EXPECT_FALSE(record.fromXML(R"(<ConnectionLatencyStatisticPayload latency="1e300"/>)"));
    EXPECT_FALSE(record.fromXML(R"(<ConnectionLatencyStatisticPayload latency="nan"/>)"));
    EXPECT_EQ(record.latency, 3.0F);
}

TEST(PayloadReadTest, textsAreDecodedFromEntitiesAndRefusedWhenNotUtf8)
{
    StringPayload record;
    // Both spellings of a character reference are decoded: hexadecimal 4E2D gives the bytes E4 B8
    // AD, and decimal 25991, which is hexadecimal 6587, gives E6 96 87.
    ASSERT_TRUE(record.fromXML(R"(<StringPayload string="&lt;&amp;&gt; &#x4E2D;&#25991;"/>)"));
    EXPECT_EQ(utf8(record.string), "<&> \xE4\xB8\xAD\xE6\x96\x87");

    // A character reference beyond Unicode decodes to bytes that are not
    // UTF-8.
    record.string = "kept";
    EXPECT_FALSE(record.fromXML(R"(<StringPayload string="&#x1FFFFF;"/>)"));
    // Decodable, but beyond Unicode or a surrogate: no encoder writes them.
    EXPECT_FALSE(record.fromXML(R"(<StringPayload string="a&#x11FFFF;"/>)"));
    // D800 is the first of the surrogates, which UTF-16 uses in pairs and which are no characters
    // of their own.
    EXPECT_FALSE(record.fromXML(R"(<StringPayload string="a&#xD800;"/>)"));
    // Holds after three refusals in a row, so none of them stored a partly decoded text; the valid
    // letter a ahead of the reference is not kept either.
    EXPECT_EQ(record.string, "kept");
}

} // namespace
