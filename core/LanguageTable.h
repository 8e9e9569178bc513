#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <wx/string.h>

// A language table: blocks of "KEY<TAB>=text" lines, one block per language,
// each headed by its code, and the lookup of a key under a code.
//
// The lookup rule is a plain search of the text: find the first occurrence
// of the code, then from there the first line "<LF>KEY<TAB>", take what
// follows its "=" up to the line end and turn each backslash-n into a line
// break. A key that the code's block lacks is taken from a later block; any
// miss yields the key itself. scan() runs exactly that search; lookup() gives
// the same answer for every code and key from an index built once, since the
// search runs for every label of every window and message.
//
// The object never changes after construction, so any thread may look up.
class LanguageTable {
public:
    LanguageTable() = default;
    explicit LanguageTable(const wxString& text);

    // The text of the key under the code, or the key (see above).
    [[nodiscard]] wxString lookup(const wxString& code, const wxString& key) const;

    // The reference search over the text itself, with no index.
    [[nodiscard]] static wxString scan(const wxString& text, const wxString& code, const wxString& key);

    [[nodiscard]] const wxString& text() const { return text_; }

private:
    // A line "<LF>KEY<TAB>..." of the text: where its LF stands and what the
    // search yields when it matches there (nothing: the key comes back).
    struct Entry {
        std::size_t lineFeed;
        std::optional<wxString> result;
    };

    // Where the search for a code ends, for codes that head a block, so
    // that the usual codes need no pass over the text.
    [[nodiscard]] std::size_t findCode(const wxString& code) const;

    wxString text_;
    std::vector<std::pair<wxString, std::size_t>> codePositions_;
    // By key; every list in order of position.
    std::unordered_map<std::wstring, std::vector<Entry>> entries_;
};
