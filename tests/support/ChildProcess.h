#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <string>
#include <thread>
#include <vector>

#include "Mutex.h"
#include "ThreadAnnotations.h"

// A peer program run by a test: its standard input is a pipe the test
// writes to, its standard output and error are collected as they come. The
// process leads a group of its own. When the object goes, a process that
// has ended (or is ending by itself) is reaped and judged; one still
// running is asked to end with SIGTERM, as the system asks a program to,
// and given a bounded grace to end and be judged; only one that does not
// end then is killed, with what it left running in its group. So no test
// leaves a process behind, whatever it asserted, and none loses the report
// a process writes as it ends. The kernel kills the process when the
// thread that made the object ends, so neither does a test that crashes.
//
// A process that does not end by itself with a status of its own (a crash,
// an abort, a sanitizer's report, threads left running at its end, an
// uncaught Python exception, a hang cut short at the limit, no end when
// asked) is named by a line in the test's output (ChildEndingLine.h),
// whether the test waits for it, only reads its output or just destroys
// the object; unless the test said it meant the process to end so.
//
// Under a run's report folder (SanitizerReportFolder.h) the process and
// all it starts report into a folder of this object's own: its own report
// is added to its output as it ends, as if written there.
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
    // limit passes or the output ends without it (false). The output ends
    // when the process and whatever it started that holds it have ended.
    // A limit that passes is said in the test's output, naming the process
    // and the text (a line that explains a failing check, not a fault).
    bool waitForOutput(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds { 10 },
        std::size_t offset = 0);
    // The output line that starts with prefix, without the prefix, waiting
    // for it as waitForOutput does; empty when it does not come.
    std::string waitForLine(
        const std::string& prefix, std::chrono::milliseconds limit = std::chrono::seconds { 10 });
    [[nodiscard]] std::string output() const;

    [[nodiscard]] pid_t pid() const { return pid_; }

    void writeInput(const std::string& text);
    // Sends the signal to the process while it runs. A signal sent after
    // the process has ended is not taken for the cause of its end.
    void sendSignal(int signalNumber);
    void closeInput();

    // What the test means the process to end by, besides an exit status of
    // its own: a signal it raises on purpose (SIGKILL: the test lets the
    // object kill a process that does not end when asked), a sanitizer's
    // report it provokes (in the process or in anything it starts, whose
    // reports are then the test's alone), or an uncaught exception of a
    // Python peer. Such an ending writes no line.
    void expectEndingBySignal(int signalNumber);
    void expectSanitizerReport();
    void expectUncaughtException();
    // How long a process still running when the object goes has to end
    // once asked (30 s unless set).
    void setEndGrace(std::chrono::milliseconds grace) { endGrace_ = grace; }

    // Waits for the process itself to end, as long as the limit allows,
    // whatever else holds its output; its exit status, or -1 when it did
    // not end in time (its group is killed then) or a signal ended it.
    int wait(std::chrono::milliseconds limit = std::chrono::seconds { 30 });
    // After wait: the signal that ended the process by itself (an abort, a
    // crash), or 0 when it exited, was killed for its time or not waited for.
    [[nodiscard]] int endingSignal() const { return endingSignal_; }

private:
    void readOutputThreadRoutine();
    // Reaps the ended process and judges its end.
    int reap();
    // Writes the line of an end that was not one of the process's own or
    // the test's; the exit status or -1.
    int judge(pid_t pid, int status);
    void killGroup();
    // Waits up to limit for the process to end; true once it has.
    bool waitForEnd(std::chrono::milliseconds limit);

    // The command as the ending lines name it: its words, cut short.
    std::string command_;
    pid_t pid_ = -1;
    pid_t group_ = -1;
    // Becomes readable when the process ends, whoever holds its output.
    int processFd_ = -1;
    int input_ = -1;
    int outputFd_ = -1;
    // Written by the destructor: the reader stops even while a process that
    // left the group holds the output open.
    int stopFd_ = -1;
    int endingSignal_ = 0;
    std::vector<int> signalsSent_;
    std::vector<int> signalsExpected_;
    bool reportExpected_ = false;
    bool exceptionExpected_ = false;
    std::chrono::milliseconds endGrace_;
    // Where the process and what it starts write their sanitizers'
    // reports; empty outside a run's report folder.
    std::string reportFolder_;
    mutable Mutex mutex_;
    std::condition_variable changed_;
    std::string output_ QV_GUARDED_BY(mutex_);
    // The output has ended: every holder of its pipe has closed it.
    bool outputEnded_ QV_GUARDED_BY(mutex_) = false;
    // The process has ended, and everything it wrote is in output_.
    bool exited_ QV_GUARDED_BY(mutex_) = false;
    // When the output last grew: a process that has just said something
    // may be ending by itself.
    std::chrono::steady_clock::time_point lastOutput_ QV_GUARDED_BY(mutex_);
    std::thread reader_;
};
