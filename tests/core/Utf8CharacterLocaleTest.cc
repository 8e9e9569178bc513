#include <clocale>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <wx/strconv.h>
#include <wx/string.h>

#include "Utf8CharacterLocale.h"

namespace {

// u-umlaut, euro sign, CJK, Cyrillic and an emoji.
const std::string kUtf8 = "\xC3\xBC \xE2\x82\xAC \xE4\xBD\xBF\xE7\x94\xA8 \xD0\xAF \xF0\x9F\x9A\x80";

class Utf8CharacterLocaleTest : public ::testing::Test {
protected:
    // The C library starts in the "C" locale; leave it so for other tests
    // in the same process.
    void TearDown() override { std::setlocale(LC_CTYPE, "C"); }
};

TEST_F(Utf8CharacterLocaleTest, makesTheMultibyteEncodingUtf8)
{
    ASSERT_TRUE(setUtf8CharacterLocale());

    const std::string name = std::setlocale(LC_CTYPE, nullptr);
    EXPECT_NE(name.find("UTF-8"), std::string::npos) << name;

    wchar_t wide[32] = {};
    ASSERT_EQ(std::mbstowcs(wide, kUtf8.c_str(), 32), 10u);
    EXPECT_EQ(wide[0], L'\u00FC');
    EXPECT_EQ(wide[2], L'\u20AC');
    EXPECT_EQ(wide[9], static_cast<wchar_t>(0x1F680));
}

TEST_F(Utf8CharacterLocaleTest, theToolkitsDefaultConversionThenRoundTripsNonAsciiText)
{
    ASSERT_TRUE(setUtf8CharacterLocale());

    // The toolkit converts through the C library (wxConvLibc) unless told
    // otherwise.
    const wxString text(kUtf8.c_str(), wxConvLibc);
    EXPECT_EQ(text, wxString::FromUTF8(kUtf8));
    EXPECT_EQ(std::string(text.mb_str(wxConvLibc)), kUtf8);
}

TEST_F(Utf8CharacterLocaleTest, leavesTheOtherCategoriesAlone)
{
    const std::string numeric = std::setlocale(LC_NUMERIC, nullptr);

    ASSERT_TRUE(setUtf8CharacterLocale());

    EXPECT_EQ(std::setlocale(LC_NUMERIC, nullptr), numeric);
}

} // namespace
