/*
 * Translates a resource in two passes. The first reads one language's block of the table into a
 * map, escaping each text once; the second walks the resource from start to end, copying
 * separators and looking up each run of key characters.
 */
#include "TranslateResourceText.h"

#include <string>
#include <unordered_map>

#include <wx/tokenzr.h>

namespace {

// Plain ASCII ranges, independent of the locale: an accented letter ends a run.
bool isKeyCharacter(wxUniChar c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

wxString escapedForXml(const wxString& text)
{
    // Expects plain text: an ampersand that already begins an entity is escaped again.
    wxString escaped;
    escaped.reserve(text.length());
    for (wxUniChar c : text) {
        switch (c.GetValue()) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// The escaped texts of the code's block by key; the first line of a key
// wins, as a search from the block's head would find it.
std::unordered_map<std::wstring, wxString> blockOf(const wxString& table, const wxString& code)
{
    std::unordered_map<std::wstring, wxString> texts;
    wxString normalised = table;
    // The pair goes first; otherwise one line end would become two, and the empty line between
    // them would end the block.
    normalised.Replace("\r\n", "\n");
    normalised.Replace("\r", "\n");
    wxStringTokenizer lines(normalised, "\n", wxTOKEN_RET_EMPTY_ALL);
    bool inBlock = false;
    while (lines.HasMoreTokens()) {
        const wxString line = lines.GetNextToken();
        if (!inBlock) {
            // The match is exact, so a heading with a trailing space is not found.
            inBlock = line == code;
            continue;
        }
        // Splits at the first sign only: "A=b=c" gives key "A" and text "b=c".
        const std::size_t equals = line.find('=');
        if (equals == wxString::npos)
            break;
        wxString key = line.substr(0, equals);
        wxString text = line.substr(equals + 1);
        key.Trim(true).Trim(false);
        text.Trim(true).Trim(false);
        if (!key.empty())
            texts.emplace(key.ToStdWstring(), escapedForXml(text));
    }
    return texts;
}

} // namespace

wxString translateResourceText(const wxString& resource, const wxString& languageTable, const wxString& languageCode)
{
    const auto texts = blockOf(languageTable, languageCode);
    if (texts.empty())
        return resource;
    wxString out;
    out.reserve(resource.length());
    const std::size_t length = resource.length();
    std::size_t pos = 0;
    while (pos < length) {
        if (!isKeyCharacter(resource[pos])) {
            out += resource[pos++];
            continue;
        }
        std::size_t end = pos;
        while (end < length && isKeyCharacter(resource[end]))
            ++end;
        const wxString word = resource.substr(pos, end - pos);
        const auto found = texts.find(word.ToStdWstring());
        // Element and attribute names pass through this lookup too, so a key must not equal one of
        // them.
        out += found == texts.end() ? word : found->second;
        pos = end;
    }
    return out;
}
