#pragma once

#include <string>

#include <gtest/gtest.h>

// Adds a line for each skipped case to the file QV_SKIPPED_CASES_FILE
// names, when it names one: "<program>: <suite>.<case>: <why>". A suite's
// cases share one ctest test, which passes when a case of it skips, so a
// row that quietly stops running would go unseen; scripts/test lists the
// file's lines at the end of the run. Lines of parallel processes do not
// interleave: each goes in one append.
class SkippedCaseLog : public ::testing::EmptyTestEventListener {
public:
    explicit SkippedCaseLog(std::string program);

    void OnTestEnd(const ::testing::TestInfo& info) override;

private:
    std::string program_;
};
