#pragma once

#include <wx/string.h>

#include "LanguageTable.h"

// The KVM viewer's own language table (English and Chinese), in the format
// of the main table, with its two lookups. The KVM controller holds one for
// its lifetime, decoded from the text compiled into the program.
class KVMLanguageTable {
public:
    // The built-in table.
    KVMLanguageTable();
    // Another table in the same format.
    explicit KVMLanguageTable(const wxString& text);

    // The lookup of the main table under the given code.
    [[nodiscard]] wxString translateIn(const wxString& code, const wxString& key) const;

    // The text under the current language; when that yields the key itself,
    // the English text, so that entries the Chinese block lacks (the power
    // button ones) still show words. May again be the key.
    [[nodiscard]] wxString translate(const wxString& key) const;

    // The built-in table's text, decoded from UTF-8.
    [[nodiscard]] static wxString builtInText();

private:
    LanguageTable table_;
};
