/*
 * Answers key lookups from a separate table, under the language code the rest of the program uses.
 */
#include "KVMLanguageTable.h"

#include "EmbeddedFileTable.h"
#include "Language.h"

KVMLanguageTable::KVMLanguageTable()
    : KVMLanguageTable(builtInText())
{
}

KVMLanguageTable::KVMLanguageTable(const wxString& text)
    : table_(text)
{
}

wxString KVMLanguageTable::translateIn(const wxString& code, const wxString& key) const
{
    return table_.lookup(code, key);
}

wxString KVMLanguageTable::translate(const wxString& key) const
{
    const wxString text = translateIn(currentLanguage(), key);
    // A miss returns the key, so a text equal to its key also gets the English lookup.
    if (text != key)
        return text;
    return translateIn("EN-US", key);
}

wxString KVMLanguageTable::builtInText()
{
    const auto bytes = embeddedKvmLanguageTable();
    return wxString::FromUTF8(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}
