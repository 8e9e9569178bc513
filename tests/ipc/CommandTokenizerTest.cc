// How a request is cut into its command word and arguments, and how a
// device reference is read, without a server or an event loop.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CommandTokenizer.h"
#include "DeviceAddress.h"

namespace {

// These tests feed request texts to CommandTokenizer::parse and device references to
// DeviceAddress::parseNumber, parse and format, and compare the results with hand-written
// expectations. Two parameterized suites each take a table of rows: a TokenRow names a request and
// the fields expected from it, and an AddressRow names a text and the number it stands for, if
// any. Each suite has one test body that runs once per row, so a new case is a new row. The last
// test goes the other way and formats an address, then parses it back. The cases share no state
// and may run in any order.
struct TokenRow {
    std::string name;
    wxString request;
    // A field left out of a row is still compared, against the default given here. Rows use
    // designated initializers, which must follow the order of these declarations.
    std::vector<wxString> tokens = {};
    wxString commandWord = "";
    wxString argument1 = "";
    wxString argument2 = "";
    // True for three tokens or more: the five tokens of the CONFIG_WRITE_STRING row set it, while
    // "USE,5,," has only two tokens and does not.
    bool threeTokens = false;
    // The rests are cut from the text at the commas, not rebuilt from tokens, so they keep commas
    // that yield no token: "USE,5,," gives "5,," here and "," after the second comma.
    wxString restAfterFirstComma = "";
    wxString restAfterSecondComma = "";
};

class CommandTokenizerTest : public ::testing::TestWithParam<TokenRow> { };

TEST_P(CommandTokenizerTest, cutsTheRequestAsScriptsHaveAlwaysWrittenIt)
{
    const TokenRow& row = GetParam();
    const CommandTokenizer::Request parsed = CommandTokenizer::parse(row.request);
    // The request is kept exactly as given, outer blanks included, although the tokens and rests
    // are cut from the trimmed text.
    EXPECT_EQ(parsed.request, row.request);
    EXPECT_EQ(parsed.tokens, row.tokens);
    EXPECT_EQ(parsed.commandWord, row.commandWord);
    EXPECT_EQ(parsed.argument1, row.argument1);
    EXPECT_EQ(parsed.argument2, row.argument2);
    EXPECT_EQ(parsed.threeTokens, row.threeTokens);
    EXPECT_EQ(parsed.restAfterFirstComma, row.restAfterFirstComma);
    EXPECT_EQ(parsed.restAfterSecondComma, row.restAfterSecondComma);
}

// The last argument names each case after its row, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CommandTokenizerTest,
    ::testing::Values(TokenRow { .name = "EmptyRequestHasNoToken", .request = "" },
        TokenRow { .name = "BlanksOnlyHaveNoToken", .request = " \t\r\n\v\f" },
        TokenRow { .name = "LoneWordIsUpperCased",
            .request = "  lisT \n",
            .tokens = { "lisT" },
            .commandWord = "LIST" },
        TokenRow { .name = "BlanksAroundTheWordDoNotCountButBlanksInArgumentsDo",
            .request = " use ,  pi.5 ,pw ",
            .tokens = { "use ", "  pi.5 ", "pw" },
            .commandWord = "USE",
            .argument1 = "  pi.5 ",
            .argument2 = "pw",
            .threeTokens = true,
            .restAfterFirstComma = "  pi.5 ,pw",
            .restAfterSecondComma = "pw" },
        TokenRow { .name = "EmptyTokenBetweenCommasCounts",
            .request = "A,,b",
            .tokens = { "A", "", "b" },
            .commandWord = "A",
            .argument2 = "b",
            .threeTokens = true,
            .restAfterFirstComma = ",b",
            .restAfterSecondComma = "b" },
        TokenRow { .name = "LeadingCommaGivesAnEmptyCommandWord",
            .request = ",LIST",
            .tokens = { "", "LIST" },
            .argument1 = "LIST",
            .restAfterFirstComma = "LIST" },
        TokenRow { .name = "TrailingCommasGiveNoToken",
            .request = "USE,5,,",
            .tokens = { "USE", "5" },
            .commandWord = "USE",
            .argument1 = "5",
            .restAfterFirstComma = "5,,",
            .restAfterSecondComma = "," },
        TokenRow { .name = "CommasOnlyGiveNoToken", .request = ",,", .restAfterFirstComma = ",", .restAfterSecondComma = "" },
        TokenRow { .name = "MultiWordCommandKeepsItsInnerBlanks",
            .request = "stop Using,7",
            .tokens = { "stop Using", "7" },
            .commandWord = "STOP USING",
            .argument1 = "7",
            .restAfterFirstComma = "7" },
        TokenRow { .name = "ValueWithCommasStaysWholeInTheRest",
            .request = "CONFIG_WRITE_STRING,/A/b,x,y,z",
            .tokens = { "CONFIG_WRITE_STRING", "/A/b", "x", "y", "z" },
            .commandWord = "CONFIG_WRITE_STRING",
            .argument1 = "/A/b",
            .argument2 = "x",
            .threeTokens = true,
            .restAfterFirstComma = "/A/b,x,y,z",
            .restAfterSecondComma = "x,y,z" }),
    [](const auto& info) { return info.param.name; });

