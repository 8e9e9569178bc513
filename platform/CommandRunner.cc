/*
 * Starts a program with posix_spawnp and, for run, waits for it and translates its wait status
 * into a CommandResult. Both entry points share spawn, which sets either started or error; run
 * returns early when nothing was started, as there is then no child to wait for.
 */
#include "CommandRunner.h"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>

#include "ChildSignalMask.h"

extern char** environ;

namespace {

CommandResult spawn(const std::vector<std::string>& arguments, pid_t* child)
{
    CommandResult result;
    if (arguments.empty()) {
        result.error = EINVAL;
        return result;
    }
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const ChildSignalMask mask;
    // posix_spawnp hands back the error number as its result, so errno is not consulted here.
    const int error = posix_spawnp(child, argv[0], nullptr, mask.attributes(), argv.data(), environ);
    if (error != 0) {
        result.error = error;
        return result;
    }
    result.started = true;
    return result;
}

} // namespace

CommandResult CommandRunner::run(const std::vector<std::string>& arguments)
{
    pid_t child = -1;
    CommandResult result = spawn(arguments, &child);
    if (!result.started)
        return result;
    int status = 0;
    pid_t waited;
    // A signal handled during the wait can end waitpid with EINTR while the child still runs, so
    // the wait is repeated.
    do
        waited = waitpid(child, &status, 0);
    while (waited < 0 && errno == EINTR);
    if (waited < 0) {
        result.error = errno;
        return result;
    }
    result.waited = true;
    result.waitStatus = status;
    // An exit with status 3 gives 3; an end by SIGKILL, signal 9, gives 137.
    if (WIFEXITED(status))
        result.exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.exitStatus = 128 + WTERMSIG(status);
    return result;
}

CommandResult CommandRunner::start(const std::vector<std::string>& arguments)
{
    pid_t child = -1;
    return spawn(arguments, &child);
}
