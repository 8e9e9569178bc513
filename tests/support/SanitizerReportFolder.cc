/*
 * Routes the sanitizer reports of a test run's processes into nested folders by way of environment
 * variables, and finds and reads the report files afterwards. current takes the folder from the
 * environment, makeChildFolder makes a new one inside it, and childEnvironment or useForChildren
 * hands that one on under the same variable, so the nesting continues from process to process. The
 * methods share no state but the environment and the file system: which process wrote a report is
 * told by its file name, and whether it was expected by a mark file in its folder or one above.
 */
#include "SanitizerReportFolder.h"

#include <stdlib.h> // for mkdtemp, setenv

#include <algorithm> // for std::sort
#include <cstdlib> // for getenv
#include <filesystem>
#include <fstream>
#include <iterator> // for std::istreambuf_iterator
#include <string_view>

extern char** environ;

namespace {

// Each sanitizer reads the common options (log_path among them) from its
// own variable, and the address sanitizer's runtime from the leak and
// undefined-behaviour checks' variables as well, the last read winning: a
// test that sets one of them for a child of its own (a leak check's
// suppressions) still leaves the folder in the others.
constexpr const char* kOptionVariables[] = { "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS" };
constexpr const char* kPrematureExitVariable = "TEST_PREMATURE_EXIT_FILE";
constexpr std::size_t kLabelLength = 40;

// The options are a list split at colons and blanks: a folder with one of
// them in its path cannot be named there.
bool usable(const std::string& folder)
{
    return !folder.empty() && folder.find_first_of(": \t\n,") == std::string::npos;
}

std::string optionsFor(const char* variable, const std::string& folder)
{
    const char* options = std::getenv(variable);
    // What the variable already holds stays in front: "detect_leaks=0" and the folder /tmp/r give
    // "detect_leaks=0:log_path=/tmp/r/report:log_exe_name=1".
    std::string value = options != nullptr ? options : "";
    // A later option of the same name wins over an earlier one.
    value += ":log_path=" + folder + "/report:log_exe_name=1";
    return value;
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

std::string variableOf(std::string_view entry)
{
    return std::string(entry.substr(0, entry.find('=')));
}

} // namespace

std::string SanitizerReportFolder::current()
{
    // A folder that cannot be named in the options counts as no folder at all.
    const char* folder = std::getenv(kVariable);
    return folder != nullptr && usable(folder) ? folder : "";
}

std::string SanitizerReportFolder::makeChildFolder(const std::string& label)
{
    const std::string parent = current();
    if (parent.empty())
        return "";
    // Only the last path component counts: "/opt/my prog" gives "my prog", then "my_prog" below. A
    // label that ends in a slash has no last component and becomes "child". The replacement also
    // keeps out the characters that usable refuses.
    std::string word = std::filesystem::path(label).filename().string();
    for (char& c : word) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
            || c == '-' || c == '.';
        c = plain ? c : '_';
    }
    word = word.substr(0, kLabelLength);
    std::string pattern = parent + "/" + (word.empty() ? "child" : word) + ".XXXXXX";
    // mkdtemp replaces the six X in pattern itself, so two children with the same label get
    // different folders and pattern is then the real path.
    if (::mkdtemp(pattern.data()) == nullptr)
        return "";
    return pattern;
}

std::vector<std::string> SanitizerReportFolder::childEnvironment(const std::string& folder)
{
    const bool redirected = usable(folder);
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = variableOf(*entry);
        if (variable == kPrematureExitVariable)
            continue;
        if (redirected && variable == kVariable)
            continue;
        // The old entries are left out here and added anew below, so that no name stands in the
        // list twice. Their values are not lost: optionsFor reads them from this process's own
        // environment.
        if (redirected
            && std::find(std::begin(kOptionVariables), std::end(kOptionVariables), variable)
                != std::end(kOptionVariables))
            continue;
        environment.emplace_back(*entry);
    }
    if (redirected) {
        environment.push_back(std::string(kVariable) + "=" + folder);
        for (const char* variable : kOptionVariables)
            environment.push_back(std::string(variable) + "=" + optionsFor(variable, folder));
    }
    return environment;
}

void SanitizerReportFolder::useForChildren(const std::string& folder)
{
    if (!usable(folder))
        return;
    // setenv changes what getenv reads in every thread, so this must run while no other thread
    // uses the environment.
    for (const char* variable : kOptionVariables)
        ::setenv(variable, optionsFor(variable, folder).c_str(), 1);
    ::setenv(kVariable, folder.c_str(), 1);
}

std::vector<std::string> SanitizerReportFolder::unclaimedReports(const std::string& folder)
{
    std::vector<std::string> reports;
    std::error_code error;
    if (folder.empty() || !std::filesystem::is_directory(folder, error))
        return reports;
    // Tested again at each level of the recursion, so one mark drops the reports beside it and
    // those of all folders below it.
    if (std::filesystem::exists(std::filesystem::path(folder) / kClaimedMark, error))
        return reports;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        // Asked before the name is looked at, because a child folder made for the label "report"
        // has a name that starts with "report." too.
        if (entry.is_directory(error)) {
            const std::vector<std::string> below = unclaimedReports(entry.path().string());
            reports.insert(reports.end(), below.begin(), below.end());
        } else if (startsWith(entry.path().filename().string(), "report.")) {
            reports.push_back(entry.path().string());
        }
    }
    // A directory is listed in no particular order; sorting gives the same list for the same
    // files.
    std::sort(reports.begin(), reports.end());
    return reports;
}

std::string SanitizerReportFolder::reportOf(const std::string& folder, pid_t pid)
{
    std::error_code error;
    if (folder.empty() || !std::filesystem::is_directory(folder, error))
        return "";
    // The dot belongs to the ending: without it process 23 would match "report.probe.123".
    const std::string ending = "." + std::to_string(pid);
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (startsWith(name, "report.") && name.size() > ending.size()
            && name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
            return entry.path().string();
    }
    return "";
}

void SanitizerReportFolder::claim(const std::string& folder)
{
    // Only the file's existence counts, not its text. The folder must exist already, as the stream
    // does not create it.
    if (!folder.empty())
        std::ofstream(std::filesystem::path(folder) / kClaimedMark) << "reports provoked by the test\n";
}

std::string SanitizerReportFolder::readReport(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string SanitizerReportFolder::firstLineOf(const std::string& report)
{
    // The views point into report, so lines are copied only on return. A line of nothing but "=",
    // such as the rule an address sanitizer report opens with, is passed over even as the
    // fallback.
    std::string_view text = report;
    std::string_view fallback;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        if (line.find("Sanitizer") != std::string_view::npos || line.find("ASan ") != std::string_view::npos
            || line.find(": runtime error: ") != std::string_view::npos)
            return std::string(line);
        if (fallback.empty() && !line.empty() && line.find_first_not_of('=') != std::string_view::npos)
            fallback = line;
        // A last line without a newline has end equal to the text's size; the cap keeps
        // remove_prefix within the text and ends the loop.
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return fallback.empty() ? "(an empty report)" : std::string(fallback);
}