struct AddressRow {
    std::string name;
    wxString text;
    // Left empty for a text that must be refused, by parseNumber and by parse alike.
    std::optional<std::uint64_t> number = std::nullopt;
};

class DeviceNumberTest : public ::testing::TestWithParam<AddressRow> { };

TEST_P(DeviceNumberTest, takesOnlyWholeDecimalNumbersThatFit64Bits)
{
    const AddressRow& row = GetParam();
    EXPECT_EQ(DeviceAddress::parseNumber(row.text), row.number);
    const auto parsed = DeviceAddress::parse(row.text, nullptr);
    // Must be an assertion that stops the test: the block below dereferences row.number whenever
    // parse gave a result.
    ASSERT_EQ(parsed.has_value(), row.number.has_value());
    if (parsed) {
        EXPECT_EQ(parsed->address, static_cast<std::uint32_t>(*row.number));
        // The connection sits above the low 32 bits: 4294967301 is 1 * 2^32 + 5, so connection 1
        // and address 5. The shift has to come before the narrowing cast, which keeps 16 bits.
        EXPECT_EQ(parsed->connectionId, static_cast<std::uint16_t>(*row.number >> 32));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceNumberTest,
    ::testing::Values(AddressRow { .name = "SmallNumberIsConnectionZero", .text = "5", .number = 5 },
        AddressRow { .name = "ConnectionAboveThe32Bits", .text = "4294967301", .number = 4294967301ULL },
        AddressRow { .name = "Largest", .text = "18446744073709551615", .number = 18446744073709551615ULL },
        AddressRow { .name = "Overflow", .text = "18446744073709551616" },
        AddressRow { .name = "Empty", .text = "" },
        AddressRow { .name = "LeadingBlank", .text = " 5" },
        AddressRow { .name = "TrailingBlank", .text = "5 " },
        AddressRow { .name = "Sign", .text = "-5" },
        AddressRow { .name = "PlusSign", .text = "+5" },
        AddressRow { .name = "TrailingLetters", .text = "5x" },
        AddressRow { .name = "Hex", .text = "0x5" }),
    [](const auto& info) { return info.param.name; });

TEST(DeviceAddressFormat, printsTheHostNameFormOrThePackedNumberThatParseReadsBack)
{
    EXPECT_EQ(DeviceAddress::format("pi", 114, 3), "pi.114");
    // Without a host name the packed number is printed: 3 * 4294967296 + 114 = 12884902002.
    EXPECT_EQ(DeviceAddress::format("", 114, 3), "12884902002");
    const auto back = DeviceAddress::parse(DeviceAddress::format("", 114, 3), nullptr);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->address, 114U);
    EXPECT_EQ(back->connectionId, 3U);
}

} // namespace
