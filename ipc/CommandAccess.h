#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include <wx/string.h>

#include "PeerCredentials.h"

// Which local-interface commands only an administrator may run, and who
// that is.
//
// The socket is open to every user of the machine, so commands that change
// or delete stored configuration (the client's or a server's), act on every
// device or server at once or on a server's hubs, erase the log, define
// hooks that run shell commands, post arbitrary bus events, end the
// program, or read stored secrets are kept for root, the user the client
// runs as, and the members of one group. Every other command stays open to
// everyone, as scripts expect; the rendezvous PINs in their answers are
// shown to administrators only.
class CommandAccess {
public:
    CommandAccess() = delete;

    // The configuration key naming the administrators' group, and its default.
    static constexpr const char* kAdminGroupKey = "/General/IPCAdminGroup";
    static constexpr const char* kDefaultAdminGroup = "sudo";

    // Whether a command needs an administrator. commandWord is the word the
    // dispatcher matched (case and surrounding blanks do not matter);
    // argument1 and argument2 are the request's second and third
    // comma-separated tokens exactly as the dispatcher passes them on, since
    // for some commands the arguments decide (the key a configuration read
    // names, the text of a custom event).
    [[nodiscard]] static bool isPrivileged(
        const wxString& commandWord, const wxString& argument1, const wxString& argument2);

    // Whether the requester may run privileged commands: root, the user
    // processUser, or a member of adminGroup (as primary or supplementary
    // group). A request without credentials (the named pipes) never may.
    [[nodiscard]] static bool isAdministrator(
        const std::optional<PeerCredentials>& peer, const std::string& adminGroup, uid_t processUser);

    // The reply to a privileged command from anybody else.
    [[nodiscard]] static wxString refusal(const wxString& commandWord, const std::string& adminGroup);

    // A configuration key as the configuration file resolves it: relative
    // to the root, empty and "." parts dropped, ".." going one group up.
    [[nodiscard]] static wxString canonicalKey(const wxString& key);
};
