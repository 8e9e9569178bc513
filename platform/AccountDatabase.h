#pragma once

#include <sys/types.h> // for uid_t, gid_t

#include <optional>
#include <string>

#include "PlatformRoot.h"

// Looks up user and group ids by name, as the system's account database
// knows them. Under the real root that is the system's own database; under
// another platform root it is the root's "etc/passwd" and "etc/group" (the
// usual colon-separated lines), so that a test can give its stand-in system
// the accounts the service installation expects ("root", "wheel") without
// touching this machine's.
class AccountDatabase {
public:
    explicit AccountDatabase(PlatformRoot root);

    // The id, or nothing when the name is unknown; *error (when given)
    // receives the system error number of a failed look-up, 0 when the
    // name is simply not there.
    [[nodiscard]] std::optional<uid_t> userId(const std::string& name, int* error = nullptr) const;
    [[nodiscard]] std::optional<gid_t> groupId(const std::string& name, int* error = nullptr) const;

private:
    PlatformRoot root_;
};
