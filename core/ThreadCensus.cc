/*
 * Keeps one process-wide table of started threads under a mutex. A Member's constructor adds an
 * entry with id 0, running() fills in the kernel's id from the new thread, and the destructor
 * removes the entry. The static functions work on a copy of the table, to list it or to end the
 * process if it is not empty.
 */
#include "ThreadCensus.h"

#include <sys/syscall.h> // for SYS_gettid
#include <unistd.h>

#include <cxxabi.h> // for abi::__cxa_demangle

#include <cstdio>
#include <cstdlib> // for std::free
#include <map>

#include "Mutex.h"
#include "MutexLock.h"

namespace {

struct Entry {
    const char* what;
    long id; // the kernel's, once the thread runs
};

struct Members {
    Mutex mutex;
    unsigned long long lastSerial QV_GUARDED_BY(mutex) = 0;
    std::map<unsigned long long, Entry> running QV_GUARDED_BY(mutex);
};

// Never destroyed: a thread that outlives main must still find it.
Members& members()
{
    static auto* made = new Members;
    return *made;
}

std::string readable(const char* mangled)
{
    // The mangled "3Foo" becomes "Foo"; a name that does not demangle gives a non-zero status and
    // is shown as it is. The buffer comes from malloc, hence free, which accepts null.
    int status = 0;
    char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string text = status == 0 && plain ? plain : mangled;
    std::free(plain);
    return text;
}

} // namespace

ThreadCensus::Member::Member(const char* what)
{
    Members& census = members();
    MutexLock lock(census.mutex);
    serial_ = ++census.lastSerial;
    census.running[serial_] = Entry { what, 0 };
}

ThreadCensus::Member::~Member()
{
    Members& census = members();
    MutexLock lock(census.mutex);
    census.running.erase(serial_);
}

void ThreadCensus::Member::running()
{
    const long id = ::syscall(SYS_gettid);
    Members& census = members();
    MutexLock lock(census.mutex);
    census.running[serial_].id = id;
}

std::vector<std::string> ThreadCensus::threadsStillRunning()
{
    // Copied under the lock, so that demangling and building texts hold up no thread that is
    // starting or ending.
    std::map<unsigned long long, Entry> running;
    {
        Members& census = members();
        MutexLock lock(census.mutex);
        running = census.running;
    }
    std::vector<std::string> listed;
    for (const auto& [serial, entry] : running)
        listed.push_back(std::to_string(entry.id) + " " + readable(entry.what));
    return listed;
}

void ThreadCensus::endProcessIfThreadsRemain(const char* where, int status)
{
    const std::vector<std::string> running = threadsStillRunning();
    if (running.empty())
        return;
    for (const std::string& thread : running)
        std::fprintf(stderr, "thread still running %s: %s\n", where, thread.c_str());
    // _exit does not flush stdio buffers, so pending output is written out first.
    std::fflush(nullptr);
    ::_exit(status);
}
