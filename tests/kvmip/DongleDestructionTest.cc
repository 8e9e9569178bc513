// Destroying a dongle while a restart or a baud change runs on its
// background thread, many times over at every moment the loop offers: it
// must wait for that thread, end its waits at once, and leave no thread
// behind. Run under the sanitizers, a race or a use after free shows as
// their report; a hang fails the test when its time budget runs out.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Bus.h"
#include "KVMIPDongleRequestPayload.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "RecordingDongle.h"
#include "TestPty.h"
#include "ThreadCount.h"
#include "WxLoopTest.h"

namespace {

constexpr std::uint16_t kDoomedConnection = 11;
constexpr std::uint32_t kDoomedAddress = 0x4400;
constexpr int kDoomedRounds = 90;
// The rounds take a few seconds, more on a loaded machine or under the
// sanitizers; well within the test runner's own limit.
constexpr auto kDoomedBudget = std::chrono::seconds { 45 };
// The restart's wait between two attempts. Destruction must end it at
// once; one that did not would hold its round for an hour, and the guard
// reports it.
constexpr auto kDoomedRetryInterval = std::chrono::hours { 1 };

// Ends the process, saying why, if the test is still running when the limit
// passes: a destructor that never returns would otherwise hang the run
// until the test runner's own timeout.
class DoomedHangGuard {
public:
    explicit DoomedHangGuard(std::chrono::seconds limit)
        : thread_([this, limit] {
            std::unique_lock lock(mutex_);
            if (!changed_.wait_for(lock, limit, [this] { return done_; })) {
                std::fprintf(stderr, "destroying the dongles hung past %lld s\n",
                    static_cast<long long>(limit.count()));
                std::abort();
            }
        })
    {
    }
    ~DoomedHangGuard()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    DoomedHangGuard(const DoomedHangGuard&) = delete;
    DoomedHangGuard& operator=(const DoomedHangGuard&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::thread thread_;
};

enum class DoomedWork {
    restartOfAnOpenLink, // stops the link and opens it again
    restartOfALostPort, // waits between failing attempts
    baudChange, // stops the link, opens and sets the port
};

class DongleDestructionTest : public WxLoopTest { };

TEST_F(DongleDestructionTest, destroyingDuringARestartOrABaudChangeWaitsForItAndLeavesNoThread)
{
    // Every line the failing restarts log is taken here, not printed.
    LogCapture log;
    TestPty pty;
    ManualClock clock;
    const auto started = std::chrono::steady_clock::now();
    DoomedHangGuard guard(kDoomedBudget + std::chrono::seconds { 15 });
    const int threadsBefore = threadsOfThisProcess();

    for (int round = 0; round < kDoomedRounds; ++round) {
        const auto work = static_cast<DoomedWork>(round % 3);
        SCOPED_TRACE("round " + std::to_string(round));
        Dongle::Options options;
        options.monotonicClock = clock.function();
        options.restartRetryInterval = kDoomedRetryInterval;
        const std::string port = work == DoomedWork::restartOfALostPort ? pty.path() + "-gone" : pty.path();
        auto dongle = std::make_unique<RecordingDongle>(
            RecordingDongle::device(kDoomedConnection, kDoomedAddress, port), std::move(options));

        KVMIPDongleRequestPayload request;
        request.connectionId = kDoomedConnection;
        request.address = kDoomedAddress;
        request.value = 57600;
        Bus::post(work == DoomedWork::baudChange ? BUS_DONGLE_SET_BAUD : BUS_DONGLE_RESTART_IO, request);
        // The handler starts the thread at once; the destruction then meets
        // it a little further along each round.
        pumpFor(std::chrono::milliseconds { round % 4 });
        dongle.reset();

        if (std::chrono::steady_clock::now() - started > kDoomedBudget) {
            FAIL() << "the rounds took longer than " << kDoomedBudget.count() << " s";
        }
    }
    EXPECT_EQ(threadsOfThisProcess(), threadsBefore);
}

} // namespace
