#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h> // for SYS_pidfd_open
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm> // for std::find, std::max
#include <cerrno>
#include <stdexcept>
#include <string_view>
#include <utility> // for std::exchange

#include "ChildEndingLine.h"
#include "MutexLock.h"
#include "SanitizerReportFolder.h"
#include "SpawnTiedChild.h"

namespace {

// Enough to tell the program and its arguments apart in a test's output;
// some tests pass whole scripts as arguments.
constexpr std::size_t kCommandShown = 200;
// How long a process still running when its object goes has to end once
// asked: a sanitized client ends its connections, joins its threads and
// runs the leak check, which on a loaded machine has taken seconds.
constexpr auto kEndGrace = std::chrono::seconds { 30 };
// How long after its last output a program of this build is left to end by
// itself before it is asked to: one that says its last line and exits is
// then between that line and its leak check (its static objects going),
// where a request to end would still end it without its report; once in
// the check it ignores the request (LeakCheckSignals.cc). A program that
// has been quiet longer is not waited for, nor is one of the system's (an
// interpreter running a peer, a shell), which has no such check.
constexpr auto kSettle = std::chrono::milliseconds { 300 };

// Whether the process runs a program of the system's rather than one of
// this build's.
bool runsASystemProgram(pid_t pid)
{
    char target[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0)
        return false;
    const std::string_view path(target, static_cast<std::size_t>(length));
    return path.substr(0, 5) == "/usr/" || path.substr(0, 5) == "/bin/" || path.substr(0, 6) == "/sbin/";
}

// The program a command runs, for the name of its report folder: past the
// launchers the tests put in front of it.
std::string programOf(const std::vector<std::string>& arguments)
{
    static const char* const launchers[] = { "env", "python3", "sh", "bash", "setpriv", "unshare", "nsenter",
        "ip", "taskset", "timeout", "stdbuf" };
    for (const std::string& word : arguments) {
        const std::string name = word.substr(word.rfind('/') + 1);
        if (word.empty() || word[0] == '-' || word.find('=') != std::string::npos
            || std::find(std::begin(launchers), std::end(launchers), name) != std::end(launchers))
            continue;
        return name;
    }
    return arguments.empty() ? "child" : arguments[0];
}

std::string commandOf(const std::vector<std::string>& arguments)
{
    std::string command;
    for (const std::string& word : arguments) {
        if (!command.empty())
            command += ' ';
        command += word;
        if (command.size() > kCommandShown) {
            command.resize(kCommandShown);
            command += "...";
            break;
        }
    }
    return command;
}

void closeIfOpen(int& fd)
{
    if (fd != -1)
        ::close(fd);
    fd = -1;
}

bool contains(const std::vector<int>& signals, int signalNumber)
{
    return std::find(signals.begin(), signals.end(), signalNumber) != signals.end();
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& arguments)
    : command_(commandOf(arguments))
    , endGrace_(kEndGrace)
{
    int input[2];
    int output[2];
    if (pipe2(input, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make a pipe");
    if (pipe2(output, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        throw std::runtime_error("cannot make a pipe");
    }

    reportFolder_ = SanitizerReportFolder::makeChildFolder(programOf(arguments));
    const std::vector<std::string> environment = SanitizerReportFolder::childEnvironment(reportFolder_);
    pid_ = spawnTiedChild(arguments, input[0], output[1], output[1], &environment);
    ::close(input[0]);
    ::close(output[1]);
    input_ = input[1];
    outputFd_ = output[0];
    if (pid_ < 0) {
        pid_ = -1;
        closeIfOpen(input_);
        closeIfOpen(outputFd_);
        throw std::runtime_error("cannot start " + arguments[0]);
    }
    group_ = pid_;
    // Not yet reaped, so the number still names this very process.
    processFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (processFd_ < 0 || stopFd_ < 0 || ::fcntl(outputFd_, F_SETFL, O_NONBLOCK) != 0) {
        killGroup();
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        closeIfOpen(processFd_);
        closeIfOpen(stopFd_);
        closeIfOpen(input_);
        closeIfOpen(outputFd_);
        throw std::runtime_error("cannot watch " + arguments[0]);
    }
    reader_ = std::thread(&ChildProcess::readOutputThreadRoutine, this);
}

ChildProcess::~ChildProcess()
{
    if (pid_ > 0) {
        // A process that is ending by itself (writing its report, running
        // the leak check) must not be cut short: it is only asked to end,
        // as the system asks a program to, and what it says as it ends is
        // judged. A process that has ended already is judged at once.
        std::chrono::steady_clock::time_point settled;
        if (!runsASystemProgram(pid_)) {
            MutexLock lock(mutex_);
            settled = lastOutput_ + kSettle;
        }
        const auto settle = std::chrono::duration_cast<std::chrono::milliseconds>(
            settled - std::chrono::steady_clock::now());
        bool ended = waitForEnd(std::max(settle, std::chrono::milliseconds { 0 }));
        if (!ended) {
            sendSignal(SIGTERM);
            // A process the test stopped cannot end until it goes on.
            ::kill(pid_, SIGCONT);
            ended = waitForEnd(endGrace_);
        }
        if (ended) {
            (void)reap();
        } else {
            killGroup();
            ::waitpid(pid_, nullptr, 0);
            const pid_t pid = std::exchange(pid_, -1);
            if (!contains(signalsExpected_, SIGKILL))
                writeChildKilledWhenAsked(command_, pid, endGrace_);
        }
    }
    // What the process started and left running, holding the output or not.
    killGroup();
    if (reader_.joinable()) {
        const std::uint64_t one = 1;
        (void)!::write(stopFd_, &one, sizeof one);
        reader_.join();
    }
    closeIfOpen(processFd_);
    closeIfOpen(stopFd_);
    closeIfOpen(input_);
    closeIfOpen(outputFd_);
}

bool ChildProcess::waitForEnd(std::chrono::milliseconds limit)
{
    MutexLock lock(mutex_);
    return lock.waitFor(changed_, limit, [this] {
        mutex_.assertHeld();
        return exited_;
    });
}

void ChildProcess::killGroup()
{
    if (group_ > 0)
        ::kill(-group_, SIGKILL);
}

void ChildProcess::readOutputThreadRoutine()
{
    // Reads what is in the pipe now; false once the output has ended.
    const auto drain = [this] {
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(outputFd_, buffer, sizeof buffer);
            if (got > 0) {
                MutexLock lock(mutex_);
                output_.append(buffer, static_cast<std::size_t>(got));
                lastOutput_ = std::chrono::steady_clock::now();
                changed_.notify_all();
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            return got < 0 && errno == EAGAIN;
        }
    };
    bool outputOpen = true;
    bool running = true;
    while (outputOpen || running) {
        pollfd entries[] = {
            { .fd = outputOpen ? outputFd_ : -1, .events = POLLIN, .revents = 0 },
            { .fd = running ? processFd_ : -1, .events = POLLIN, .revents = 0 },
            { .fd = stopFd_, .events = POLLIN, .revents = 0 },
        };
        if (::poll(entries, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (entries[2].revents != 0)
            break;
        if (entries[0].revents != 0)
            outputOpen = drain();
        if (entries[1].revents != 0) {
            // Everything the process wrote is in the pipe by now, whatever
            // a child of its own still writes after it.
            if (outputOpen)
                outputOpen = drain();
            running = false;
        }
        MutexLock lock(mutex_);
        exited_ = !running;
        outputEnded_ = !outputOpen;
        changed_.notify_all();
    }
    MutexLock lock(mutex_);
    outputEnded_ = true;
    changed_.notify_all();
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds limit, std::size_t offset)
{
    const auto found = [&] {
        mutex_.assertHeld();
        return output_.size() >= offset && output_.find(text, offset) != std::string::npos;
    };
    MutexLock lock(mutex_);
    (void)lock.waitFor(changed_, limit, [&] {
        mutex_.assertHeld();
        return found() || outputEnded_;
    });
    const bool foundIt = found();
    const bool ranOut = !foundIt && !outputEnded_;
    lock.unlock();
    if (ranOut)
        writeChildWaitRanOut(command_, pid_, text, limit);
    return foundIt;
}

std::string ChildProcess::waitForLine(const std::string& prefix, std::chrono::milliseconds limit)
{
    std::string line;
    const auto found = [&] {
        mutex_.assertHeld();
        for (std::size_t start = 0; start < output_.size();) {
            const std::size_t end = output_.find('\n', start);
            if (end == std::string::npos)
                return false;
            if (output_.compare(start, prefix.size(), prefix) == 0) {
                line = output_.substr(start + prefix.size(), end - start - prefix.size());
                return true;
            }
            start = end + 1;
        }
        return false;
    };
    MutexLock lock(mutex_);
    (void)lock.waitFor(changed_, limit, [&] {
        mutex_.assertHeld();
        return found() || outputEnded_;
    });
    const bool ranOut = line.empty() && !outputEnded_;
    lock.unlock();
    if (ranOut)
        writeChildWaitRanOut(command_, pid_, prefix, limit);
    return line;
}

std::string ChildProcess::output() const
{
    MutexLock lock(mutex_);
    return output_;
}

void ChildProcess::writeInput(const std::string& text)
{
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t put = ::write(input_, text.data() + written, text.size() - written);
        if (put <= 0)
            return;
        written += static_cast<std::size_t>(put);
    }
}

void ChildProcess::closeInput()
{
    closeIfOpen(input_);
}

void ChildProcess::sendSignal(int signalNumber)
{
    if (pid_ <= 0)
        return;
    // Only a signal that reached the running process can have ended it.
    siginfo_t info {};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0)
        signalsSent_.push_back(signalNumber);
    ::kill(pid_, signalNumber);
}

void ChildProcess::expectEndingBySignal(int signalNumber)
{
    signalsExpected_.push_back(signalNumber);
}

void ChildProcess::expectSanitizerReport()
{
    reportExpected_ = true;
    SanitizerReportFolder::claim(reportFolder_);
}

void ChildProcess::expectUncaughtException()
{
    exceptionExpected_ = true;
}

int ChildProcess::wait(std::chrono::milliseconds limit)
{
    if (pid_ <= 0)
        return -1;
    bool ended = false;
    {
        MutexLock lock(mutex_);
        ended = lock.waitFor(changed_, limit, [this] {
            mutex_.assertHeld();
            return exited_;
        });
    }
    if (ended)
        return reap();
    killGroup();
    ::waitpid(pid_, nullptr, 0);
    writeChildKilledAtLimit(command_, std::exchange(pid_, -1), limit);
    endingSignal_ = 0;
    return -1;
}

int ChildProcess::reap()
{
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) { }
    return judge(std::exchange(pid_, -1), status);
}

int ChildProcess::judge(pid_t pid, int status)
{
    // Its own report, written to its folder rather than its output: added
    // to the output as if written there, where the test reads it.
    std::string report;
    if (const std::string file = SanitizerReportFolder::reportOf(reportFolder_, pid); !file.empty()) {
        report = SanitizerReportFolder::readReport(file);
        MutexLock lock(mutex_);
        output_ += report;
        changed_.notify_all();
    }
    const std::string said = output();
    if (WIFSIGNALED(status)) {
        endingSignal_ = WTERMSIG(status);
        // A report it had begun before the signal came is its own fault.
        if (!report.empty() && !reportExpected_)
            writeChildReportedBySanitizer(command_, pid, 128 + endingSignal_, report);
        else if (!contains(signalsSent_, endingSignal_) && !contains(signalsExpected_, endingSignal_))
            writeChildEndedBySignal(command_, pid, endingSignal_);
        return -1;
    }
    endingSignal_ = 0;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if ((code == kSanitizerReportStatus || !report.empty()) && !reportExpected_)
        writeChildReportedBySanitizer(command_, pid, code, report.empty() ? said : report);
    else if (code == kThreadsLeftRunningStatus)
        writeChildLeftAThreadRunning(command_, pid, said);
    else if (showsAnUncaughtException(said) && !exceptionExpected_)
        writeChildRaisedAnException(command_, pid, code, said);
    return code;
}
