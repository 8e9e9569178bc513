#pragma once

#include <functional>

#include <wx/string.h>

#include "PlatformRoot.h"

// What the service installation acts on. Tests give a private platform
// root, an executable inside a bundle of their own and their own answer to
// "are we the superuser".
struct ServiceEnvironment {
    PlatformRoot root = PlatformRoot::fromEnvironment();
    // Empty: the running executable's path.
    wxString executablePath;
    // Empty: whether the effective user id is 0.
    std::function<bool()> isSuperuser;
};
