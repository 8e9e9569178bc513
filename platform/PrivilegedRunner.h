#pragma once

#include <string>
#include <vector>

#include "CommandResult.h"

// Runs a command with administrator rights, as the windowed client and the
// service front end do to install, remove or restart the service: the
// system asks for an administrator's password, then runs the argument
// vector as the superuser.
//
// This machine has no such prompt, so the stand-in runs the vector
// directly, as the current user, with the environment (and so the platform
// root) of this process. It never builds shell text from the arguments.
class PrivilegedRunner {
public:
    // Runs the command and waits for it.
    [[nodiscard]] static CommandResult run(const std::vector<std::string>& arguments);
    // Starts the command in the background; for a process that is about to
    // end, as the windowed client is when it installs the service on exit.
    [[nodiscard]] static CommandResult start(const std::vector<std::string>& arguments);
};
