/*
 * Checks that fillProcessOptions sets both pipe paths and a zero exit status in the global record,
 * whatever it held before.
 */
#include "ProcessOptions.h"

#include <cstring>

#include <gtest/gtest.h>

namespace {

TEST(ProcessOptionsTest, fillsThePipePathsWithZeroAfterTheTextAndAZeroExitStatus)
{
    // Whatever an earlier run left in the record is cleared, not kept.
    std::memset(&processOptions, 0x5a, sizeof processOptions);
    fillProcessOptions();

    EXPECT_STREQ(processOptions.ipcRequestFifoPath, "/tmp/qvclient");
    EXPECT_STREQ(processOptions.ipcResponseFifoPath, "/tmp/qvclient_response");
    EXPECT_EQ(processOptions.processExitCode, 0);
    for (const char* path : { processOptions.ipcRequestFifoPath, processOptions.ipcResponseFifoPath }) {
        SCOPED_TRACE(path);
        // Starts at the terminator and runs to the end of the array, to catch 0x5a bytes left
        // behind the text, which the string comparison does not see.
        for (std::size_t i = std::strlen(path); i < ProcessOptions::kPathSize; ++i)
            ASSERT_EQ(path[i], '\0') << "byte " << i;
    }
}

} // namespace
