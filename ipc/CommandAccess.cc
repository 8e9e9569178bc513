#include "CommandAccess.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <vector>

#include <wx/crt.h> // for wxIsspace
#include <wx/tokenzr.h>

#include "HubWords.h"

namespace {

// The rule: a command is kept for administrators when it changes stored
// configuration (this client's file, directly or through the handler it
// posts to, or a server's own settings), acts on every device or every
// server at once, or on a server's hardware beyond the devices it shares,
// erases the log, posts any bus event the requester likes, or ends the
// program. Acting on one device ("USE", "STOP USING") stays open: that is
// what the interface is for, and the server decides who may.
//
// Reviewed and left open on purpose:
// - "CUSTOM COMMAND": its "DRIVER," texts go to the client driver, which
//   acts on none of them (one that did would need this choice made again),
//   and its "USER," texts only switch the trace of driver messages in this
//   client's log. It stores nothing and reaches no server; the port power
//   and port claim requests that a server performs travel as custom events
//   for one device, below.
// - "CUSTOM EVENT" with any text but the two kinds in isPrivileged: a
//   request about one device (its port's power, its claim, a free text)
//   that the device's server decides on.
constexpr std::array kAlwaysPrivileged = {
    // This client's configuration file.
    "CONFIG_WRITE_STRING",
    "CONFIG_WRITE_BOOL",
    "CONFIG_WRITE_INT",
    "DELETE_CONFIG_ON_EXIT",
    "AUTOFIND",
    "REVERSE",
    "REVERSE ON",
    "REVERSE OFF",
    "SSLREVERSE",
    "SSLREVERSE ON",
    "SSLREVERSE OFF",
    "AUTO USE ALL",
    "AUTO USE HUB",
    "AUTO USE PORT",
    "AUTO USE DEVICE",
    "AUTO USE DEVICE PORT",
    "AUTO USE CLEAR ALL",
    "MANUAL HUB ADD",
    "MANUAL HUB REMOVE",
    "MANUAL HUB REMOVE ALL",
    // Settings a server keeps for every client.
    "DEVICE RENAME",
    "SERVER RENAME",
    "ADD REVERSE",
    "REMOVE REVERSE",
    // Every device at once.
    "STOP USING ALL",
    "STOP USING ALL LOCAL",
    // The log.
    "CLEAR LOG",
    // Any event, service installation among them; the end of the program.
    "EVT",
    "EXIT",
};

constexpr std::array kConfigurationReads = {
    "CONFIG_READ_STRING",
    "CONFIG_READ_LONG",
    "CONFIG_READ_INT",
    "CONFIG_READ_BOOL",
};

// Stored device passwords and this client's rendezvous identity.
constexpr std::array kSecretKeys = {
    "/General/PresavedPasswords",
    "/Transport/SkylaneId",
    "/Transport/SkylanePin",
};

template <std::size_t N> bool contains(const std::array<const char*, N>& words, const wxString& word)
{
    for (const char* entry : words) {
        if (word == entry)
            return true;
    }
    return false;
}

bool isSecretKey(const wxString& key)
{
    // Compared without blanks and case: a spelling the file would not find
    // is refused too, which costs nobody anything.
    wxString compact = key;
    compact.erase(std::remove_if(compact.begin(), compact.end(), [](wxUniChar c) { return wxIsspace(c); }),
        compact.end());
    const wxString canonical = CommandAccess::canonicalKey(compact);
    for (const char* secret : kSecretKeys) {
        if (canonical.IsSameAs(secret, false))
            return true;
    }
    return false;
}

std::optional<gid_t> groupId(const std::string& name)
{
    if (name.empty())
        return std::nullopt;
    std::vector<char> buffer(4096);
    group entry {};
    group* found = nullptr;
    while (getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (!found)
        return std::nullopt;
    return found->gr_gid;
}

bool userIsInGroup(uid_t uid, gid_t primaryGroup, gid_t wanted)
{
    if (primaryGroup == wanted)
        return true;
    std::vector<char> buffer(4096);
    passwd entry {};
    passwd* found = nullptr;
    while (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (!found)
        return false;
    if (found->pw_gid == wanted)
        return true;
    std::vector<gid_t> groups(64);
    for (;;) {
        int count = static_cast<int>(groups.size());
        if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) != -1) {
            groups.resize(static_cast<std::size_t>(count));
            break;
        }
        // -1 says the list did not fit and count now holds its size.
        groups.resize(std::max(static_cast<std::size_t>(count), groups.size() * 2));
    }
    return std::find(groups.begin(), groups.end(), wanted) != groups.end();
}

} // namespace

bool CommandAccess::isPrivileged(
    const wxString& commandWord, const wxString& argument1, const wxString& argument2)
{
    const wxString word = wxString(commandWord).Trim(true).Trim(false).Upper();
    if (contains(kAlwaysPrivileged, word))
        return true;
    if (contains(kConfigurationReads, word))
        return isSecretKey(argument1);
    if (word == "CUSTOM EVENT") {
        // Event texts beginning "ONCLIENT" store a client hook, a shell
        // command the client runs later. The hub manager's words switch a
        // hub's host, its HFC or its port 1, or reboot it: hardware of the
        // server that every client of it depends on. They are compared as
        // the hub manager compares them, so exactly the texts it acts on
        // are kept back.
        return wxString(argument2).Trim(false).Upper().StartsWith("ONCLIENT")
            || HubWords::requestFor(argument2).has_value();
    }
    return false;
}

bool CommandAccess::isAdministrator(
    const std::optional<PeerCredentials>& peer, const std::string& adminGroup, uid_t processUser)
{
    if (!peer)
        return false;
    if (peer->uid == 0 || peer->uid == processUser)
        return true;
    const std::optional<gid_t> admins = groupId(adminGroup);
    return admins && userIsInGroup(peer->uid, peer->gid, *admins);
}

wxString CommandAccess::refusal(const wxString& commandWord, const std::string& adminGroup)
{
    return wxString::Format(
        "ERROR: \"%s\" is not permitted for this user; it needs root, the user running the "
        "client or a member of group \"%s\"",
        wxString(commandWord).Trim(true).Trim(false).Upper(), wxString::FromUTF8(adminGroup));
}

wxString CommandAccess::canonicalKey(const wxString& key)
{
    std::vector<wxString> parts;
    wxStringTokenizer tokens(key, "/", wxTOKEN_STRTOK);
    while (tokens.HasMoreTokens()) {
        const wxString part = tokens.GetNextToken();
        if (part == ".")
            continue;
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    wxString canonical;
    for (const wxString& part : parts)
        canonical << "/" << part;
    return canonical.empty() ? wxString("/") : canonical;
}
