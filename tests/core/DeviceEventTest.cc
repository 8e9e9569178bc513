/*
 * Checks how a DeviceEvent is read from one XML element and how its state and UUIDs tell who uses
 * the device. readDevice turns attribute text into a record; the table rows start from a default
 * record, change the fields they expect to differ, and compare the whole record and the logged
 * errors. A base64 block that fails to decode logs one error, keeps the groups decoded before the
 * fault and does not stop the fields after it. The tests at the end read into a record that
 * already holds values and try the bound bit against equal and different UUIDs.
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "CountingBytes.h"
#include "EventPrinters.h"
#include "Events.h"
#include "LogCapture.h"

namespace {

// Reads one "device" element of a client-state report with the given
// attributes, as the service front end does.
DeviceEvent readDevice(const std::string& attributes)
{
    const std::string xml = "<device " + attributes + "/>";
    tinyxml2::XMLDocument document;
    // The fallback below returns a default record, which some rows expect, so without this check
    // such a row could pass on XML that was never read.
    EXPECT_EQ(document.Parse(xml.c_str()), tinyxml2::XML_SUCCESS) << xml;
    const tinyxml2::XMLElement* element = document.FirstChildElement();
    return element ? DeviceEvent(*element) : DeviceEvent();
}

TEST(DeviceEventTest, readsEveryAttributeIntoItsOwnField)
{
    LogCapture log;
    // comPortName is on the element but has no line in the expected record, and the reader passes
    // over it without logging.
    const DeviceEvent read = readDevice(
        "vendor=\"Acme &amp; Co\" product=\"Dr\xC3\xBC"
        "cker \xC2\xAB"
        "2\xC2\xBB\" idVendor=\"1234\" idProduct=\"65535\" "
        "address=\"3000000000\" connectionId=\"7\" state=\"1\" serverSerial=\"SRV-1\" serverName=\"Lab\" "
        "serverInterfaceName=\"eth0\" deviceSerial=\"DS-9\" connectionUUID=\"AAECAwQFBgcICQoLDA0ODw==\" "
        "boundConnectionUUID=\"EBESExQVFhcYGRobHB0eHw==\" boundConnectionIp=\"wKgBAg==\" "
        "boundConnectionIp6=\"/oAAAAAAAAAAAAAAAAAAAQ==\" boundClientHostname=\"desk-1\" nickname=\"Scanner\" "
        "clientId=\"Ann (ann)\" numConfigurations=\"2\" numInterfacesInFirstConfiguration=\"3\" "
        "firstInterfaceClass=\"255\" firstInterfaceSubClass=\"4\" firstInterfaceProtocol=\"5\" "
        "hideClientInfo=\"true\" badSerial=\"true\" parentHubPort=\"6\" parentHubAddress=\"4000000000\" "
        "parentHubContainerID=\"ICEiIyQlJicoKSorLC0uLw==\" parentHubContainerIDPrefix=\"8\" "
        "containerID=\"MDEyMzQ1Njc4OTo7PD0+Pw==\" containerIDPrefix=\"9\" numPorts=\"10\" "
        "comPortName=\"/dev/cu.usbmodem1\"");

    DeviceEvent expected;
    expected.vendor = "Acme & Co";
    // The literals are split after the escapes because "c" and "2" are hex digits and would be
    // read as part of the escape before them.
    expected.product = wxString::FromUTF8("Dr\xC3\xBC"
                                          "cker \xC2\xAB"
                                          "2\xC2\xBB");
    expected.idVendor = 1234;
    expected.idProduct = 65535;
    // Above 2147483647, the most a signed 32-bit number holds, so the value needs the full
    // unsigned range.
    expected.address = 3000000000u;
    expected.connectionId = 7;
    expected.state = 1;
    expected.serverSerial = "SRV-1";
    expected.serverName = "Lab";
    expected.serverInterfaceName = "eth0";
    expected.deviceSerial = "DS-9";
    // The four 16-byte blocks with counting content start at 0x00, 0x10, 0x20 and 0x30 and share
    // no byte value, so a mix-up of these fields fails the comparison.
    expected.connectionUUID = counting<16>(0x00);
    expected.boundConnectionUUID = counting<16>(0x10);
    expected.boundConnectionIp = { 192, 168, 1, 2 };
    expected.boundConnectionIp6 = { 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 };
    expected.boundClientHostname = "desk-1";
    expected.nickname = "Scanner";
    expected.clientId = "Ann (ann)";
    expected.numConfigurations = 2;
    expected.numInterfacesInFirstConfiguration = 3;
    expected.firstInterfaceClass = 255;
    expected.firstInterfaceSubClass = 4;
    expected.firstInterfaceProtocol = 5;
    expected.hideClientInfo = true;
    expected.badSerial = true;
    expected.parentHubPort = 6;
    expected.parentHubAddress = 4000000000u;
    expected.parentHubContainerID = counting<16>(0x20);
    expected.parentHubContainerIDPrefix = 8;
    expected.containerID = counting<16>(0x30);
    expected.containerIDPrefix = 9;
    expected.numPorts = 10;
    EXPECT_EQ(read, expected);
    EXPECT_TRUE(log.records().empty());
}

// ---------------------------------------------------------------------------
// One attribute at a time: what it reads as, and what is logged.

struct ReadRow {
    std::string name;
    std::string attributes;
    // Applied to a default record to give the expected one.
    std::function<void(DeviceEvent&)> expect = nullptr;
    std::vector<std::string> errors = {};
};

// GoogleTest finds this through the namespace of the row's type and prints the name when a test
// fails; without it the row would come out as raw bytes.
void PrintTo(const ReadRow& row, std::ostream* os)
{
    *os << row.name;
}

class DeviceEventReadTest : public ::testing::TestWithParam<ReadRow> { };

TEST_P(DeviceEventReadTest, readsTheAttributeAndLogsOnlyDecodingFailures)
{
    const ReadRow& row = GetParam();
    LogCapture log;
    DeviceEvent expected;
    if (row.expect)
        row.expect(expected);

    EXPECT_EQ(readDevice(row.attributes), expected);
    EXPECT_EQ(log.messages(wxLOG_Error), row.errors);
    EXPECT_EQ(log.records().size(), row.errors.size()) << "nothing else is logged";
}

// Rows without an expect function say that the whole record stays at its default. The comma after
// boundConnectionUUID is part of that field's message and is compared literally; the other fields'
// messages have none. In "AQ==AgM=" the first group gives the byte 1 and its padding ends the
// data, so the characters after it are the fault.
INSTANTIATE_TEST_SUITE_P(Attributes, DeviceEventReadTest,
    ::testing::Values(ReadRow { .name = "NoAttributesGiveTheDefaultRecord", .attributes = "" },
        ReadRow { .name = "OtherAndWrongCaseAttributesAreIgnored",
            .attributes = "Vendor=\"x\" STATE=\"3\" comPortName=\"/dev/cu.1\"" },
        ReadRow { .name = "StateThreeIsAttachedAndBound",
            .attributes = "state=\"3\"",
            .expect =
                [](DeviceEvent& e) {
                    // 1 is the attached bit and 2 the bound bit, so 3 has both.
                    e.state = DeviceEvent::kStateAttached | DeviceEvent::kStateBound;
                } },
        ReadRow { .name = "StateZeroIsADepartedDevice",
            .attributes = "state=\"0\" address=\"5\"",
            .expect =
                [](DeviceEvent& e) {
                    e.address = 5;
                } },
        ReadRow { .name = "TextsBeyondAsciiArriveIntact",
            .attributes = "vendor=\"Dr\xC3\xBC"
                          "cker\" nickname=\"\xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x9A\x80\" "
                          "boundClientHostname=\"a&lt;b&gt;\"",
            .expect =
                [](DeviceEvent& e) {
                    e.vendor = wxString::FromUTF8("Dr\xC3\xBC"
                                                  "cker");
                    e.nickname = wxString::FromUTF8("\xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x9A\x80");
                    e.boundClientHostname = "a<b>";
                } },
        ReadRow { .name = "OnlyLowerCaseTrueIsTrue",
            .attributes = "hideClientInfo=\"true\" badSerial=\"TRUE\"",
            .expect =
                [](DeviceEvent& e) {
                    e.hideClientInfo = true;
                } },
        ReadRow { .name = "FlagsInCapitalsOrAsOneAreFalse",
            .attributes = "hideClientInfo=\"True\" badSerial=\"1\"" },
        ReadRow { .name = "AddressAtItsMaximum",
            .attributes = "address=\"4294967295\"",
            .expect =
                [](DeviceEvent& e) {
                    e.address = 4294967295u;
                } },
        ReadRow { .name = "AddressDigitsFollowedByLettersGiveTheDigits",
            .attributes = "address=\" 123abc\"",
            .expect =
                [](DeviceEvent& e) {
                    e.address = 123;
                } },
        ReadRow { .name = "AddressOfLettersIsZero", .attributes = "address=\"abc\"" },
        ReadRow { .name = "AddressBeyond32BitsKeepsItsLowBits",
            .attributes = "address=\"4294967297\"",
            .expect =
                [](DeviceEvent& e) {
                    // 4294967297 is 2^32 + 1, and the low 32 bits hold the 1; the value is not
                    // clamped to the maximum.
                    e.address = 1;
                } },
        ReadRow { .name = "AddressBeyond64BitsIsZero", .attributes = "address=\"18446744073709551616\"" },
        ReadRow { .name = "AddressMinusOneWrapsAsTheUnsignedConversionDoes",
            .attributes = "address=\"-1\"",
            .expect =
                [](DeviceEvent& e) {
                    // The minus sign is accepted: -1 wraps to all ones, which is 4294967295 in 32
                    // bits.
                    e.address = 4294967295u;
                } },
        ReadRow { .name = "IdVendorIsCutTo16Bits",
            .attributes = "idVendor=\"70000\"",
            .expect =
                [](DeviceEvent& e) {
                    // 70000 - 65536 = 4464.
                    e.idVendor = 4464;
                } },
        ReadRow { .name = "NumbersReadAsAtoiDoes",
            .attributes = "idProduct=\" +12x\" numPorts=\"-1\" connectionId=\"\" state=\"x3\"",
            .expect =
                [](DeviceEvent& e) {
                    // The blank and the plus sign are accepted and the x ends the number. The
                    // empty connectionId and "x3" do not start with a number and give 0, so they
                    // need no line here.
                    e.idProduct = 12;
                    // -1 cut to 8 bits is 255.
                    e.numPorts = 255;
                } },
        ReadRow { .name = "ParentHubAddressIsCutTo32Bits",
            .attributes = "parentHubAddress=\"4294967298\"",
            .expect =
                [](DeviceEvent& e) {
                    e.parentHubAddress = 2;
                } },
        ReadRow {
            .name = "PaddedZeroUuidDecodes", .attributes = "connectionUUID=\"AAAAAAAAAAAAAAAAAAAAAA==\"" },
        ReadRow { .name = "UnpaddedUuidFailsAndKeepsTheGroupsBeforeTheLast",
            .attributes = "connectionUUID=\"AAECAwQFBgcICQoLDA0ODw\"",
            .expect =
                [](DeviceEvent& e) {
                    // Bytes 0 to 14 come from five groups of four characters. The last group,
                    // "Dw", has no padding and fails before it writes 0x0F, hence the zero in the
                    // next line.
                    e.connectionUUID = counting<16>(0x00);
                    e.connectionUUID[15] = 0;
                },
            .errors = { "Failed to base64 decode connectionUUID (AAECAwQFBgcICQoLDA0ODw)" } },
        ReadRow { .name = "EmptyBase64LeavesTheFieldZero", .attributes = "boundConnectionUUID=\"\"" },
        ReadRow { .name = "ShortBlockFillsTheStartOfTheField",
            .attributes = "boundConnectionIp6=\"AQIDBA==\"",
            .expect =
                [](DeviceEvent& e) {
                    // Eight characters give four bytes. They fill the start, the other twelve
                    // bytes stay zero, and a block shorter than its field is no error.
                    const std::uint8_t start[] = { 1, 2, 3, 4 };
                    std::copy(std::begin(start), std::end(start), e.boundConnectionIp6.begin());
                } },
        ReadRow { .name = "BoundIpOfExactlyFourBytes",
            .attributes = "boundConnectionIp=\"AQIDBA==\"",
            .expect =
                [](DeviceEvent& e) {
                    // The first group writes three bytes and "BA==" one, which fills the field to
                    // its last byte; reaching the limit is no overflow.
                    e.boundConnectionIp = { 1, 2, 3, 4 };
                } },
        ReadRow { .name = "BoundIpOverflowKeepsTheGroupBeforeIt",
            .attributes = "boundConnectionIp=\"AQIDBAUG\" nickname=\"after\"",
            .expect =
                [](DeviceEvent& e) {
                    // One byte is left after 1, 2, 3, and the second group carries three (4, 5,
                    // 6). It is dropped whole, so the last byte is 0 and not 4.
                    e.boundConnectionIp = { 1, 2, 3, 0 };
                    e.nickname = "after";
                },
            .errors = { "Failed to base64 decode boundConnectionIp (AQIDBAUG)" } },
        ReadRow { .name = "BoundUuidFailureMessageCarriesItsComma",
            .attributes = "boundConnectionUUID=\"not base64!\"",
            .errors = { "Failed to base64 decode boundConnectionUUID, (not base64!)" } },
        ReadRow { .name = "BlankInsideBase64Fails",
            .attributes = "boundConnectionIp6=\"AAEC AwQF\"",
            .expect =
                [](DeviceEvent& e) {
                    // AAEC decodes to 0, 1, 2, so byte 0 keeps its zero. The blank is not skipped:
                    // decoding fails there and the characters after it are not used.
                    e.boundConnectionIp6[1] = 1;
                    e.boundConnectionIp6[2] = 2;
                },
            .errors = { "Failed to base64 decode boundConnectionIp6 (AAEC AwQF)" } },
        ReadRow { .name = "LineBreakInsideBase64Fails",
            .attributes = "containerID=\"AAEC&#10;AwQF\"",
            .expect =
                [](DeviceEvent& e) {
                    // The XML parser turns the character reference into a real line feed, which
                    // fails like the blank and stands in the logged message as it is.
                    e.containerID[1] = 1;
                    e.containerID[2] = 2;
                },
            .errors = { "Failed to base64 decode containerID (AAEC\nAwQF)" } },
        ReadRow { .name = "DataAfterPaddingFails",
            .attributes = "parentHubContainerID=\"AQ==AgM=\"",
            .expect = [](DeviceEvent& e) { e.parentHubContainerID[0] = 1; },
            .errors = { "Failed to base64 decode parentHubContainerID (AQ==AgM=)" } },
        ReadRow { .name = "NonAsciiInBase64FailsAndIsLoggedAsFound",
            .attributes = "containerID=\"AAEC\xC3\xA9"
                          "AAA\"",
            .expect =
                [](DeviceEvent& e) {
                    // The two bytes of the accented letter are outside the base64 alphabet. The
                    // message has to carry them undamaged, so the text must still be handled as
                    // UTF-8 when it is logged.
                    e.containerID[1] = 1;
                    e.containerID[2] = 2;
                },
            .errors = { "Failed to base64 decode containerID (AAEC\xC3\xA9"
                        "AAA)" } },
        ReadRow { .name = "EveryBadBlockIsLoggedInFieldOrder",
            .attributes = "containerID=\"*\" connectionUUID=\"*\" boundConnectionIp=\"*\" "
                          "boundConnectionIp6=\"*\" parentHubContainerID=\"*\"",
            .errors
            = { "Failed to base64 decode connectionUUID (*)", "Failed to base64 decode boundConnectionIp (*)",
                "Failed to base64 decode boundConnectionIp6 (*)",
                "Failed to base64 decode parentHubContainerID (*)",
                "Failed to base64 decode containerID (*)" } }),
    [](const auto& info) { return info.param.name; });

TEST(DeviceEventTest, aDecodingFailureIsOneErrorRecordFromTheReader)
{
    LogCapture log;
    (void)readDevice("connectionUUID=\"AA\"");

    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].level, wxLOG_Error);
    EXPECT_EQ(log.records()[0].function, "fromXML");
}

TEST(DeviceEventTest, readingIntoAFilledRecordStartsFromTheDefault)
{
    tinyxml2::XMLDocument document;
    // ASSERT, because the first element is dereferenced below and has to exist.
    ASSERT_EQ(document.Parse("<device nickname=\"new\"/>"), tinyxml2::XML_SUCCESS);
    // Fills a text, a number, a flag and a byte block, so that one of each kind has to be cleared
    // by the second read.
    DeviceEvent record = readDevice("vendor=\"old\" state=\"3\" hideClientInfo=\"true\" "
                                    "connectionUUID=\"AAECAwQFBgcICQoLDA0ODw==\"");

    record.fromXML(*document.FirstChildElement());

    DeviceEvent expected;
    expected.nickname = "new";
    EXPECT_EQ(record, expected);
}

struct UseRow {
    std::string name;
    std::uint8_t state;
    bool sameUuids;
    bool byThisClient;
    bool byAnotherClient;
};

TEST(DeviceEventTest, theBoundBitAndTheTwoUuidsTellWhoUsesTheDevice)
{
    // The first row has equal UUIDs without the bound bit, so equality alone does not mean use.
    // The row with state 2 shows that the attached bit is not needed for the answer. With the
    // bound bit set, equal UUIDs mean this client and different ones another client; no row
    // expects both answers to be true.
    const UseRow rows[] = {
        { .name = "attached, not bound",
            .state = 1,
            .sameUuids = true,
            .byThisClient = false,
            .byAnotherClient = false },
        { .name = "bound to us",
            .state = 3,
            .sameUuids = true,
            .byThisClient = true,
            .byAnotherClient = false },
        { .name = "bound elsewhere",
            .state = 3,
            .sameUuids = false,
            .byThisClient = false,
            .byAnotherClient = true },
        { .name = "bound bit alone",
            .state = 2,
            .sameUuids = true,
            .byThisClient = true,
            .byAnotherClient = false },
        { .name = "departed",
            .state = 0,
            .sameUuids = false,
            .byThisClient = false,
            .byAnotherClient = false },
    };
    for (const UseRow& row : rows) {
        // Adds the row's name to a failure, since the rows share one test and the loop goes on
        // after a failed EXPECT.
        SCOPED_TRACE(row.name);
        DeviceEvent record;
        record.state = row.state;
        record.connectionUUID = counting<16>(0x40);
        // Blocks that count from 0x40 and from 0x41 differ in all sixteen bytes.
        record.boundConnectionUUID = row.sameUuids ? counting<16>(0x40) : counting<16>(0x41);
        EXPECT_EQ(record.isInUseByThisClient(), row.byThisClient);
        EXPECT_EQ(record.isInUseByAnotherClient(), row.byAnotherClient);
    }
}

} // namespace
