#pragma once

#include <vector>

#include <wx/string.h>

// Cuts one local-interface request into its command word and arguments.
// A pure codec: no socket, no bus, no application, so the dispatcher, its
// tests and a fuzzer run the same code.
//
// Requests are comma-separated: "USE,host.5,password". Blanks around the
// whole request and around the command word do not matter; arguments are
// kept exactly as sent, since a host name or a nickname may begin with a
// blank.
class CommandTokenizer {
public:
    struct Request {
        wxString request; // as received
        wxString trimmed; // without white space at either end
        std::vector<wxString> tokens;
        // Token 1 without white space at either end, upper-cased; empty when
        // there is no token.
        wxString commandWord;
        // Tokens 2, 3 and 4 as they stand; empty when absent.
        wxString argument1;
        wxString argument2;
        wxString argument3;
        bool threeTokens = false; // the trimmed text has at least three tokens
        // What follows the first comma of the trimmed text, commas included.
        wxString restAfterFirstComma;
        // What follows the second comma, commas included.
        wxString restAfterSecondComma;
    };

    CommandTokenizer() = delete;

    [[nodiscard]] static Request parse(const wxString& request);

    // The text cut at every comma: an empty token between two commas
    // counts, a comma at the start gives an empty first token, commas at the
    // end give nothing, and the empty text has no token at all.
    [[nodiscard]] static std::vector<wxString> split(const wxString& text);

    // White space as the C library's isspace knows it in the C locale.
    [[nodiscard]] static bool isBlank(wxUniChar c);
    [[nodiscard]] static wxString trim(const wxString& text);
};
