#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

// A program a test started that did not end by itself with a status of its
// own (a crash, an abort, a hang cut short, a sanitizer's report) is a
// fault of that program, whatever the test's own checks then say of its
// exit status. These lines put it in the test's output, where the run's
// classifier (scripts/ctest-failures) reads it and refuses to forgive the
// test on a rerun; its patterns match the prefixes written here. Each line
// is also counted, so that the test program's verdict at its end
// (TestProgramHarness) does not call its failure a plain failed check, and
// the test programs' harness makes each fail the running case.

// The exit status every sanitizer of the tests' builds ends a program with
// when it reports, leaks included (their "exitcode" option, set for the test
// programs and every program they start): a status no program of ours
// gives, so a report is never taken for the program's own failing status.
inline constexpr int kSanitizerReportStatus = 86;
// The status the product's program ends with when a thread of its own is
// still running at its end (its exit check in sanitized builds): a fault
// of the program, judged like a report.
inline constexpr int kThreadsLeftRunningStatus = 70;

// "CHILD ENDED BY SIGNAL: <command> (pid <pid>) ended by signal <n> (SIG<NAME>)"
void writeChildEndedBySignal(const std::string& command, pid_t pid, int signalNumber);
// "CHILD KILLED AT ITS LIMIT: <command> (pid <pid>) had not ended after <n> ms"
void writeChildKilledAtLimit(const std::string& command, pid_t pid, std::chrono::milliseconds limit);
// "CHILD KILLED AT ITS LIMIT: <command> (pid <pid>) had not ended <n> ms after it was asked to end (SIGTERM)"
void writeChildKilledWhenAsked(const std::string& command, pid_t pid, std::chrono::milliseconds grace);
// "CHILD REPORTED BY A SANITIZER: <command> (pid <pid>) ended with status <n>: <the report's first line>",
// the line taken from report (the report's file, or the program's output).
void writeChildReportedBySanitizer(const std::string& command, pid_t pid, int status, const std::string& report);
// "CHILD LEFT A THREAD RUNNING: <command> (pid <pid>) ended with status 70: <its line naming the thread>"
void writeChildLeftAThreadRunning(const std::string& command, pid_t pid, const std::string& output);
// "CHILD RAISED AN UNCAUGHT EXCEPTION: <command> (pid <pid>) ended with status <n>: <the exception's line>"
void writeChildRaisedAnException(const std::string& command, pid_t pid, int status, const std::string& output);

// True when a Python program's output holds the traceback of an exception
// that ended it or one of its threads.
[[nodiscard]] bool showsAnUncaughtException(const std::string& output);

// "CHILD WAIT RAN OUT: <command> (pid <pid>): no "<text>" in its output after <n> ms": explains a
// check that then fails; not a fault of the program, so neither counted nor reacted to.
void writeChildWaitRanOut(const std::string& command, pid_t pid, const std::string& text,
    std::chrono::milliseconds limit);

// How many of the lines above this process has written.
[[nodiscard]] int childEndingLinesWritten();

// Runs react after each line is written (the test programs' harness fails
// the running case there); nothing by default, as in the benchmarks.
void reactToChildEndingLines(void (*react)());
