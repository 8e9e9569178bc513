#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Where the sanitizers of a test run write their reports. scripts/test makes
// one folder for the whole run and names it in QV_SANITIZER_REPORTS; every
// process that starts another under the tests (the test programs' runner,
// ChildProcess, the peers' wrappers) gives it a folder of its own inside
// its own, so a report names the program that wrote it (its file is
// "report.<program>.<pid>", the sanitizers' log_path with log_exe_name) and
// the test it ran under, and programs the product starts and nobody waits
// for leave their reports there too. After the run every report that no
// test claimed is a fault (scripts/ctest-failures).
//
// Without QV_SANITIZER_REPORTS (a plain ctest run) the reports go to each
// process's standard error, as the sanitizers write them by default.
//
// The runner is not sanitized and links none of the product: this uses the
// standard library alone.
class SanitizerReportFolder {
public:
    // The folder the current process's reports go to; empty without one.
    [[nodiscard]] static std::string current();

    // A new folder for a child inside the current one (its name starts with
    // label, cut to a short word); empty without a current folder or when
    // it cannot be made, and the child then reports where this process does.
    [[nodiscard]] static std::string makeChildFolder(const std::string& label);

    // This process's environment for a child whose reports go to folder
    // (none: unchanged), and without GoogleTest's premature-exit file, which
    // is the test program's own proof and not a child's.
    [[nodiscard]] static std::vector<std::string> childEnvironment(const std::string& folder);

    // Points this process's environment at folder, for the programs it
    // starts (the runner, before it starts its program).
    static void useForChildren(const std::string& folder);

    // The report files under folder, in its sub-folders too, leaving out
    // those of a folder its test claimed (claim).
    [[nodiscard]] static std::vector<std::string> unclaimedReports(const std::string& folder);

    // The report the process pid wrote directly into folder, if any: its
    // path, or empty.
    [[nodiscard]] static std::string reportOf(const std::string& folder, pid_t pid);

    // Marks folder and everything under it as provoked on purpose by the
    // test: its reports are the test's to read and judge.
    static void claim(const std::string& folder);

    // The whole text of a report file (empty when it cannot be read), and
    // its first line that names a sanitizer.
    [[nodiscard]] static std::string readReport(const std::string& path);
    [[nodiscard]] static std::string firstLineOf(const std::string& report);

    // The name of the file that marks a claimed folder.
    static constexpr const char* kClaimedMark = "CLAIMED";
    static constexpr const char* kVariable = "QV_SANITIZER_REPORTS";
};
