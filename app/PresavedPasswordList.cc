/*
 * Reads the comma-separated password text into entries, edits them and writes them back as text.
 * Entries stay in their stored form throughout: parsing and writing copy the pieces untouched,
 * saving encodes the new values, and a lookup decodes only the password it returns. Stored ids are
 * never decoded; save, find and forget encode the id they are given and compare that with the
 * stored one.
 */
#include "PresavedPasswordList.h"

#include <algorithm>

#include "PasswordDigest.h"

namespace {

// Ids come percent-encoded already except for ",", so only the comma needs
// encoding there; the one "%" of a user name is encoded as well.
wxString encodeId(const wxString& deviceId)
{
    wxString encoded = deviceId;
    encoded.Replace(",", "%2C");
    return encoded;
}

wxString encodePassword(const wxString& savedForm)
{
    wxString encoded = savedForm;
    // The percent signs go first: "a,b%" becomes "a,b%25" and then "a%2Cb%25". In the other order
    // the "%" of a fresh "%2C" would be encoded again, giving "%252C".
    encoded.Replace("%", "%25");
    encoded.Replace(",", "%2C");
    return encoded;
}

// Only entries in digest form are ours and encoded; a clear one is taken
// as it stands.
wxString decodePassword(const wxString& stored)
{
    if (!stored.StartsWith(kDevicePasswordDigestMarker))
        return stored;
    // One pass, so that a decoded "%" never starts another escape.
    wxString decoded;
    // A stored "%252C" yields "%" and then the plain "2C", so the result is the text "%2C" and not
    // a comma.
    for (std::size_t i = 0; i < stored.length(); ++i) {
        const wxString escape = stored.Mid(i, 3);
        if (escape == "%2C") {
            decoded << ',';
            i += 2;
        } else if (escape == "%25") {
            decoded << '%';
            i += 2;
        } else {
            decoded << stored[i];
        }
    }
    return decoded;
}

} // namespace

PresavedPasswordList PresavedPasswordList::parse(const wxString& value)
{
    std::vector<wxString> pieces;
    if (!value.empty()) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t comma = value.find(',', start);
            if (comma == wxString::npos) {
                if (start < value.length())
                    pieces.push_back(value.Mid(start));
                break;
            }
            pieces.push_back(value.Mid(start, comma - start));
            start = comma + 1;
        }
    }
    PresavedPasswordList list;
    // "a,b,c" gives id a with password b, then id c with hasPassword false, which lets text()
    // write "a,b,c" back without a comma at the end.
    for (std::size_t i = 0; i < pieces.size(); i += 2) {
        Entry entry;
        entry.id = pieces[i];
        if (i + 1 < pieces.size())
            entry.password = pieces[i + 1];
        else
            entry.hasPassword = false;
        list.entries_.push_back(std::move(entry));
    }
    return list;
}

wxString PresavedPasswordList::text() const
{
    wxString value;
    for (const Entry& entry : entries_) {
        if (!value.empty())
            value << ',';
        value << entry.id;
        if (entry.hasPassword)
            value << ',' << entry.password;
    }
    return value;
}

wxString PresavedPasswordList::find(const wxString& deviceId) const
{
    const wxString id = encodeId(deviceId);
    const auto found
        = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.id == id; });
    // An id stored without a password gives the same empty result as no entry at all.
    return found == entries_.end() ? wxString() : decodePassword(found->password);
}

bool PresavedPasswordList::save(const wxString& deviceId, const wxString& typed)
{
    const wxString id = encodeId(deviceId);
    const wxString password = encodePassword(devicePasswordDigestForm(typed));
    auto first
        = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.id == id; });
    if (first == entries_.end()) {
        entries_.push_back(Entry { .id = id, .password = password });
        return true;
    }
    // Worked out before the lines below overwrite what it compares. A later duplicate counts as a
    // change even when the first entry already holds this password, since dropping it alters the
    // text.
    const bool changed = first->password != password || !first->hasPassword
        || std::any_of(first + 1, entries_.end(), [&](const Entry& entry) { return entry.id == id; });
    first->password = password;
    first->hasPassword = true;
    entries_.erase(
        std::remove_if(first + 1, entries_.end(), [&](const Entry& entry) { return entry.id == id; }),
        entries_.end());
    return changed;
}

bool PresavedPasswordList::forget(const wxString& deviceId)
{
    const wxString id = encodeId(deviceId);
    const auto before = entries_.size();
    std::erase_if(entries_, [&](const Entry& entry) { return entry.id == id; });
    return entries_.size() != before;
}
