// What a thread started per outside event keeps after it has ended, by the
// way it logs: threads that log as a failed connect attempt does, one after
// the other, each joined before the next starts, while the main thread
// writes their lines as the application's pump does. Reports the growth of
// the heap and of the resident set per thread, for the program's LogFront
// beside the toolkit's own log calls (which every thread made before) in
// the same run.
//
//     thread_log_memory [threads per way, 2000 if not given]
//
// A measurement, not a test: it has no bound to pass or fail. In a
// sanitized build the heap is the sanitizer's count of live bytes and the
// resident set includes its shadow and quarantine; scripts/bench's
// optimised build gives the figures a service has.

#include <unistd.h> // for sysconf

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib> // for std::strtoul
#include <cstring> // for std::strerror
#include <fstream>
#include <limits>
#include <thread>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QV_BENCH_SANITIZER_HEAP 1
#endif
#endif
#if defined(QV_BENCH_SANITIZER_HEAP)
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h> // for mallinfo2
#endif

#include <wx/init.h>
#include <wx/log.h>

#include "LimitedLog.h"
#include "LogFront.h"
#include "LoggedThread.h"

namespace {

constexpr unsigned long kDefaultThreads = 2000;
// Threads of each way before its measure starts, for what is made once
// per process (the limiter's record of a kind, the hand-over's blocks).
constexpr unsigned long kWarmUpThreads = 50;

// The log target: counts the lines and keeps none of them.
class CountingTarget : public wxLog {
public:
    CountingTarget()
        : previous_(wxLog::SetActiveTarget(this))
    {
    }
    ~CountingTarget() override { wxLog::SetActiveTarget(previous_); }

    CountingTarget(const CountingTarget&) = delete;
    CountingTarget& operator=(const CountingTarget&) = delete;
    CountingTarget(CountingTarget&&) = delete;
    CountingTarget& operator=(CountingTarget&&) = delete;

    std::size_t lines = 0;

protected:
    void DoLogRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override { ++lines; }

private:
    wxLog* const previous_;
};

std::size_t heapInUse()
{
#if defined(QV_BENCH_SANITIZER_HEAP)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

std::size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0;
    std::size_t resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// A refused connect attempt's lines: its failure with errno's text and
// the limited line of the attempts.
void logAsConnectFront(unsigned long attempt)
{
    QV_LOG_INFO("Error 111 (%s) connecting to 127.0.0.1:%lu", std::strerror(ECONNREFUSED), attempt);
    QV_LOG_LIMITED_INFO("connect attempts", "Attempt %lu refused", attempt);
}

// The same lines through the toolkit's own calls, as before.
void logAsConnectToolkit(unsigned long attempt)
{
    wxLogInfo("Error 111 (%s) connecting to 127.0.0.1:%lu", std::strerror(ECONNREFUSED), attempt);
    QV_LOG_LIMITED_INFO("connect attempts", "Attempt %lu refused", attempt);
}

void runThreads(void (*body)(unsigned long), unsigned long first, unsigned long count)
{
    for (unsigned long attempt = first; attempt < first + count; ++attempt) {
        std::thread thread = startLoggedThread(body, attempt);
        thread.join();
        // As the application's pump: the lines of the hand-over, and those
        // the toolkit buffered for the main thread.
        static_cast<void>(LimitedLog::pump(std::numeric_limits<std::size_t>::max()));
        wxLog::FlushActive();
    }
}

void measure(const char* way, void (*body)(unsigned long), unsigned long threads, CountingTarget& target)
{
    runThreads(body, 0, kWarmUpThreads);
    const std::size_t linesBefore = target.lines;
    const std::size_t heapBefore = heapInUse();
    const std::size_t residentBefore = residentBytes();
    runThreads(body, kWarmUpThreads, threads);
    const double heapPerThread
        = (static_cast<double>(heapInUse()) - static_cast<double>(heapBefore)) / static_cast<double>(threads);
    const double residentPerThread = (static_cast<double>(residentBytes()) - static_cast<double>(residentBefore))
        / static_cast<double>(threads);
    std::printf("%-8s %8lu threads %8zu lines  heap %+9.1f B/thread  resident %+9.1f B/thread\n", way, threads,
        target.lines - linesBefore, heapPerThread, residentPerThread);
}

} // namespace

int main(int argc, char** argv)
{
    const wxInitializer toolkit;
    if (!toolkit.IsOk()) {
        std::fprintf(stderr, "the toolkit did not start\n");
        return 1;
    }
    const unsigned long threads = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : kDefaultThreads;
    if (threads == 0) {
        std::fprintf(stderr, "usage: thread_log_memory [threads per way]\n");
        return 2;
    }
    CountingTarget target;
    LimitedLog::setHandingOver(true);
    measure("front", &logAsConnectFront, threads, target);
    measure("toolkit", &logAsConnectToolkit, threads, target);
    LimitedLog::setHandingOver(false);
    return 0;
}
