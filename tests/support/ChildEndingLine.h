#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

// A program a test started and waited for that did not end by itself (a
// crash, an abort, a hang cut short) is a fault of that program, whatever
// the test's own checks then say of its exit status. These lines put it in
// the test's output, where the run's classifier (scripts/ctest-failures)
// reads it and refuses to forgive the test on a rerun. Its patterns match
// the prefixes written here.

// "CHILD ENDED BY SIGNAL: <command> (pid <pid>) ended by signal <n> (SIG<NAME>)"
void writeChildEndedBySignal(const std::string& command, pid_t pid, int signalNumber);
// "CHILD KILLED AT ITS LIMIT: <command> (pid <pid>) had not ended after <n> ms"
void writeChildKilledAtLimit(const std::string& command, pid_t pid, std::chrono::milliseconds limit);
