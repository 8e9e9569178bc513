#include "SpawnTiedChild.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace {

void closeBoth(const int fds[2])
{
    ::close(fds[0]);
    ::close(fds[1]);
}

} // namespace

pid_t spawnTiedChild(const std::vector<std::string>& arguments, int input, int output, int error,
    const std::vector<std::string>* environment)
{
    if (arguments.empty()) {
        errno = EINVAL;
        return -1;
    }
    // Everything the child needs is made before the fork: the test has
    // other threads, so the child may only make async-signal-safe calls.
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (environment != nullptr) {
        for (const std::string& entry : *environment)
            envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
    }
    char** const childEnvironment = environment != nullptr ? envp.data() : environ;
    // Closed by a successful exec; carries the child's errno otherwise, so
    // a missing program fails here, as posix_spawn reports it.
    int status[2];
    if (::pipe2(status, O_CLOEXEC) != 0)
        return -1;
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    if (pid < 0) {
        const int forkError = errno;
        closeBoth(status);
        errno = forkError;
        return -1;
    }
    if (pid == 0) {
        // A parent that died before the signal was asked for has already
        // handed this process to another: end at once rather than linger.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(127);
        // A group of its own, which takes in whatever it starts in turn, so
        // that the test can end them all at once: a program that hands its
        // output to a child of its own must not outlive the test through it.
        if (::setpgid(0, 0) != 0)
            ::_exit(127);
        const int wanted[3] = { input, output, error };
        bool redirected = true;
        for (int target = 0; target < 3 && redirected; ++target)
            redirected = wanted[target] < 0 || ::dup2(wanted[target], target) == target;
        // A test that holds an application object has SIGTERM blocked in
        // its threads; the child starts with nothing blocked, as from a shell.
        sigset_t none;
        sigemptyset(&none);
        if (redirected && ::sigprocmask(SIG_SETMASK, &none, nullptr) == 0)
            ::execve(argv[0], argv.data(), childEnvironment);
        const int childError = errno;
        (void)!::write(status[1], &childError, sizeof childError);
        ::_exit(127);
    }

    ::close(status[1]);
    int childError = 0;
    ssize_t got;
    do
        got = ::read(status[0], &childError, sizeof childError);
    while (got < 0 && errno == EINTR);
    ::close(status[0]);
    if (got > 0) {
        ::waitpid(pid, nullptr, 0);
        errno = childError;
        return -1;
    }
    return pid;
}
