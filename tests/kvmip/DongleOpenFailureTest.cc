// When a dongle's link opens and when it gives up: a port that cannot be
// opened, the six attempts of a restart, a placeholder dongle that waits
// for a restart request, and the watchdog's count of silent seconds.

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/log.h>

#include "Bus.h"
#include "DongleEventRecorder.h"
#include "KVMIPDongleRequestPayload.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "RecordingDongle.h"
#include "TempDir.h"
#include "TestPty.h"
#include "WxLoopTest.h"

namespace {

constexpr std::uint16_t kFailureConnection = 5;
constexpr std::uint32_t kFailureAddress = 0x3300;
constexpr auto kFailureLimit = std::chrono::milliseconds { 5000 };
// Long enough for a line or an event that should not come to have come.
constexpr auto kFailureQuietSpell = std::chrono::milliseconds { 150 };

void failurePostRestart()
{
    KVMIPDongleRequestPayload request;
    request.connectionId = kFailureConnection;
    request.address = kFailureAddress;
    Bus::post(BUS_DONGLE_RESTART_IO, request);
}

// Root opens a file whatever its mode. Without these two capabilities in
// its effective set a thread meets the mode like anyone else, and so do the
// threads it starts meanwhile; other threads keep theirs. Nothing changes
// for a user other than root.
class FailureWithoutFileOverride {
public:
    FailureWithoutFileOverride()
    {
        if (::geteuid() != 0)
            return;
        __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
        if (::syscall(SYS_capget, &header, saved_) != 0)
            return;
        __user_cap_data_struct lowered[2] = { saved_[0], saved_[1] };
        lowered[0].effective &= ~((1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH));
        lowered_ = ::syscall(SYS_capset, &header, lowered) == 0;
    }
    ~FailureWithoutFileOverride()
    {
        __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
        if (lowered_)
            ::syscall(SYS_capset, &header, saved_);
    }

    FailureWithoutFileOverride(const FailureWithoutFileOverride&) = delete;
    FailureWithoutFileOverride& operator=(const FailureWithoutFileOverride&) = delete;

private:
    __user_cap_data_struct saved_[2] {};
    bool lowered_ = false;
};

struct FailureRow {
    const char* name;
    // The port is a file the dongle may not open, rather than no file.
    bool forbidden = false;
    int error = 0;
    const char* description = "";
    // How a restart's attempt words the failure.
    const char* restartVerb = "opening";
};

const FailureRow kFailureRows[] = {
    { .name = "missingPort", .error = 2, .description = "No such file or directory [system:2]" },
    { .name = "forbiddenPort",
        .forbidden = true,
        .error = 13,
        .description = "Permission denied [system:13]",
        .restartVerb = "reopening" },
};

class DongleOpenFailureTest : public WxLoopTest, public ::testing::WithParamInterface<FailureRow> {
protected:
    void SetUp() override
    {
        WxLoopTest::SetUp();
        port = (directory / "ttyQV0").string();
        if (GetParam().forbidden) {
            std::ofstream(port).put('\n');
            ::chmod(port.c_str(), 0);
        }
    }

    void TearDown() override
    {
        dongle.reset();
        WxLoopTest::TearDown();
    }

    void makeDongle()
    {
        Dongle::Options options;
        options.restartRetryInterval = std::chrono::milliseconds { 10 };
        dongle = std::make_unique<RecordingDongle>(
            RecordingDongle::device(kFailureConnection, kFailureAddress, port), std::move(options));
    }

    [[nodiscard]] std::string failureLine(const char* verb) const
    {
        return "Error " + std::to_string(GetParam().error) + " " + verb + " dongle " + port + ", "
            + GetParam().description;
    }

    TempDir directory;
    std::string port;
    FailureWithoutFileOverride asAnyUser;
    LogCapture log;
    DongleEventRecorder events { BUS_DONGLE_STATE, BUS_DONGLE_STATE_REPLY };
    std::unique_ptr<RecordingDongle> dongle;
};

TEST_P(DongleOpenFailureTest, aPortThatCannotBeOpenedLeavesOneLineAndAClosedDongle)
{
    makeDongle();
    pumpFor(kFailureQuietSpell);

    EXPECT_EQ(log.messages(wxLOG_Message), std::vector { failureLine("opening") });
    EXPECT_TRUE(log.messages(wxLOG_Error).empty());
    EXPECT_FALSE(dongle->isOpen());
    EXPECT_EQ(dongle->openCount(), 0u);
    EXPECT_EQ(dongle->state(), Dongle::kStateClosed);
    EXPECT_TRUE(events.seen().empty());
}

TEST_P(DongleOpenFailureTest, aRestartTriesSixTimesThenDropsTheDongleAndStops)
{
    makeDongle();
    failurePostRestart();
    const std::string dropped = "Dongle " + port + " dropped timed out after 3 sec with multiple retries";
    ASSERT_TRUE(pumpUntil([&] { return log.contains(dropped); }, kFailureLimit));
    pumpFor(kFailureQuietSpell);

    std::vector<std::string> expected { failureLine("opening") };
    expected.insert(expected.end(), Dongle::kRestartAttempts, failureLine(GetParam().restartVerb));
    expected.push_back(dropped);
    EXPECT_EQ(log.messages(wxLOG_Message), expected);
    EXPECT_FALSE(dongle->isOpen());
    EXPECT_TRUE(events.seen().empty());
}

INSTANTIATE_TEST_SUITE_P(Ports, DongleOpenFailureTest, ::testing::ValuesIn(kFailureRows),
    [](const ::testing::TestParamInfo<FailureRow>& info) { return std::string(info.param.name); });

class DonglePlaceholderTest : public WxLoopTest {
protected:
    void TearDown() override
    {
        dongle.reset();
        WxLoopTest::TearDown();
    }

