#include "ChildEndingLine.h"

#include <string.h> // for sigabbrev_np

#include <cstdio>

void writeChildEndedBySignal(const std::string& command, pid_t pid, int signalNumber)
{
    const char* name = ::sigabbrev_np(signalNumber);
    // Straight to the descriptor's stream and flushed: the test may be about
    // to fail and end its program, and the line must be in its output then.
    std::fprintf(stderr, "CHILD ENDED BY SIGNAL: %s (pid %d) ended by signal %d (SIG%s)\n", command.c_str(),
        static_cast<int>(pid), signalNumber, name != nullptr ? name : "?");
    std::fflush(stderr);
}

void writeChildKilledAtLimit(const std::string& command, pid_t pid, std::chrono::milliseconds limit)
{
    std::fprintf(stderr, "CHILD KILLED AT ITS LIMIT: %s (pid %d) had not ended after %lld ms\n", command.c_str(),
        static_cast<int>(pid), static_cast<long long>(limit.count()));
    std::fflush(stderr);
}
