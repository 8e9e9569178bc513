#include "ScriptStringTokenizer.h"

#include <algorithm> // for std::sort, std::binary_search

ScriptStringTokenizer::ScriptStringTokenizer(const wxString& text, const wxString& delimiters)
    : wxStringTokenizer(text, delimiters, wxTOKEN_DEFAULT)
{
    for (const wxUniChar c : delimiters)
        delimiters_.push_back(c.GetValue());
    std::sort(delimiters_.begin(), delimiters_.end());
}

bool ScriptStringTokenizer::isDelimiter(wxUniChar c) const
{
    return std::binary_search(delimiters_.begin(), delimiters_.end(), c.GetValue());
}

std::uint64_t ScriptStringTokenizer::comparisonsAhead(bool token) const
{
    // Every mode but the one of white-space delimiters answers whether
    // there is more at once.
    const bool skipsDelimiters = GetMode() == wxTOKEN_STRTOK;
    if (!token && !skipsDelimiters)
        return 1;
    std::uint64_t passed = 1;
    auto at = m_pos;
    if (skipsDelimiters) {
        while (at != m_stringEnd && isDelimiter(*at)) {
            ++at;
            ++passed;
        }
    }
    if (token) {
        while (at != m_stringEnd && !isDelimiter(*at)) {
            ++at;
            ++passed;
        }
    }
    return passed * std::max<std::uint64_t>(1, delimiters_.size());
}
