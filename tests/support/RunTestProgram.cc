// Runs one test program for ctest and says, after it, how the process
// really ended: its exit status or the signal that ended it. The run's
// classifier (scripts/ctest-failures) forgives a failed test with a rerun
// only when the program's own verdict (TestProgramHarness::finish) names
// this very process and this very status; ctest itself says only
// "Failed". The lines around the program's output carry a word made up
// for this run, so that nothing the program prints (ctest's own lines
// quoted, another program's verdict) can pass for them or end its output
// early.
//
//     run_test_program program [argument...]
//
// Ends as the program did: with its status, or by its signal, so that
// ctest sees a crash as a crash; but a program that ended with status 0
// without proof that it ran its cases to the end, or left a sanitizer's
// report nobody claimed, fails.
//
// The proof is GoogleTest's premature-exit file: made here before the
// program starts, removed by GoogleTest only once every case has run, so a
// program that ends in the middle of a case (an _exit of the code under
// test) leaves it. With a run's report folder (QV_SANITIZER_REPORTS, see
// SanitizerReportFolder.h), the program and everything it starts report
// into a folder named by the word; the reports found there when the
// program has ended are written into its output.

#include <signal.h>
#include <string.h> // for sigabbrev_np, strerror
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/resource.h> // for setrlimit
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib> // for getenv, setenv
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

#include "SanitizerReportFolder.h"

namespace {

// The sanitizers' status on a report (kSanitizerReportStatus of the tests'
// harness, which this runner does not link).
constexpr int kReportStatus = 86;

pid_t programPid = -1;

// Where the premature-exit file goes: the temporary folder, as GoogleTest's
// own callers put it.
std::string prematureExitFile(const char* word)
{
    const char* top = std::getenv("TMPDIR");
    return std::string(top != nullptr && *top != '\0' ? top : "/tmp") + "/qv-premature-exit." + word;
}

// Writes every report under folder that no test claimed into the output,
// whole, between lines that name its file; how many there were.
int writeUnclaimedReports(const std::string& folder)
{
    int written = 0;
    for (const std::string& path : SanitizerReportFolder::unclaimedReports(folder)) {
        std::fprintf(stderr, "SANITIZER REPORT FILE: %s\n", path.c_str());
        const std::string report = SanitizerReportFolder::readReport(path);
        std::fwrite(report.data(), 1, report.size(), stderr);
        if (report.empty() || report.back() != '\n')
            std::fputc('\n', stderr);
        std::fprintf(stderr, "END OF SANITIZER REPORT FILE: %s\n", path.c_str());
        ++written;
    }
    std::fflush(stderr);
    return written;
}

// A stop asked of this runner (ctest's, or a developer's Ctrl-C) is the
// program's to answer.
void passOn(int signalNumber)
{
    if (programPid > 0)
        ::kill(programPid, signalNumber);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: run_test_program program [argument...]\n");
        return 2;
    }
    // Ends with what started it (ctest, or the display's script that ctest
    // may kill at its limit), and the program ends with this in turn.
    const pid_t starter = ::getppid();
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != starter)
        return 2;
    unsigned char bytes[8];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        std::fprintf(stderr, "run_test_program: no random bytes: %s\n", ::strerror(errno));
        return 2;
    }
    char word[2 * sizeof bytes + 1];
    for (std::size_t i = 0; i < sizeof bytes; ++i)
        std::snprintf(word + 2 * i, 3, "%02x", bytes[i]);
    std::fprintf(stderr, "TEST PROGRAM STARTED: %s\n", word);
    std::fflush(stderr);

    std::string reports = SanitizerReportFolder::current();
    if (!reports.empty()) {
        reports += std::string("/") + word;
        std::error_code error;
        if (std::filesystem::create_directory(reports, error))
            SanitizerReportFolder::useForChildren(reports);
        else
            reports.clear();
    }
    const std::string premature = prematureExitFile(word);
    std::ofstream(premature) << "run_test_program: the program has not finished its cases\n";
    ::setenv("TEST_PREMATURE_EXIT_FILE", premature.c_str(), 1);

    const pid_t runner = ::getpid();
    programPid = ::fork();
    if (programPid < 0) {
        std::fprintf(stderr, "run_test_program: cannot fork: %s\n", ::strerror(errno));
        return 2;
    }
    if (programPid == 0) {
        // The program ends with its runner, which ctest may kill at its limit.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != runner)
            ::_exit(127);
        ::execv(argv[1], argv + 1);
        std::fprintf(stderr, "run_test_program: cannot start %s: %s\n", argv[1], ::strerror(errno));
        ::_exit(127);
    }
    for (int signalNumber : { SIGTERM, SIGINT, SIGHUP, SIGQUIT })
        ::signal(signalNumber, passOn);

    int status = 0;
    while (::waitpid(programPid, &status, 0) < 0) {
        if (errno != EINTR) {
            std::fprintf(stderr, "run_test_program: cannot wait: %s\n", ::strerror(errno));
            return 2;
        }
    }
    std::error_code error;
    const bool endedEarly = std::filesystem::remove(premature, error);
    const int reportsWritten = writeUnclaimedReports(reports);
    if (WIFEXITED(status)) {
        int code = WEXITSTATUS(status);
        if (endedEarly) {
            std::fprintf(stderr, "TEST PROGRAM ENDED BEFORE ITS CASES RAN: %s: pid %d, status %d\n", word,
                static_cast<int>(programPid), code);
            code = code == 0 ? 1 : code;
        }
        if (reportsWritten > 0 && code == 0)
            code = kReportStatus;
        std::fprintf(stderr, "TEST PROGRAM ENDED: %s: pid %d, status %d\n", word, static_cast<int>(programPid),
            WEXITSTATUS(status));
        std::fflush(stderr);
        return code;
    }
    const int signalNumber = WTERMSIG(status);
    const char* name = ::sigabbrev_np(signalNumber);
    std::fprintf(stderr, "TEST PROGRAM ENDED: %s: pid %d, signal %d (SIG%s)\n", word,
        static_cast<int>(programPid), signalNumber, name != nullptr ? name : "?");
    std::fflush(stderr);
    // The same end for this process, without a core of its own.
    const rlimit noCore { 0, 0 };
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
    return 128 + signalNumber;
}
