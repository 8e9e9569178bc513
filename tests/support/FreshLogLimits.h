#pragma once

#include <gtest/gtest.h>

// Starts each case with the log's rate limits as a new process has them:
// the cases of a suite share a process, and the lines an earlier case
// logged must not use up a later case's share of its kind.
class FreshLogLimits : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo& info) override;
};
