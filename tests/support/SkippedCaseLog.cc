/*
 * Listens for the end of each test and appends one line for a skipped one to the file an
 * environment variable names. The file is opened and closed per line, and a failure to write it
 * does not affect the test.
 */
#include "SkippedCaseLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib> // for std::getenv
#include <utility> // for std::move

SkippedCaseLog::SkippedCaseLog(std::string program)
    : program_(std::move(program))
{
}

void SkippedCaseLog::OnTestEnd(const ::testing::TestInfo& info)
{
    const ::testing::TestResult* result = info.result();
    const char* path = std::getenv("QV_SKIPPED_CASES_FILE");
    if (!result || !result->Skipped() || !path || *path == '\0')
        return;
    std::string why;
    for (int i = 0; i < result->total_part_count(); ++i) {
        const ::testing::TestPartResult& part = result->GetTestPartResult(i);
        // The first skip that carries a message gives the reason; later ones are ignored.
        if (part.skipped() && part.message() && *part.message() != '\0') {
            why = part.message();
            break;
        }
    }
    // One line, whatever the reason's text holds.
    for (char& c : why)
        if (c == '\n')
            c = ' ';
    const std::string line = program_ + ": " + info.test_suite_name() + "." + info.name() + ": "
        + (why.empty() ? "no reason given" : why) + "\n";
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    // The whole line goes out in a single write, since O_APPEND places each write at the file's
    // end.
    static_cast<void>(::write(fd, line.data(), line.size()));
    ::close(fd);
}
