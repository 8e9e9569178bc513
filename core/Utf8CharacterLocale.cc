#include "Utf8CharacterLocale.h"

#include <array>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

// glibc calls the locale "C.UTF-8" and has none named "UTF-8"; macOS knows
// only "UTF-8". Both give UTF-8 character types and leave every other
// category alone.
constexpr std::array kLocaleNames { "C.UTF-8", "UTF-8" };

// u-umlaut, euro sign, a CJK ideograph and an emoji: two-, three- and
// four-byte sequences.
constexpr char kSampleUtf8[] = "\xC3\xBC\xE2\x82\xAC\xE6\x9D\xB1\xF0\x9F\x9A\x80";
constexpr wchar_t kSampleWide[] = { 0xFC, 0x20AC, 0x6771, 0x1F680, 0 };

bool multibyteConversionIsUtf8()
{
    std::array<wchar_t, 16> wide {};
    if (std::mbstowcs(wide.data(), kSampleUtf8, wide.size()) != std::wcslen(kSampleWide)
        || std::wcscmp(wide.data(), kSampleWide) != 0)
        return false;
    std::array<char, 32> narrow {};
    return std::wcstombs(narrow.data(), kSampleWide, narrow.size()) == std::strlen(kSampleUtf8)
        && std::strcmp(narrow.data(), kSampleUtf8) == 0;
}

} // namespace

bool setUtf8CharacterLocale()
{
    for (const char* name : kLocaleNames) {
        if (std::setlocale(LC_CTYPE, name) && multibyteConversionIsUtf8())
            return true;
    }
    return false;
}
