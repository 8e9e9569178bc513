/*
 * Runs a Python script as a child process and reads its standard output through a pipe. The
 * constructor sets pid_ and output_ only after a successful spawn, so a pid_ of -1 means there is
 * no child to wait for. waitExit and the destructor first wait for the end without reaping, then
 * reap, which puts pid_ back to -1 so that the child is judged once. readLine collects bytes in
 * pending_ until a whole line is there.
 */
#include "PythonPeer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h> // for SYS_pidfd_open
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm> // for std::max
#include <cerrno>
#include <cstdint>
#include <utility> // for std::exchange

#include "ChildEndingLine.h"
#include "SanitizerReportFolder.h"
#include "SpawnTiedChild.h"

namespace {

constexpr const char* kPython = "/usr/bin/python3";
// How long a peer still running when its object goes has to end once asked.
constexpr auto kEndGrace = std::chrono::seconds { 30 };

} // namespace

PythonPeer::PythonPeer(const std::string& script, const std::vector<std::string>& arguments)
    : script_(script)
{
    int pipeFds[2];
    // Close-on-exec keeps both ends out of unrelated children, where a stray copy of the write end
    // would hold off end of file.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return;
    std::vector<std::string> words { kPython, script };
    words.insert(words.end(), arguments.begin(), arguments.end());
    const std::vector<std::string> environment
        = SanitizerReportFolder::childEnvironment(SanitizerReportFolder::makeChildFolder(script));
    // The write end is closed here right after the spawn, because a copy left open would keep
    // readLine from ever seeing end of file.
    const pid_t pid = spawnTiedChild(words, -1, pipeFds[1], -1, &environment);
    ::close(pipeFds[1]);
    if (pid < 0) {
        ::close(pipeFds[0]);
        return;
    }
    pid_ = pid;
    output_ = pipeFds[0];
}

PythonPeer::~PythonPeer()
{
    if (output_ >= 0)
        ::close(output_);
    if (pid_ <= 0)
        return;
    // A limit of 0 only asks whether the peer has already ended; if so, no signal is sent and
    // signalSent_ stays 0.
    if (!waitForEnd(std::chrono::milliseconds { 0 })) {
        signalSent_ = SIGTERM;
        ::kill(pid_, SIGTERM);
        if (!waitForEnd(kEndGrace)) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            writeChildKilledWhenAsked(script_, std::exchange(pid_, -1), kEndGrace);
            return;
        }
    }
    (void)reap();
}

bool PythonPeer::waitForEnd(std::chrono::milliseconds limit) const
{
    // A descriptor of the process becomes readable when the process ends,
    // so the wait is one poll with the limit rather than repeated reaps.
    // (The peer's output cannot tell: it may close it before it exits.)
    const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (process < 0)
        return true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int ready = 0;
    for (;;) {
        // Recomputed each round, so an interrupted poll does not extend the limit: with 10 s and a
        // signal after 4 s, the next poll gets about 6 s.
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd entry { .fd = process, .events = POLLIN, .revents = 0 };
        // A negative timeout would make poll wait without end, so a passed deadline becomes 0.
        ready = ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready >= 0 || errno != EINTR)
            break;
    }
    ::close(process);
    return ready > 0;
}

std::optional<int> PythonPeer::reap()
{
    int status = 0;
    pid_t reaped = 0;
    while ((reaped = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) { }
    // Cleared even when waitpid fails, so the destructor does not wait on this number again.
    const pid_t pid = std::exchange(pid_, -1);
    if (reaped != pid)
        return std::nullopt;
    if (WIFSIGNALED(status)) {
        if (WTERMSIG(status) != signalSent_)
            writeChildEndedBySignal(script_, pid, WTERMSIG(status));
        return std::nullopt;
    }
    if (!WIFEXITED(status))
        return std::nullopt;
    return WEXITSTATUS(status);
}

std::optional<std::string> PythonPeer::readLine(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Buffered text is searched before the deadline is checked: "ab\ncd" yields "ab" at once,
        // even with a limit of 0, and leaves "cd" for the next call.
        const auto end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (output_ < 0)
            return std::nullopt;
        if (left.count() <= 0) {
            writeChildWaitRanOut(script_, pid_, "a whole line", limit);
            return std::nullopt;
        }
        pollfd entry { .fd = output_, .events = POLLIN, .revents = 0 };
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            writeChildWaitRanOut(script_, pid_, "a whole line", limit);
            return std::nullopt;
        }
        if (ready < 0)
            return std::nullopt;
        char buffer[4096];
        const ssize_t got = ::read(output_, buffer, sizeof buffer);
        if (got <= 0)
            return std::nullopt;
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
}

std::optional<int> PythonPeer::waitExit(std::chrono::milliseconds limit)
{
    if (pid_ <= 0)
        return std::nullopt;
    if (!waitForEnd(limit)) {
        // Its end comes from the destructor, not from the peer.
        writeChildKilledAtLimit(script_, pid_, limit);
        return std::nullopt;
    }
    return reap();
}
