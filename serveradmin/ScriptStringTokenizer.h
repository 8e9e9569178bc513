#pragma once

#include <cstdint>
#include <vector>

#include <wx/string.h>
#include <wx/tokenzr.h>

// The toolkit's tokenizer as the scripts hold it, able to say beforehand
// what its next answer costs. The toolkit compares every character it
// passes against every delimiter, so a long text and a long list of
// delimiters make one call cost their product: the script pays for that
// work before the call, as for any of its own.
class ScriptStringTokenizer : public wxStringTokenizer {
public:
    ScriptStringTokenizer(const wxString& text, const wxString& delimiters);

    // Characters times delimiters the toolkit compares for its next
    // HasMoreTokens (token false) or GetNextToken (token true), found here
    // by a scan that costs the characters alone.
    [[nodiscard]] std::uint64_t comparisonsAhead(bool token) const;

private:
    [[nodiscard]] bool isDelimiter(wxUniChar c) const;

    std::vector<wxUniChar::value_type> delimiters_; // sorted
};
