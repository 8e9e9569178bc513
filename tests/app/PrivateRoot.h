#pragma once

#include <string>

#include "ScopedEnvironmentVariable.h"
#include "TempDir.h"

// A private platform root for the client children of one test, with the
// toolkit's leaks suppressed in them so their output is their own: their
// local interface and stand-in system live in a private folder, never the
// machine's.
class PrivateRoot {
public:
    PrivateRoot();

    [[nodiscard]] std::string socketPath() const;
    // Where a client started as a service listens: root's service keeps its
    // socket in its own run folder, anyone else's in the shared one.
    [[nodiscard]] std::string serviceSocketPath() const;

    TempDir dir;

private:
    ScopedEnvironmentVariable root_;
    ScopedEnvironmentVariable lsan_;
};
