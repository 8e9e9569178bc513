/*
 * Writes one line to standard error for each way a child program can end badly, with its command
 * and pid. Where the child's output or report explains the ending, a small search picks the one
 * line worth quoting. The lines about endings go through writeLine(), which counts, prints and
 * flushes, then calls the reaction if one is set; the line about a wait that ran out goes around
 * it. The count and the reaction are atomics shared by the whole process.
 */
#include "ChildEndingLine.h"

#include <string.h> // for sigabbrev_np

#include <algorithm> // for std::min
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
        // For a last line without a newline, end is the output's size, so start passes it and the
        // loop stops.
        start = end + 1;
    }
    return "(no report in its output)";
}

// The line of a Python traceback that names the exception: the first line
// after the traceback's frames that is not indented.
constexpr std::string_view kTraceback = "Traceback (most recent call last):";

// Quotes the first traceback in the output, so of several chained exceptions the earliest is
// named. For a heading followed by "  File ..." and then "ValueError: x", the indented line is
// skipped and "ValueError: x" is returned. If the output stops within the frames, the heading
// itself is the result. The view points into output, which must outlive it.
std::string_view exceptionLineOf(std::string_view output)
{
    const std::size_t traceback = output.find(kTraceback);
    if (traceback == std::string_view::npos)
        return "(no traceback in its output)";
    for (std::size_t start = output.find('\n', traceback); start != std::string_view::npos;) {
        ++start;
        std::size_t end = output.find('\n', start);
        if (end == std::string_view::npos)
            end = output.size();
        const std::string_view line = output.substr(start, end - start);
        if (!line.empty() && line[0] != ' ' && line[0] != '\t')
            return line;
        if (end == output.size())
            break;
        start = end;
    }
    return kTraceback;
}

std::string_view threadLineOf(std::string_view output)
{
    const std::size_t found = output.find("thread still running");
    if (found == std::string_view::npos)
        return "(no thread named in its output)";
    const std::size_t start = output.rfind('\n', found);
    // Without an earlier newline the text is on the first line, which begins at 0; otherwise the
    // line begins just past that newline.
    const std::size_t begin = start == std::string_view::npos ? 0 : start + 1;
    // npos is the largest std::size_t, so for a last line without a newline the minimum is the
    // output's size.
    const std::size_t end = std::min(output.find('\n', found), output.size());
    return output.substr(begin, end - begin);
}

std::atomic<void (*)()> reaction { nullptr };

// Straight to the descriptor's stream and flushed: the test may be about
// to fail and end its program, and the line must be in its output then.
template <typename... Arguments> void writeLine(const char* format, Arguments... arguments)
{
    // Counted before the reaction runs, so a reaction that asks for the count finds this line
    // included.
    ++linesWritten;
    std::fprintf(stderr, format, arguments...);
    std::fflush(stderr);
    // Loaded once into a local, so that the pointer tested is the one called even if another
    // thread replaces it in between.
    if (void (*react)() = reaction.load())
        react();
}

} // namespace

void writeChildEndedBySignal(const std::string& command, pid_t pid, int signalNumber)
{
    // The name comes without its prefix, "SEGV" for SIGSEGV, so the format adds "SIG". An unknown
    // number gives null, which is printed as "SIG?".
    const char* name = ::sigabbrev_np(signalNumber);
    writeLine("CHILD ENDED BY SIGNAL: %s (pid %d) ended by signal %d (SIG%s)\n", command.c_str(),
        static_cast<int>(pid), signalNumber, name != nullptr ? name : "?");
}

void writeChildKilledAtLimit(const std::string& command, pid_t pid, std::chrono::milliseconds limit)
{
    writeLine("CHILD KILLED AT ITS LIMIT: %s (pid %d) had not ended after %lld ms\n", command.c_str(),
        static_cast<int>(pid), static_cast<long long>(limit.count()));
}

void writeChildKilledWhenAsked(const std::string& command, pid_t pid, std::chrono::milliseconds grace)
{
    writeLine("CHILD KILLED AT ITS LIMIT: %s (pid %d) had not ended %lld ms after it was asked to end (SIGTERM)\n",
        command.c_str(), static_cast<int>(pid), static_cast<long long>(grace.count()));
}

void writeChildReportedBySanitizer(const std::string& command, pid_t pid, int status, const std::string& report)
{
    const std::string_view line = reportLineOf(report);
    // A view has no terminating null, so its length is passed as the precision of %.*s. For a
    // child ended by a signal, ChildProcess::judge() passes 128 plus the signal's number as the
    // status, such as 134 for signal 6.
    writeLine("CHILD REPORTED BY A SANITIZER: %s (pid %d) ended with status %d: %.*s\n", command.c_str(),
        static_cast<int>(pid), status, static_cast<int>(line.size()), line.data());
}

void writeChildLeftAThreadRunning(const std::string& command, pid_t pid, const std::string& output)
{
    const std::string_view line = threadLineOf(output);
    // There is no status parameter: ChildProcess::judge() comes here only for this one exit
    // status.
    writeLine("CHILD LEFT A THREAD RUNNING: %s (pid %d) ended with status %d: %.*s\n", command.c_str(),
        static_cast<int>(pid), kThreadsLeftRunningStatus, static_cast<int>(line.size()), line.data());
}

void writeChildRaisedAnException(const std::string& command, pid_t pid, int status, const std::string& output)
{
    const std::string_view line = exceptionLineOf(output);
    writeLine("CHILD RAISED AN UNCAUGHT EXCEPTION: %s (pid %d) ended with status %d: %.*s\n", command.c_str(),
        static_cast<int>(pid), status, static_cast<int>(line.size()), line.data());
}

bool showsAnUncaughtException(const std::string& output)
{
    // The same heading is what exceptionLineOf() looks for, so when this is true that search has a
    // traceback to start from.
    return output.find(kTraceback) != std::string::npos;
}

void writeChildWaitRanOut(
    const std::string& command, pid_t pid, const std::string& text, std::chrono::milliseconds limit)
{
    // A longer text is cut: of 300 bytes the first 120 are shown, while a text of 5 is shown
    // whole.
    constexpr std::size_t kTextShown = 120;
    std::fprintf(stderr, "CHILD WAIT RAN OUT: %s (pid %d): no \"%.*s\" in its output after %lld ms\n",
        command.c_str(), static_cast<int>(pid), static_cast<int>(std::min(text.size(), kTextShown)), text.data(),
        static_cast<long long>(limit.count()));
    std::fflush(stderr);
}

int childEndingLinesWritten()
{
    return linesWritten.load();
}

void reactToChildEndingLines(void (*react)())
{
    // There is one reaction for the process: a later call replaces the earlier one, and null turns
    // it off.
    reaction.store(react);
}
