#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A peer program run by a test: its standard input is a pipe the test
// writes to, its standard output and error are collected as they come. The
// process is killed and reaped when the object dies, so no test leaves one
// behind, whatever it asserted; and the kernel kills it when the thread
// that made the object ends, so neither does a test that crashes.
class ChildProcess {
public:
    // Starts arguments[0] (a path) with the arguments; throws when it
    // cannot be started.
    explicit ChildProcess(const std::vector<std::string>& arguments);
    ~ChildProcess();

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ChildProcess(ChildProcess&&) = delete;
    ChildProcess& operator=(ChildProcess&&) = delete;

    // Waits until the output from offset on contains text (true) or the
    // limit passes or the output ends without it (false).
    bool waitForOutput(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds { 10 },
        std::size_t offset = 0);
    // The output line that starts with prefix, without the prefix, waiting
    // for it as waitForOutput does; empty when it does not come.
    std::string waitForLine(
        const std::string& prefix, std::chrono::milliseconds limit = std::chrono::seconds { 10 });
    [[nodiscard]] std::string output() const;

    [[nodiscard]] pid_t pid() const { return pid_; }

    void writeInput(const std::string& text);
    // Sends the signal to the process while it runs.
    void sendSignal(int signalNumber);
    void closeInput();

    // Waits for the process to end, as long as the limit allows; its exit
    // status, or -1 when it did not end by itself in time (it is killed
    // then) or a signal ended it. Either of those, unless the signal was
    // one this object sent, is also written as a line into the test's
    // output (ChildEndingLine.h), so that a crash or a hang of the program
    // under test shows as what it is, not as a check that failed on -1.
    int wait(std::chrono::milliseconds limit = std::chrono::seconds { 30 });
    // After wait: the signal that ended the process by itself (an abort, a
    // crash), or 0 when it exited, was killed for its time or not waited for.
    [[nodiscard]] int endingSignal() const { return endingSignal_; }

private:
    void readOutputThreadRoutine();

    // The command as the ending lines name it: its words, cut short.
    std::string command_;
    pid_t pid_ = -1;
    int endingSignal_ = 0;
    std::vector<int> signalsSent_;
    int input_ = -1;
    int outputFd_ = -1;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string output_; // guarded by mutex_
    bool ended_ = false; // guarded by mutex_
    std::thread reader_;
};
