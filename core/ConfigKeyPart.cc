#include "ConfigKeyPart.h"

#include <cstddef> // for std::size_t

namespace {

// Path separators of the file's groups, parent-group steps, control
// characters, and the escape character itself.
bool mustEncode(const wxString& text, std::size_t index)
{
    const wxUniChar c = text[index];
    if (c == '/' || c == '\\' || c == '%' || c.GetValue() < 0x20 || c.GetValue() == 0x7f)
        return true;
    if (c == '.') {
        const bool dotBefore = index > 0 && text[index - 1] == '.';
        const bool dotAfter = index + 1 < text.length() && text[index + 1] == '.';
        return dotBefore || dotAfter;
    }
    return false;
}

} // namespace

wxString ConfigKeyPart::escaped(const wxString& text)
{
    wxString out;
    out.reserve(text.length());
    for (std::size_t i = 0; i < text.length(); ++i) {
        if (mustEncode(text, i))
            out += wxString::Format("%%%02X", static_cast<unsigned>(text[i].GetValue()));
        else
            out += text[i];
    }
    return out;
}
