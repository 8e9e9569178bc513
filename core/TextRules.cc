#include "TextRules.h"

#include <cstdlib> // for std::strtoll

namespace {

bool isBlank(wxUniChar c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

wxString trimBlanks(const wxString& text)
{
    auto begin = text.begin();
    auto end = text.end();
    while (begin != end && isBlank(*begin))
        ++begin;
    while (end != begin && isBlank(*(end - 1)))
        --end;
    return wxString(begin, end);
}

std::int64_t leadingInteger(const wxString& text)
{
    // Characters beyond ASCII become "_", which ends the number just as any
    // other non-digit does, so the narrow text reads like the wide one.
    const wxCharBuffer ascii = text.ToAscii('_');
    return std::strtoll(ascii.data(), nullptr, 10);
}
