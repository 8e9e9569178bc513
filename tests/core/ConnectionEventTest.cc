/*
 * Checks how a ConnectionEvent is read from the attributes of one XML element: texts, numbers cut
 * to the width of their field, flags, base64 blocks and a local date and time. readConnection
 * wraps the given attributes in an element and builds the record from it. Most comparisons take
 * the whole record, so a value that lands in the wrong field shows up too. The time zone has to be
 * set before the read, because the conversion uses the process's zone, and the log capture has to
 * exist by then to see the errors.
 */
#include <array>
#include <cstdint>
#include <ctime> // for tzset
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "CountingBytes.h"
#include "EventPrinters.h"
#include "Events.h"
#include "LogCapture.h"
#include "ScopedEnvironmentVariable.h"

namespace {

// A fixed offset three hours east of UTC with no daylight saving time, so a
// local time read as UTC shows up as a three-hour error.
const std::string kUtcPlus3 = "QVT-3";
// Central European time with its daylight saving rules.
const std::string kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

// Runs the test in a given time zone and puts the process's zone back after.
class TimeZone {
public:
    explicit TimeZone(const std::string& zone)
    {
        // tzset reads TZ, so the variable has to be set first.
        variable_.emplace("TZ", zone);
        tzset();
    }
    ~TimeZone()
    {
        // The old value has to be back before tzset reads it. A plain member would be restored
        // only after this body, and the process would keep the test's zone.
        variable_.reset();
        tzset();
    }

    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

private:
    std::optional<ScopedEnvironmentVariable> variable_;
};

// Reads one "connection" element of a client-state report with the given
// attributes, as the service front end does.
ConnectionEvent readConnection(const std::string& attributes)
{
    // The attributes are pasted in as they stand, so callers have to write them as valid XML with
    // special characters escaped.
    const std::string xml = "<connection " + attributes + "/>";
    tinyxml2::XMLDocument document;
    // EXPECT rather than ASSERT, since ASSERT returns without a value and does not compile in a
    // function that returns a record.
    EXPECT_EQ(document.Parse(xml.c_str()), tinyxml2::XML_SUCCESS) << xml;
    const tinyxml2::XMLElement* element = document.FirstChildElement();
    return element ? ConnectionEvent(*element) : ConnectionEvent();
}

TEST(ConnectionEventTest, readsEveryAttributeIntoItsOwnField)
{
    TimeZone zone(kUtcPlus3);
    LogCapture log;
    const ConnectionEvent read = readConnection(
        "connectionId=\"65535\" secure=\"true\" serverMajor=\"5\" serverMinor=\"9\" serverRevision=\"8\" "
        "remoteAdmin=\"true\" serverName=\"Lab \xE2\x80\x93 2\" interfaceName=\"en0\" hostname=\"lab.local\" "
        "serverSerial=\"SRV-1\" state=\"3\" connectedTime=\"2024-03-01T17:05:09\" host=\"10.0.0.7\" "
        "port=\"7574\" error=\"true\" uuid=\"AAECAwQFBgcICQoLDA0ODw==\" "
        "transportId=\"EBESExQVFhcYGRobHB0eHw==\" "
        "skylaneAvailable=\"true\" skylaneEnabled=\"true\" skylaneId=\"ICEiIyQlJicoKSorLC0uLw==\" "
        "skylanePin=\"CQgHBg==\" skylaneAuthorized=\"4\"");

    ConnectionEvent expected;
    expected.serverName = wxString::FromUTF8("Lab \xE2\x80\x93 2");
    expected.interfaceName = "en0";
    expected.hostname = "lab.local";
    expected.host = "10.0.0.7";
    expected.serverSerial = "SRV-1";
    expected.serverMajor = 5;
    expected.serverMinor = 9;
    expected.serverRevision = 8;
    expected.remoteAdmin = true;
    expected.port = 7574;
    expected.error = true;
    expected.secure = true;
    expected.connectionId = 65535;
    expected.state = ConnectionEvent::kStateConnected | ConnectionEvent::kStateHelloHandled;
    expected.connectedTime = 1709301909; // 14:05:09 UTC
    // The three 16-byte blocks start at 0x00, 0x10 and 0x20, so two blocks read into each other's
    // fields would fail the comparison.
    expected.uuid = counting<16>(0x00);
    expected.transportId = counting<16>(0x10);
    expected.skylaneAvailable = true;
    expected.skylaneEnabled = true;
    expected.skylaneId = counting<16>(0x20);
    expected.skylanePin = { 9, 8, 7, 6 };
    expected.skylaneAuthorized = 4;
    EXPECT_EQ(read, expected);
    EXPECT_TRUE(log.records().empty());
}

TEST(ConnectionEventTest, aDefaultRecordHasNoTimeButOneReadWithoutAttributesHasMinusOne)
{
    // The default record is all zeros; reading says "no valid time" outright.
    EXPECT_EQ(ConnectionEvent().connectedTime, 0);
    ConnectionEvent expected;
    expected.connectedTime = ConnectionEvent::kNoConnectedTime;
    EXPECT_EQ(readConnection(""), expected);
}

// ---------------------------------------------------------------------------
// One attribute at a time: what it reads as, and what is logged.

struct ConnectionReadRow {
    std::string name;
    std::string attributes;
    // Applied to a record read from an element without attributes.
    std::function<void(ConnectionEvent&)> expect = nullptr;
    // Exact texts, in the order in which they are logged; empty means the read logs nothing at
    // all.
    std::vector<std::string> errors = {};
};

void PrintTo(const ConnectionReadRow& row, std::ostream* os)
{
    *os << row.name;
}

class ConnectionEventReadTest : public ::testing::TestWithParam<ConnectionReadRow> { };

TEST_P(ConnectionEventReadTest, readsTheAttributeAndLogsOnlyDecodingFailures)
{
    const ConnectionReadRow& row = GetParam();
    LogCapture log;
    ConnectionEvent expected;
    // A record that was read starts at "no time", unlike a default one, and these rows give no
    // connectedTime.
    expected.connectedTime = ConnectionEvent::kNoConnectedTime;
    if (row.expect)
        row.expect(expected);

    EXPECT_EQ(readConnection(row.attributes), expected);
    EXPECT_EQ(log.messages(wxLOG_Error), row.errors);
    // Counts records of other levels too, so a stray warning fails the row.
    EXPECT_EQ(log.records().size(), row.errors.size()) << "nothing else is logged";
}

// The last row lists its attributes in the reverse of the order in which the errors are expected:
// the reader's order decides, not the element's.
INSTANTIATE_TEST_SUITE_P(Attributes, ConnectionEventReadTest,
    ::testing::Values(ConnectionReadRow { .name = "OtherAndWrongCaseAttributesAreIgnored",
                          .attributes = "ServerName=\"x\" PORT=\"1\" eventId=\"14\"" },
        ConnectionReadRow { .name = "ClosedState",
            .attributes = "state=\"8\"",
            .expect =
                [](ConnectionEvent& e) {
                    e.state = ConnectionEvent::kStateClosed;
                } },
        ConnectionReadRow { .name = "NegativePortStays",
            .attributes = "port=\"-5\"",
            .expect =
                [](ConnectionEvent& e) {
                    e.port = -5;
                } },
        ConnectionReadRow { .name = "PortAbove16BitsFitsItsField",
            .attributes = "port=\"70000\"",
            .expect =
                [](ConnectionEvent& e) {
                    // 70000 is more than 16 bits can hold (65535), so the field is wider than a
                    // port number needs.
                    e.port = 70000;
                } },
        ConnectionReadRow { .name = "PortIsCutTo32Bits",
            .attributes = "port=\"4294967295\"",
            .expect =
                [](ConnectionEvent& e) {
                    // 4294967295 is 2^32 - 1: its low 32 bits are all ones, which a signed field
                    // holds as -1.
                    e.port = -1;
                } },
        ConnectionReadRow { .name = "ConnectionIdIsCutTo16Bits",
            .attributes = "connectionId=\"65537\"",
            .expect =
                [](ConnectionEvent& e) {
                    // 65537 - 65536 = 1: only the low 16 bits stay.
                    e.connectionId = 1;
                } },
        ConnectionReadRow { .name = "VersionPartsAreCutTo8Bits",
            .attributes = "serverMajor=\"300\" serverMinor=\"7 \" serverRevision=\"beta\"",
            .expect =
                [](ConnectionEvent& e) {
                    // 300 - 256 = 44 is what 8 bits keep. The revision "beta" has no digits and
                    // reads as 0, the default, so it needs no line here.
                    e.serverMajor = 44;
                    e.serverMinor = 7;
                } },
        ConnectionReadRow { .name = "FlagsInCapitalsOrAsOneAreFalse",
            .attributes = "secure=\"TRUE\" error=\"1\" remoteAdmin=\"yes\" skylaneEnabled=\"true\"",
            .expect =
                [](ConnectionEvent& e) {
                    // The other three flags stay false, since "TRUE", "1" and "yes" are not the
                    // text "true".
                    e.skylaneEnabled = true;
                } },
        ConnectionReadRow { .name = "PinOverflowKeepsTheGroupBeforeIt",
            .attributes = "skylanePin=\"AQIDBAUG\" skylaneAuthorized=\"1\"",
            .expect =
                [](ConnectionEvent& e) {
                    // The text decodes to six bytes, 1 to 6. The first group of four characters
                    // gives 1, 2, 3; the second would need three bytes where the field has one
                    // left, so none of it is written.
                    e.skylanePin = { 1, 2, 3, 0 };
                    // The failed block does not keep the other attribute from being read.
                    e.skylaneAuthorized = 1;
                },
            .errors = { "Failed to base64 decode skylanePin (AQIDBAUG)" } },
        ConnectionReadRow { .name = "UnpaddedUuidFails",
            .attributes = "uuid=\"AAECAwQFBgcICQoLDA0ODw\"",
            .expect =
                [](ConnectionEvent& e) {
                    // 22 characters are five full groups, bytes 0 to 14, and a rest of two
                    // characters. The rest lacks its "==" and is refused, so the last byte stays
                    // 0.
                    e.uuid = counting<16>(0x00);
                    e.uuid[15] = 0;
                },
            .errors = { "Failed to base64 decode uuid (AAECAwQFBgcICQoLDA0ODw)" } },
        ConnectionReadRow { .name = "EveryBadBlockIsLoggedInFieldOrder",
            .attributes = "skylanePin=\"-\" skylaneId=\"-\" transportId=\"-\" uuid=\"-\"",
            .errors = { "Failed to base64 decode uuid (-)", "Failed to base64 decode transportId (-)",
                "Failed to base64 decode skylaneId (-)", "Failed to base64 decode skylanePin (-)" } }),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The connected time: local date and time, seconds since 1970 UTC.

struct TimeRow {
    std::string name;
    std::string attribute; // the whole attribute, or nothing
    // -1 for a missing, malformed or impossible time and also for one before 1970.
    std::int64_t expected;
    std::string zone = kUtcPlus3;
};

void PrintTo(const TimeRow& row, std::ostream* os)
{
    *os << row.name;
}

class ConnectedTimeTest : public ::testing::TestWithParam<TimeRow> { };

TEST_P(ConnectedTimeTest, readsLocalTimeAsSecondsSince1970)
{
    const TimeRow& row = GetParam();
    // Named, so that the zone stays in force until the comparison is done; an unnamed temporary
    // would put the old zone back at once.
    TimeZone zone(row.zone);
    EXPECT_EQ(readConnection(row.attribute).connectedTime, row.expected);
}

// Worked values: noon in July is 10:00 UTC in summer time, noon in January 11:00 UTC in winter
// time. Three hours east of UTC, 03:00 on 1 January 1970 is second 0, and 02:59:58 is two seconds
// earlier but gives -1 rather than -2, because times before 1970 count as no valid time. The
// "+01:00" after the seconds changes nothing. 29 February 2023 is refused instead of rolling over
// to 1 March.
INSTANTIATE_TEST_SUITE_P(Texts, ConnectedTimeTest,
    ::testing::Values(TimeRow { .name = "LocalTime",
                          .attribute = "connectedTime=\"2024-03-01T17:05:09\"",
                          .expected = 1709301909 },
        TimeRow { .name = "TextAfterTheSecondsIsIgnored",
            .attribute = "connectedTime=\"2024-03-01T17:05:09.250+01:00\"",
            .expected = 1709301909 },
        TimeRow { .name = "SummerTimeInAZoneWithDaylightSaving",
            .attribute = "connectedTime=\"2024-07-01T12:00:00\"",
            .expected = 1719828000,
            .zone = kCentralEurope },
        TimeRow { .name = "WinterTimeInAZoneWithDaylightSaving",
            .attribute = "connectedTime=\"2024-01-15T12:00:00\"",
            .expected = 1705316400,
            .zone = kCentralEurope },
        TimeRow {
            .name = "LeapDay", .attribute = "connectedTime=\"2024-02-29T00:00:00\"", .expected = 1709154000 },
        TimeRow {
            .name = "TheEpochItself", .attribute = "connectedTime=\"1970-01-01T03:00:00\"", .expected = 0 },
        TimeRow { .name = "OneSecondBefore1970",
            .attribute = "connectedTime=\"1970-01-01T02:59:58\"",
            .expected = -1 },
        TimeRow {
            .name = "LongBefore1970", .attribute = "connectedTime=\"1969-07-20T20:17:40\"", .expected = -1 },
        TimeRow {
            .name = "BlankInPlaceOfT", .attribute = "connectedTime=\"2024-03-01 17:05:09\"", .expected = -1 },
        TimeRow { .name = "NoSeconds", .attribute = "connectedTime=\"2024-03-01T17:05\"", .expected = -1 },
        TimeRow { .name = "NoSuchDay", .attribute = "connectedTime=\"2023-02-29T12:00:00\"", .expected = -1 },
        TimeRow {
            .name = "NoSuchMonth", .attribute = "connectedTime=\"2024-13-01T12:00:00\"", .expected = -1 },
        TimeRow { .name = "NotADate", .attribute = "connectedTime=\"yesterday\"", .expected = -1 },
        TimeRow { .name = "Empty", .attribute = "connectedTime=\"\"", .expected = -1 },
        TimeRow { .name = "Missing", .attribute = "", .expected = -1 }),
    [](const auto& info) { return info.param.name; });

} // namespace
