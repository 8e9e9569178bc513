// The leak check of the windowed test programs and of the client programs
// they start: the toolkit's libraries' own never-freed blocks are
// suppressed, and a block of ours is reported even when a handler that
// the GLib main loop runs (a timer, a deferred call) leaked it.

#include <chrono>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "AddressSanitizerBuild.h"
#include "ChildEndingLine.h"
#include "ChildProcess.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kProbeLimit = 60s;
struct ProbeRow {
    const char* name;
    const char* probeCase;
    bool leaks;
};

void PrintTo(const ProbeRow& row, std::ostream* out)
{
    *out << row.name;
}

class LeakSuppressionsTest : public ::testing::TestWithParam<ProbeRow> { };

TEST_P(LeakSuppressionsTest, reportsOurBlockAloneAndNoneOfTheToolkits)
{
#if !defined(QV_ADDRESS_SANITIZER)
    GTEST_SKIP() << "no leak check in this build";
#endif
    const ProbeRow& row = GetParam();
    ChildProcess probe({ QV_LEAK_PROBE, std::string("--gtest_filter=LeakProbe.") + row.probeCase });
    if (row.leaks)
        probe.expectSanitizerReport();
    const int status = probe.wait(kProbeLimit);
    const std::string output = probe.output();
    ASSERT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
    if (row.leaks) {
        EXPECT_EQ(status, kSanitizerReportStatus) << output;
        EXPECT_NE(output.find("SUMMARY: AddressSanitizer: 3217 byte(s) leaked in 1 allocation(s)."),
            std::string::npos)
            << output;
    } else {
        EXPECT_EQ(status, 0) << output;
        EXPECT_EQ(output.find("LeakSanitizer"), std::string::npos) << output;
    }
}

INSTANTIATE_TEST_SUITE_P(Handlers, LeakSuppressionsTest,
    ::testing::Values(ProbeRow { "GLibSourceCallback", "leaksInAGLibSourceCallback", true },
        ProbeRow { "TimerHandler", "leaksInATimerHandler", true },
        ProbeRow { "DeferredCall", "leaksInADeferredCall", true },
        ProbeRow { "ToolkitAlone", "showsAWindowAndLeaksNothing", false }),
    [](const ::testing::TestParamInfo<ProbeRow>& info) { return std::string(info.param.name); });

} // namespace
