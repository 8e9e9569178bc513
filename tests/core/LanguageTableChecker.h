#pragma once

#include <set>
#include <string>
#include <vector>

#include <wx/string.h>

// What a language table must hold beyond its format.
struct LanguageTableRules {
    // The blocks' codes, in order.
    std::vector<std::string> codes;
    // Keys whose texts are drawn by code and never substituted into a
    // resource, so they may hold a raw "&".
    std::set<std::string> keysOutsideResources;
    // The KVM table's Chinese block lacks the power-button entries, which
    // its lookup takes from English.
    bool laterBlocksMayOmitKeys = false;
    // Keys written with a blank before their TABs; callers look them up
    // with the blank.
    std::set<std::string> keysWithBlank;
    // Keys whose later blocks may leave out the first block's placeholders:
    // the text is formatted with its arguments all the same, and a
    // translation may say without them what they would fill in.
    std::set<std::string> keysWithOptionalPlaceholders;
};

// Checks the table's format and that every block carries the first block's
// keys, in its order, with texts that keep its placeholders ("%s", "%04x"),
// line breaks ("\n"), column breaks ("\t") and mnemonic marks ("_"), and
// that can be put into XML unescaped. Returns one line per problem found,
// empty when there is none.
[[nodiscard]] std::vector<std::string> checkLanguageTable(
    const wxString& table, const LanguageTableRules& rules);

// The rules of the main table and of the KVM table.
[[nodiscard]] LanguageTableRules mainLanguageTableRules();
[[nodiscard]] LanguageTableRules kvmLanguageTableRules();
