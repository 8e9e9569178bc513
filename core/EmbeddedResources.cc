#include "EmbeddedResources.h"

#include <algorithm> // for std::ranges::find
#include <string_view>

#include "EmbeddedFileTable.h"

namespace {

// The user interface resources and the language table are UTF-8 texts;
// everything else (images) is bytes.
bool isUtf8Text(std::string_view name)
{
    return name.ends_with(".txt") || name.ends_with(".xrc");
}

} // namespace

wxString getEmbeddedFile(const wxString& name)
{
    const std::string wanted = name.utf8_string();
    const auto files = embeddedFileTable();
    const auto file = std::ranges::find(files, std::string_view(wanted), &EmbeddedFile::name);
    if (file == files.end())
        return {};

    if (isUtf8Text(file->name))
        return wxString::FromUTF8(reinterpret_cast<const char*>(file->bytes.data()), file->bytes.size());
    return embeddedBytesToString(file->bytes.data(), file->bytes.size());
}

wxString embeddedBytesToString(const unsigned char* bytes, std::size_t length)
{
    // Widening each byte on its own is exactly ISO-8859-1, with no converter
    // that could stop at a NUL or at a byte it dislikes.
    return wxString(std::wstring(bytes, bytes + length));
}

std::string embeddedStringToBytes(const wxString& text)
{
    std::string bytes;
    bytes.reserve(text.length());
    for (const wxUniChar c : text) {
        if (c.GetValue() > 0xFF)
            return {};
        bytes.push_back(static_cast<char>(c.GetValue()));
    }
    return bytes;
}
