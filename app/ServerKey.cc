#include "ServerKey.h"

#include <cstddef> // for std::size_t

namespace {

// The characters of a server-supplied name that would turn a configuration
// key into another one: path separators of the file's groups, parent-group
// steps, control characters, and the escape character itself so that the
// encoding stays unambiguous.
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

wxString encodeKeyPart(const wxString& text)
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

} // namespace

wxString ServerKey::qualified(bool byName, bool byInterface, const wxString& serverName,
    const wxString& serverSerial, const wxString& interfaceName)
{
    wxString key = encodeKeyPart(byName ? serverName : serverSerial);
    if (byInterface && !interfaceName.empty())
        key << "|" << encodeKeyPart(interfaceName);
    return key;
}
