#pragma once

#include <chrono>
#include <condition_variable>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Mutex.h"
#include "ThreadAnnotations.h"

// Ends the process when one case runs past its time limit, after naming
// the case on standard error. The cases of a suite share one process, and
// ctest's limit is the whole suite's: without this a case that hangs
// would use up every other case's time, and the run would end, if at all,
// at the CI's outer limit with no name. The end is an abort, so the run
// sees a signal, never a plain failure that a rerun could forgive.
//
// The watching thread starts with the first case and is joined when the
// program's cases have ended, before main returns.
class CaseTimeLimit : public ::testing::EmptyTestEventListener {
public:
    // The limit the test programs take from QV_CASE_TIME_LIMIT (whole
    // seconds), or 120 s when it is unset; ctest sets it to the limit its
    // own time-outs are reckoned from.
    static std::chrono::seconds fromEnvironment();

    explicit CaseTimeLimit(std::chrono::seconds limit);
    ~CaseTimeLimit() override;

    CaseTimeLimit(const CaseTimeLimit&) = delete;
    CaseTimeLimit& operator=(const CaseTimeLimit&) = delete;
    CaseTimeLimit(CaseTimeLimit&&) = delete;
    CaseTimeLimit& operator=(CaseTimeLimit&&) = delete;

    void OnTestProgramStart(const ::testing::UnitTest& unitTest) override;
    void OnTestStart(const ::testing::TestInfo& info) override;
    void OnTestEnd(const ::testing::TestInfo& info) override;
    void OnTestProgramEnd(const ::testing::UnitTest& unitTest) override;

private:
    void watchThreadRoutine();
    void stop();

    const std::chrono::seconds limit_;
    Mutex mutex_;
    std::condition_variable changed_;
    std::string running_ QV_GUARDED_BY(mutex_); // empty between cases
    std::chrono::steady_clock::time_point deadline_ QV_GUARDED_BY(mutex_);
    bool stopping_ QV_GUARDED_BY(mutex_) = false;
    std::thread watcher_;
};
