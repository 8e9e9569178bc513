/*
 * A watcher thread shares the running case's name and deadline with the test framework's
 * callbacks, under one mutex. The start of a case sets both, its end clears the name, and each
 * change wakes the watcher, which works out anew how long to sleep. When it finds a name still set
 * at its deadline, it prints the name and aborts the process.
 */
#include "CaseTimeLimit.h"

#include <cstdio>
#include <cstdlib> // for std::abort, std::getenv, std::strtol

#include "MutexLock.h"

namespace {

constexpr auto kDefaultCaseTimeLimit = std::chrono::seconds { 120 };

} // namespace

std::chrono::seconds CaseTimeLimit::fromEnvironment()
{
    const char* text = std::getenv("QV_CASE_TIME_LIMIT");
    if (!text || *text == '\0')
        return kDefaultCaseTimeLimit;
    char* end = nullptr;
    const long seconds = std::strtol(text, &end, 10);
    // strtol stops at the first character it cannot use: "90" leaves end at the terminator and
    // gives 90 s, while "90s", "abc", "0" and "-5" fall back to the default.
    if (*end != '\0' || seconds <= 0) {
        std::fprintf(stderr, "QV_CASE_TIME_LIMIT=%s is no number of seconds; %lld s it is\n", text,
            static_cast<long long>(kDefaultCaseTimeLimit.count()));
        return kDefaultCaseTimeLimit;
    }
    return std::chrono::seconds { seconds };
}

CaseTimeLimit::CaseTimeLimit(std::chrono::seconds limit)
    : limit_(limit)
{
}

CaseTimeLimit::~CaseTimeLimit()
{
    // Only when the program ends before its cases have (an early return).
    stop();
}

void CaseTimeLimit::OnTestProgramStart(const ::testing::UnitTest&)
{
    if (!watcher_.joinable())
        watcher_ = std::thread(&CaseTimeLimit::watchThreadRoutine, this);
}

void CaseTimeLimit::OnTestStart(const ::testing::TestInfo& info)
{
    {
        MutexLock lock(mutex_);
        running_ = std::string(info.test_suite_name()) + "." + info.name();
        deadline_ = std::chrono::steady_clock::now() + limit_;
    }
    changed_.notify_all();
}

void CaseTimeLimit::OnTestEnd(const ::testing::TestInfo&)
{
    {
        MutexLock lock(mutex_);
        running_.clear();
    }
    changed_.notify_all();
}

void CaseTimeLimit::OnTestProgramEnd(const ::testing::UnitTest&)
{
    stop();
}

void CaseTimeLimit::stop()
{
    {
        MutexLock lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // The destructor may come here after OnTestProgramEnd(); the thread is then no longer
    // joinable, and a second join would throw.
    if (watcher_.joinable())
        watcher_.join();
}

void CaseTimeLimit::watchThreadRoutine()
{
    MutexLock lock(mutex_);
    for (;;) {
        mutex_.assertHeld();
        if (stopping_)
            return;
        if (running_.empty()) {
            // The wait releases the mutex, so that OnTestStart() can set a name. Its result does
            // not matter, since the loop reads the state again after a change, a time-out or a
            // spurious wake-up.
            static_cast<void>(lock.waitFor(changed_, limit_));
            continue;
        }
        if (std::chrono::steady_clock::now() < deadline_) {
            static_cast<void>(lock.waitUntil(changed_, deadline_));
            continue;
        }
        // Said in one write, so that it stays whole beside the lines the
        // hung case's threads may still be writing.
        std::fprintf(stderr, "CASE TIME LIMIT: %s ran past its limit of %lld s; the process is ended\n",
            running_.c_str(), static_cast<long long>(limit_.count()));
        std::fflush(stderr);
        std::abort();
    }
}
