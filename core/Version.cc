/*
 * Splits two version texts into three numbers each and compares them in order, so that 1.10 ranks
 * above 1.9.
 */
#include "Version.h"

#include <cstdint>
#include <tuple> // for std::tie

#include "TextRules.h"

namespace {

struct VersionParts {
    std::int64_t major = 0;
    std::int64_t minor = 0;
    std::int64_t revision = 0;
};

VersionParts versionParts(const wxString& text)
{
    const std::size_t firstDot = text.find('.');
    const std::size_t lastDot = text.rfind('.');
    if (firstDot == wxString::npos) {
        const std::int64_t whole = leadingInteger(text);
        return { whole, whole, whole };
    }
    // The count leaves out both dots: "1.22.3" has them at 1 and 4, so 4 - 1 - 1 = 2 characters,
    // "22".
    const wxString minor
        = firstDot == lastDot ? text.Mid(firstDot + 1) : text.Mid(firstDot + 1, lastDot - firstDot - 1);
    return { leadingInteger(text.Left(firstDot)), leadingInteger(minor),
        leadingInteger(text.Mid(lastDot + 1)) };
}

} // namespace

bool isVersionLessThan(const wxString& a, const wxString& b)
{
    const VersionParts left = versionParts(a);
    const VersionParts right = versionParts(b);
    // Equal versions give false; "6.0" (6, 0, 0) counts as older than "6" (6, 6, 6).
    return std::tie(left.major, left.minor, left.revision)
        < std::tie(right.major, right.minor, right.revision);
}
