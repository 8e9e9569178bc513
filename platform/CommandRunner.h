#pragma once

#include <string>
#include <vector>

#include "CommandResult.h"

// Runs programs from an argument vector, never through a shell: paths and
// texts of the user (a bundle in a folder with blanks or quotes, a
// configuration path) reach the program as they are, with no chance of
// being read as shell syntax. The program is looked up on PATH when its
// name has no "/". The child inherits the environment, so it sees the same
// platform root.
class CommandRunner {
public:
    // Starts the program and waits for it to end.
    [[nodiscard]] static CommandResult run(const std::vector<std::string>& arguments);
    // Starts the program and leaves it running on its own; waited stays
    // false. For a process that ends soon after and does not care how the
    // command ends.
    [[nodiscard]] static CommandResult start(const std::vector<std::string>& arguments);
};
