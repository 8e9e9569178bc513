#pragma once

#include <vector>

#include <wx/string.h>

// The saved device passwords as "/General/PresavedPasswords" holds them: a
// comma list of device ids ("%s.%u" of the server key and the address),
// each followed by its password.
//
// The list is read as whole entries, so an id or a password is only ever
// compared whole. Entries the client writes hold the password in its digest
// form (see devicePasswordDigestForm), with "%" and "," inside an id or a
// user name percent-encoded so that every entry reads back; entries written
// in clear by hand are read, and written back, as they stand.
class PresavedPasswordList {
public:
    // Splits at every comma: an empty piece between two commas counts, a
    // trailing comma adds none. The last id of an odd number of pieces has
    // an empty password.
    [[nodiscard]] static PresavedPasswordList parse(const wxString& value);
    [[nodiscard]] wxString text() const;

    // The password of the first entry of the device, in the form the
    // use-with-password request takes; empty when there is none.
    [[nodiscard]] wxString find(const wxString& deviceId) const;

    // Saves the typed text of the device in digest form: the device's first
    // entry takes it, any later ones go. False when it was saved already.
    bool save(const wxString& deviceId, const wxString& typed);

    // Drops every entry of the device; false when it had none.
    bool forget(const wxString& deviceId);

    [[nodiscard]] bool empty() const { return entries_.empty(); }

private:
    // The two fields as stored.
    struct Entry {
        wxString id;
        wxString password;
        bool hasPassword = true; // false for the last id of an odd list
    };
    std::vector<Entry> entries_;
};
