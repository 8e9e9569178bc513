/*
 * Tables of address texts for the two parsers of user input: isSkylaneAddress, which tells an
 * identifier with a pin from a host, and splitHostPort, which cuts a text into host and port. The
 * first table runs in one loop inside a single test; the second makes one parameterized test per
 * row. Texts are held as UTF-8 and converted just before the call, so the parsers see characters
 * and not bytes.
 */
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "HostPort.h"

namespace {

constexpr std::int32_t kDefaultPort = 7575;

struct SkylaneRow {
    std::string name;
    std::string text; // UTF-8
    bool expected;
};

TEST(IsSkylaneAddressTest, tellsIdentifierAndPinFromHostAndPort)
{
    // Lengths 21 and 29 pass while 20 and 30 fail, which marks the accepted range. The rows with
    // two dashes, no dash, a dot or a colon are 25 characters long and the host name with port is
    // 26, so they fail for their form and not for their length.
    const SkylaneRow rows[] = {
        { .name = "20 characters", .text = "abcdefghijklmno-pqrs", .expected = false },
        { .name = "21 characters", .text = "abcdefghijklmnop-qrst", .expected = true },
        { .name = "29 characters", .text = "3vQB7B6MrGQZaxCuFg4oh-a1b2c3d", .expected = true },
        { .name = "30 characters", .text = "3vQB7B6MrGQZaxCuFg4oh-a1b2c3de", .expected = false },
        { .name = "two dashes", .text = "abcdefghij-klmnopqrs-tuvw", .expected = false },
        { .name = "no dash", .text = "abcdefghijklmnopqrstuvwxy", .expected = false },
        { .name = "a dot", .text = "abcdefghijkl.mnopqr-stuvw", .expected = false },
        { .name = "a colon", .text = "abcdefghijkl:mnopqr-stuvw", .expected = false },
        { .name = "host name with port", .text = "my-usb-server.example:7575", .expected = false },
        { .name = "blanks count and are kept", .text = "  abcdefghijklmnop-qrst", .expected = true },
        // Characters, not UTF-8 bytes: 21 of them, 42 bytes.
        { .name = "length in characters",
            .text = "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4-"
                    "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4",
            .expected = true },
    };
    for (const SkylaneRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(isSkylaneAddress(wxString::FromUTF8(row.text)), row.expected);
    }
}

struct SplitRow {
    // GoogleTest builds the test's name from this, so it must be unique and hold only letters,
    // digits and underscores.
    std::string name;
    std::string text; // UTF-8
    std::string host;
    std::int32_t port;
};

// Has to stand in the namespace of SplitRow for GoogleTest to find it; otherwise a failure would
// show the row as raw bytes.
void PrintTo(const SplitRow& row, std::ostream* os)
{
    *os << row.name;
}

class SplitHostPortTest : public ::testing::TestWithParam<SplitRow> { };

// The rows fix these rules: blanks around the whole text go, but one before the colon stays in the
// host. Several colons without brackets make the whole text the host, and brackets are kept. The
// default port stands in only when no port part follows the host; "host:" has an empty one and
// gives 0. The port is read as the C library reads numbers: a leading blank and sign are accepted,
// and reading ends at the first character that is no digit.
TEST_P(SplitHostPortTest, splitsIntoHostAndPort)
{
    const SplitRow& row = GetParam();
    // No row expects these start values, so an output left unset fails the test.
    wxString host = "untouched";
    std::int32_t port = -12345;
    splitHostPort(wxString::FromUTF8(row.text), host, port, kDefaultPort);
    EXPECT_EQ(host.utf8_string(), row.host);
    EXPECT_EQ(port, row.port);
}

// A port outside 32 bits becomes the nearest limit. 4294974871 is 4294967296 + 7575, so keeping
// just the low 32 bits would give 7575, which looks like a valid port; the row demands 2147483647.
// The lower limit is written as -2147483647 - 1 because 2147483648 does not fit an int. The digit
// in NonAsciiDigitEndsThePort is a full-width 1, which must end the number after the 8.
INSTANTIATE_TEST_SUITE_P(Texts, SplitHostPortTest,
    ::testing::Values(SplitRow { .name = "HostAndPortWithBlanksAround",
                          .text = " \t server.example:7574 \r\n",
                          .host = "server.example",
                          .port = 7574 },
        SplitRow {
            .name = "HostAlone", .text = "server.example", .host = "server.example", .port = kDefaultPort },
        SplitRow { .name = "EmptyText", .text = "", .host = "", .port = kDefaultPort },
        SplitRow { .name = "BlanksOnly", .text = " \t\v\f ", .host = "", .port = kDefaultPort },
        SplitRow { .name = "BareIpv6IsAllHost", .text = "fe80::1", .host = "fe80::1", .port = kDefaultPort },
        SplitRow { .name = "BareIpv6EndingInWhatLooksLikeAPort",
            .text = "2001:db8::7:1234",
            .host = "2001:db8::7:1234",
            .port = kDefaultPort },
        SplitRow { .name = "BracketedIpv6WithPort",
            .text = "[2001:db8::7]:1234",
            .host = "[2001:db8::7]",
            .port = 1234 },
        SplitRow { .name = "BracketedIpv6Alone",
            .text = "[2001:db8::7]",
            .host = "[2001:db8::7]",
            .port = kDefaultPort },
        SplitRow { .name = "Ipv4WithPortBeyond16Bits",
            .text = "192.168.1.20:99999",
            .host = "192.168.1.20",
            .port = 99999 },
        SplitRow { .name = "NegativePortIsKept", .text = "host:-1", .host = "host", .port = -1 },
        SplitRow { .name = "DigitsFollowedByLetters", .text = "host:7575abc", .host = "host", .port = 7575 },
        SplitRow { .name = "BlankAndSignBeforeTheDigits", .text = "host: +80", .host = "host", .port = 80 },
        SplitRow {
            .name = "BlankBeforeTheColonStaysInTheHost", .text = "host :80", .host = "host ", .port = 80 },
        SplitRow { .name = "EmptyPortIsZero", .text = "host:", .host = "host", .port = 0 },
        SplitRow { .name = "LettersForThePortAreZero", .text = "host:http", .host = "host", .port = 0 },
        SplitRow { .name = "PortBeyond32BitsIsTheLimitNotItsLowBits",
            .text = "host:4294974871",
            .host = "host",
            .port = 2147483647 },
        SplitRow { .name = "PortBeyond64Bits",
            .text = "host:99999999999999999999",
            .host = "host",
            .port = 2147483647 },
        SplitRow {
            .name = "PortBelow32Bits", .text = "host:-4294967296", .host = "host", .port = -2147483647 - 1 },
        SplitRow { .name = "NonAsciiHost",
            .text = "b\xC3\xBC"
                    "ro.example:81",
            .host = "b\xC3\xBC"
                    "ro.example",
            .port = 81 },
        SplitRow {
            .name = "NonAsciiDigitEndsThePort", .text = "host:8\xEF\xBC\x91", .host = "host", .port = 8 },
        // Other Unicode spaces are not white space to the C library.
        SplitRow {
            .name = "NoBreakSpaceIsKept", .text = "\xC2\xA0host:1", .host = "\xC2\xA0host", .port = 1 }),
    [](const auto& info) { return info.param.name; });

} // namespace
