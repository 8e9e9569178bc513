#include "DriverTraceExtract.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib> // for free
#include <fcntl.h> // for open
#include <sys/stat.h> // for lstat
#include <unistd.h>

namespace {

// The system's text log: the usual file on Debian-like systems, then on
// others. A machine that keeps only a binary journal has none of them.
constexpr std::array kSystemLogs { "/var/log/syslog", "/var/log/messages", "/var/log/system.log" };

bool contains(std::string_view line, std::string_view marker, std::string_view state)
{
    std::string pattern(marker);
    pattern += state;
    return line.find(pattern) != std::string_view::npos;
}

// Whether line belongs to a run; inRun carries the state from line to
// line, as the log is read in order.
bool keepLine(std::string_view line, std::string_view marker, bool& inRun)
{
    if (!inRun) {
        // The closing line is looked for only after the opening one, so a
        // line that holds both opens a run.
        if (!contains(line, marker, ", 1"))
            return false;
        inRun = true;
    } else if (contains(line, marker, ", 0")) {
        inRun = false;
    }
    return true;
}

// Removes what an earlier extract left at path, when it is a plain file of
// this user; anything else stays, and the exclusive create then refuses.
void removeStaleExtract(const std::string& path)
{
    struct stat info { };
    if (::lstat(path.c_str(), &info) != 0)
        return;
    if (S_ISREG(info.st_mode) && info.st_uid == ::geteuid())
        ::unlink(path.c_str());
}

int writeAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

} // namespace

std::string DriverTraceExtract::defaultSystemLog()
{
    for (const char* path : kSystemLogs)
        if (::access(path, F_OK) == 0)
            return path;
    return kSystemLogs.front();
}

std::string DriverTraceExtract::extractLines(std::string_view log, std::string_view marker)
{
    std::string out;
    bool inRun = false;
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find('\n', start);
        end = end == std::string_view::npos ? log.size() : end + 1;
        const std::string_view line = log.substr(start, end - start);
        start = end;
        if (keepLine(line, marker, inRun))
            out.append(line);
    }
    return out;
}

int DriverTraceExtract::write(const std::string& systemLog, std::string_view marker, const std::string& destination)
{
    // Read a line at a time: the system log can be far larger than the
    // extract.
    std::FILE* in = std::fopen(systemLog.c_str(), "re");
    if (!in)
        return errno;

    removeStaleExtract(destination);
    const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        std::fclose(in);
        return error;
    }

    int error = 0;
    bool inRun = false;
    char* buffer = nullptr;
    std::size_t capacity = 0;
    errno = 0;
    for (ssize_t length; error == 0 && (length = ::getline(&buffer, &capacity, in)) >= 0;) {
        const std::string_view line(buffer, static_cast<std::size_t>(length));
        if (keepLine(line, marker, inRun))
            error = writeAll(fd, line);
    }
    if (error == 0 && std::ferror(in))
        error = errno != 0 ? errno : EIO;
    std::free(buffer);
    std::fclose(in);
    if (::close(fd) != 0 && error == 0)
        error = errno;
    return error;
}
