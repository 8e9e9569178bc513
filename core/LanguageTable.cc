#include "LanguageTable.h"

#include <algorithm> // for std::ranges::lower_bound

// Positions found in the wide copy are used on the wxString itself.
static_assert(wxUSE_UNICODE_WCHAR, "wxString positions must be wchar_t positions");

namespace {

// The end of the search, from the LF that starts a matching line: the
// text after the first "=" up to the next LF, with backslash-n resolved.
// Nothing when either is missing.
std::optional<wxString> textFrom(const wxString& text, std::size_t lineFeed)
{
    const std::size_t equals = text.find('=', lineFeed);
    if (equals == wxString::npos)
        return std::nullopt;
    const std::size_t end = text.find('\n', equals);
    if (end == wxString::npos)
        return std::nullopt;
    wxString result = text.substr(equals + 1, end - equals - 1);
    result.Replace("\\n", "\n");
    return result;
}

} // namespace

LanguageTable::LanguageTable(const wxString& text)
    : text_(text)
{
    const std::wstring wide = text_.ToStdWstring();

    // Block headers: the first line and every line after an empty one.
    for (std::size_t start = 0; start < wide.length();) {
        const std::size_t end = std::min(wide.find(L'\n', start), wide.length());
        const bool isHeader = start == 0 || (start >= 2 && wide[start - 2] == L'\n');
        if (isHeader && end > start) {
            const std::wstring code = wide.substr(start, end - start);
            codePositions_.emplace_back(code, wide.find(code));
        }
        start = end + 1;
    }

    // Every line that the search for "<LF>KEY<TAB>" can match: after an LF,
    // up to a TAB with no LF before it. A key holding neither character
    // matches only at such a line, and only with the text before that TAB.
    for (std::size_t lineFeed = wide.find(L'\n'); lineFeed != std::wstring::npos;
         lineFeed = wide.find(L'\n', lineFeed + 1)) {
        const std::size_t tab = wide.find_first_of(L"\t\n", lineFeed + 1);
        if (tab == std::wstring::npos || wide[tab] != L'\t')
            continue;
        entries_[wide.substr(lineFeed + 1, tab - lineFeed - 1)].push_back(
            Entry { lineFeed, textFrom(text_, lineFeed) });
    }
}

std::size_t LanguageTable::findCode(const wxString& code) const
{
    for (const auto& [known, position] : codePositions_) {
        if (known == code)
            return position;
    }
    return text_.find(code);
}

wxString LanguageTable::lookup(const wxString& code, const wxString& key) const
{
    // Such a key can match across or inside lines; only the search knows.
    if (key.find_first_of(wxS("\t\n")) != wxString::npos)
        return scan(text_, code, key);

    const std::size_t codePosition = findCode(code);
    if (codePosition == wxString::npos)
        return key;
    const auto found = entries_.find(key.ToStdWstring());
    if (found == entries_.end())
        return key;
    const auto& lines = found->second;
    const auto first = std::ranges::lower_bound(lines, codePosition, {}, &Entry::lineFeed);
    if (first == lines.end() || !first->result)
        return key;
    return *first->result;
}

wxString LanguageTable::scan(const wxString& text, const wxString& code, const wxString& key)
{
    const std::size_t codePosition = text.find(code);
    if (codePosition == wxString::npos)
        return key;
    const std::size_t lineFeed = text.find(wxS("\n") + key + wxS("\t"), codePosition);
    if (lineFeed == wxString::npos)
        return key;
    return textFrom(text, lineFeed).value_or(key);
}
