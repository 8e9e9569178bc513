/*
 * Passes both calls straight to CommandRunner, whose result goes back to the caller unchanged.
 */
#include "PrivilegedRunner.h"

#include "CommandRunner.h"

CommandResult PrivilegedRunner::run(const std::vector<std::string>& arguments)
{
    return CommandRunner::run(arguments);
}

CommandResult PrivilegedRunner::start(const std::vector<std::string>& arguments)
{
    return CommandRunner::start(arguments);
}
