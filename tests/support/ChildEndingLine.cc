#include "ChildEndingLine.h"

#include <string.h> // for sigabbrev_np

#include <atomic>
#include <cstdio>
#include <string_view>

namespace {

std::atomic<int> linesWritten { 0 };

// The first line of a sanitizer's report in a program's output: every
// report names its tool (or the tool's short name, in the address
// sanitizer's refusals to start), or is a runtime error of the
// undefined-behaviour check.
std::string_view reportLineOf(std::string_view output)
{
    for (std::size_t start = 0; start < output.size();) {
        std::size_t end = output.find('\n', start);
        if (end == std::string_view::npos)
            end = output.size();
        const std::string_view line = output.substr(start, end - start);
        if (line.find("Sanitizer") != std::string_view::npos || line.find("ASan ") != std::string_view::npos
            || line.find(": runtime error: ") != std::string_view::npos)
            return line;
        start = end + 1;
    }
    return "(no report in its output)";
}

std::atomic<void (*)()> reaction { nullptr };

// Straight to the descriptor's stream and flushed: the test may be about
// to fail and end its program, and the line must be in its output then.
template <typename... Arguments> void writeLine(const char* format, Arguments... arguments)
{
    ++linesWritten;
    std::fprintf(stderr, format, arguments...);
    std::fflush(stderr);
    if (void (*react)() = reaction.load())
        react();
}

} // namespace

void writeChildEndedBySignal(const std::string& command, pid_t pid, int signalNumber)
{
    const char* name = ::sigabbrev_np(signalNumber);
    writeLine("CHILD ENDED BY SIGNAL: %s (pid %d) ended by signal %d (SIG%s)\n", command.c_str(),
        static_cast<int>(pid), signalNumber, name != nullptr ? name : "?");
}

void writeChildKilledAtLimit(const std::string& command, pid_t pid, std::chrono::milliseconds limit)
{
    writeLine("CHILD KILLED AT ITS LIMIT: %s (pid %d) had not ended after %lld ms\n", command.c_str(),
        static_cast<int>(pid), static_cast<long long>(limit.count()));
}

void writeChildReportedBySanitizer(const std::string& command, pid_t pid, const std::string& output)
{
    const std::string_view line = reportLineOf(output);
    writeLine("CHILD REPORTED BY A SANITIZER: %s (pid %d) ended with status %d: %.*s\n", command.c_str(),
        static_cast<int>(pid), kSanitizerReportStatus, static_cast<int>(line.size()), line.data());
}

int childEndingLinesWritten()
{
    return linesWritten.load();
}

void reactToChildEndingLines(void (*react)())
{
    reaction.store(react);
}
