/*
 * Checks isVersionLessThan with pairs of version texts, each carrying the expected answer. One
 * parameterized test body serves every row, so a new case needs only a new row. Most rows probe
 * how odd text is read: missing or extra parts, letters, blanks, signs and very large numbers.
 */
#include <string>

#include <gtest/gtest.h>

#include "Version.h"

namespace {

struct VersionRow {
    std::string name;
    std::string a;
    std::string b;
    bool aIsOlder;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// VersionRow. Failure output then shows the row's name.
void PrintTo(const VersionRow& row, std::ostream* os)
{
    *os << row.name;
}

class IsVersionLessThanTest : public ::testing::TestWithParam<VersionRow> { };

TEST_P(IsVersionLessThanTest, comparesPartByPartAsNumbers)
{
    const VersionRow& row = GetParam();
    EXPECT_EQ(isVersionLessThan(row.a, row.b), row.aIsOlder) << row.a << " < " << row.b;
}

INSTANTIATE_TEST_SUITE_P(Versions, IsVersionLessThanTest,
    ::testing::Values(
        VersionRow { .name = "MinorsAsNumbersNotText", .a = "5.9.8", .b = "5.10.0", .aIsOlder = true },
        VersionRow { .name = "RevisionsAsNumbersNotText", .a = "4.1.9", .b = "4.1.10", .aIsOlder = true },
        VersionRow { .name = "NewerRevision", .a = "4.1.10", .b = "4.1.9", .aIsOlder = false },
        VersionRow { .name = "MajorDecidesFirst", .a = "3.9.9", .b = "4.0.0", .aIsOlder = true },
        VersionRow {
            .name = "GreaterMajorWinsOverSmallerMinor", .a = "5.0.0", .b = "4.9.9", .aIsOlder = false },
        VersionRow { .name = "EqualVersions", .a = "3.6.7", .b = "3.6.7", .aIsOlder = false },
        VersionRow { .name = "OneDotRepeatsTheMinorAsRevision", .a = "5.9", .b = "5.9.8", .aIsOlder = false },
        VersionRow { .name = "OneDotAgainstAGreaterRevision", .a = "5.9", .b = "5.9.10", .aIsOlder = true },
        VersionRow { .name = "NoDotRepeatsTheWholeNumber", .a = "6", .b = "6.6.7", .aIsOlder = true },
        VersionRow { .name = "NoDotEqualToItsRepetition", .a = "6", .b = "6.6.6", .aIsOlder = false },
        VersionRow {
            .name = "FourPartsReadAsFirstSecondAndLast", .a = "1.2.3.4", .b = "1.2.5", .aIsOlder = true },
        VersionRow { .name = "FourPartsIgnoreTheThird", .a = "1.2.9.4", .b = "1.2.4", .aIsOlder = false },
        VersionRow { .name = "BothEmpty", .a = "", .b = "", .aIsOlder = false },
        VersionRow { .name = "LetterMajorReadsAsZero", .a = "v5.9.8", .b = "1.0.0", .aIsOlder = true },
        VersionRow {
            .name = "SuffixAfterDigitsIsIgnored", .a = "2.4.5-beta", .b = "2.4.5", .aIsOlder = false },
        VersionRow { .name = "BlanksAndSignsAsAtoi", .a = " 2. -1.0", .b = "2.0.0", .aIsOlder = true },
        VersionRow {
            .name = "HugePartStaysHuge", .a = "99999999999.0.0", .b = "2147483647.0.0", .aIsOlder = false }),
    [](const auto& info) { return info.param.name; });

} // namespace
