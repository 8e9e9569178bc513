#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm> // for std::find
#include <stdexcept>
#include <utility> // for std::exchange

#include "ChildEndingLine.h"
#include "SpawnTiedChild.h"

namespace {

// Enough to tell the program and its arguments apart in a test's output;
// some tests pass whole scripts as arguments.
constexpr std::size_t kCommandShown = 200;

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

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& arguments)
    : command_(commandOf(arguments))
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

    pid_ = spawnTiedChild(arguments, input[0], output[1], output[1]);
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
    reader_ = std::thread(&ChildProcess::readOutputThreadRoutine, this);
}

ChildProcess::~ChildProcess()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    // The child's end of the output pipe died with it, so the reader sees
    // the end of the output and returns.
    if (reader_.joinable())
        reader_.join();
    closeIfOpen(input_);
    closeIfOpen(outputFd_);
}

void ChildProcess::readOutputThreadRoutine()
{
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(outputFd_, buffer, sizeof buffer);
        std::lock_guard lock(mutex_);
        if (got <= 0) {
            ended_ = true;
            changed_.notify_all();
            return;
        }
        output_.append(buffer, static_cast<std::size_t>(got));
        changed_.notify_all();
    }
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds limit, std::size_t offset)
{
    const auto found = [&] {
        return output_.size() >= offset && output_.find(text, offset) != std::string::npos;
    };
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return found() || ended_; });
    return found();
}

std::string ChildProcess::waitForLine(const std::string& prefix, std::chrono::milliseconds limit)
{
    std::string line;
    const auto found = [&] {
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
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return found() || ended_; });
    return line;
}

std::string ChildProcess::output() const
{
    std::lock_guard lock(mutex_);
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
    signalsSent_.push_back(signalNumber);
    ::kill(pid_, signalNumber);
}

int ChildProcess::wait(std::chrono::milliseconds limit)
{
    if (pid_ <= 0)
        return -1;
    // The output ends when the process exits (or closes it first), so a
    // blocking reap after that returns promptly.
    bool ended = false;
    {
        std::unique_lock lock(mutex_);
        ended = changed_.wait_for(lock, limit, [this] { return ended_; });
    }
    if (!ended)
        ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    const pid_t pid = std::exchange(pid_, -1);
    endingSignal_ = ended && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (!ended)
        writeChildKilledAtLimit(command_, pid, limit);
    else if (endingSignal_ != 0
        && std::find(signalsSent_.begin(), signalsSent_.end(), endingSignal_) == signalsSent_.end())
        writeChildEndedBySignal(command_, pid, endingSignal_);
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