    TestPty pty;
    std::unique_ptr<RecordingDongle> dongle;
};

TEST_F(DonglePlaceholderTest, aPlaceholderSerialOpensOnlyOnARestartRequest)
{
    LogCapture log;
    dongle = std::make_unique<RecordingDongle>(
        RecordingDongle::device(kFailureConnection, kFailureAddress, pty.path(), Dongle::kPlaceholderSerial),
        Dongle::Options {});
    pumpFor(kFailureQuietSpell);
    EXPECT_FALSE(dongle->isOpen());
    EXPECT_EQ(dongle->openCount(), 0u);

    failurePostRestart();
    ASSERT_TRUE(pumpUntil([&] { return dongle->isOpen(); }, kFailureLimit));
    EXPECT_EQ(dongle->openCount(), 1u);
    EXPECT_TRUE(log.texts().empty());
}

// The watchdog counts whole seconds of the monotonic clock, the frame's and
// now's: what matters is how many second boundaries the silence crossed.
struct WatchdogRow {
    const char* name;
    std::chrono::milliseconds startInSecond; // where in its second the link opens
    std::chrono::milliseconds silence;
    bool lost = false;
};

const WatchdogRow kWatchdogRows[] = {
    { .name = "threeSeconds",
        .startInSecond = {},
        .silence = std::chrono::milliseconds { 3000 },
        .lost = true },
    { .name = "justUnderThreeSeconds", .startInSecond = {}, .silence = std::chrono::milliseconds { 2999 } },
    { .name = "threeBoundariesInLessThanThreeSeconds",
        .startInSecond = std::chrono::milliseconds { 900 },
        .silence = std::chrono::milliseconds { 2200 },
        .lost = true },
    { .name = "twoBoundariesInAlmostThreeSeconds",
        .startInSecond = std::chrono::milliseconds { 1 },
        .silence = std::chrono::milliseconds { 2998 } },
};

class DongleWatchdogTest : public WxLoopTest, public ::testing::WithParamInterface<WatchdogRow> {
protected:
    void TearDown() override
    {
        dongle.reset();
        WxLoopTest::TearDown();
    }

    TestPty pty;
    ManualClock clock { std::chrono::seconds { 1000 } + GetParam().startInSecond };
    DongleEventRecorder events { BUS_DONGLE_STATE, BUS_DONGLE_RESTART_IO };
    std::unique_ptr<RecordingDongle> dongle;
};

TEST_P(DongleWatchdogTest, declaresTheLinkLostAfterThreeSecondBoundariesOfSilence)
{
    Dongle::Options options;
    options.monotonicClock = clock.function();
    options.watchdogInterval = std::chrono::milliseconds { 10 };
    dongle = std::make_unique<RecordingDongle>(
        RecordingDongle::device(kFailureConnection, kFailureAddress, pty.path()), std::move(options));
    // Nothing comes from the line, so the first look at the clock is the
    // watchdog taking its start.
    ASSERT_TRUE(pumpUntil([&] { return clock.reads() >= 1; }, kFailureLimit));

    clock.advance(GetParam().silence);
    const std::uint64_t readsBefore = clock.reads();
    ASSERT_TRUE(pumpUntil([&] { return clock.reads() >= readsBefore + 2; }, kFailureLimit));
    if (GetParam().lost) {
        ASSERT_TRUE(pumpUntil([&] { return events.count(BUS_DONGLE_RESTART_IO) == 1; }, kFailureLimit));
    }

    using Seen = DongleEventRecorder::Seen;
    const std::vector<Seen> expected = GetParam().lost
        ? std::vector { Seen { BUS_DONGLE_STATE, kFailureConnection, kFailureAddress, Dongle::kStateSilent },
              Seen { BUS_DONGLE_RESTART_IO, kFailureConnection, kFailureAddress, 0 } }
        : std::vector<Seen> {};
    EXPECT_EQ(events.seen(), expected);
}

INSTANTIATE_TEST_SUITE_P(Silences, DongleWatchdogTest, ::testing::ValuesIn(kWatchdogRows),
    [](const ::testing::TestParamInfo<WatchdogRow>& info) { return std::string(info.param.name); });

} // namespace
