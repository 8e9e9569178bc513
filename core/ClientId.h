#pragma once

#include <functional>
#include <optional>
#include <string>

#include <wx/string.h>

class Application;

// The name by which this client introduces itself to servers in its hello
// message, and which the device-password dialog shows as the user name.
//
// "/General/ClientId" without white space at its ends when that is not
// empty. Otherwise "name (login)": both are the "SUDO_USER" environment
// variable when it is set and not empty, so a client started through sudo
// is named after the person rather than root; else the real user's full
// name (the password entry's GECOS field up to its first ",") and login
// name. A user without a full name gives " (login)", and without a password
// entry " ()". Made anew at every call, never written to the configuration.
// Any thread; the configuration read goes through the application.
[[nodiscard]] wxString getClientId(Application& app);

// The real user's password entry as the C library gives it: bytes in the
// process's multibyte encoding.
struct UserAccount {
    std::string gecos;
    std::string login;
};

// Finds the real user's password entry; nothing when there is none.
using UserAccountLookup = std::function<std::optional<UserAccount>()>;

// getClientId with the password database replaced, so that accounts without
// a full name, without an entry or with a long one can be tried.
[[nodiscard]] wxString getClientId(Application& app, const UserAccountLookup& lookUpUser);

// The real user id's entry in the system's password database.
[[nodiscard]] std::optional<UserAccount> lookUpRealUser();
