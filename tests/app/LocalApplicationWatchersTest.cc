#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>

#include "Bus.h"
#include "BusBindings.h"
#include "LocalApplication.h"
#include "LogCapture.h"
#include "SystemPower.h"
#include "WxLoopTest.h"

namespace {

using namespace std::chrono_literals;

// One bus event of the watchers as it reached the main thread.
struct Seen {
    int id = 0;
    std::string text; // the added device's name, or the removed one's event text
    unsigned port = 0;

    bool operator==(const Seen&) const = default;
};

// An event that carries nothing but its id.
Seen bare(int id)
{
    return Seen { .id = id, .text = {}, .port = 0 };
}

void PrintTo(const Seen& seen, std::ostream* out)
{
    const char* name = busEventIdName(seen.id);
    *out << (name ? name : "?") << " \"" << seen.text << "\" port " << seen.port;
}

// Records the watchers' bus events in arrival order.
class WatcherEvents {
public:
    WatcherEvents()
    {
        for (BusEventId id : { BUS_SYSTEM_WILL_SLEEP, BUS_DISCONNECT_ALL, BUS_SYSTEM_POWERED_ON })
            bindings_.bind(id, &WatcherEvents::handle, this);
    }

    [[nodiscard]] std::size_t count(int id) const
    {
        return static_cast<std::size_t>(
            std::count_if(seen.begin(), seen.end(), [id](const Seen& entry) { return entry.id == id; }));
    }

    std::vector<Seen> seen;

private:
    void handle(wxThreadEvent& event)
    {
        seen.push_back({ .id = event.GetId(), .text = event.GetString().utf8_string(), .port = 0 });
        event.Skip();
    }

    BusBindings bindings_;
};

// Stands in for the sleep watcher's 2-second wait: it records how long it
// was asked to wait and holds the watcher until the test opens it.
class SleepGate {
public:
    void wait(std::chrono::milliseconds duration)
    {
        std::unique_lock lock(mutex_);
        durations_.push_back(duration);
        // Bounded, so that a test that fails before opening the gate still
        // lets the watcher go.
        opened_.wait_for(lock, 20s, [this] { return open_; });
    }

    void open()
    {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

    [[nodiscard]] std::vector<std::chrono::milliseconds> durations() const
    {
        std::lock_guard lock(mutex_);
        return durations_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable opened_;
    std::vector<std::chrono::milliseconds> durations_; // guarded by mutex_
    bool open_ = false; // guarded by mutex_
};

class LocalApplicationWatchersTest : public WxLoopTest {
protected:
    void SetUp() override
    {
        WxLoopTest::SetUp();
        power.reset();
    }

    void TearDown() override
    {
        gate.open();
        application.reset();
        power.reset();
        WxLoopTest::TearDown();
    }

    // The application with its sleep watcher registered.
    void createApplication()
    {
        application = std::make_unique<LocalApplication>(wxTheApp);
        application->sleepFunction = [this](std::chrono::milliseconds duration) {
            gate.wait(duration);
        };
        ASSERT_TRUE(pumpUntil([&] { return power.registrations() == 1; }));
    }

    // Handles what the watchers posted before the call.
    void handlePosted()
    {
        ASSERT_TRUE(pumpUntil([] { return true; }));
    }

    SystemPower& power = SystemPower::instance();
    LogCapture log;
    WatcherEvents events;
    SleepGate gate; // outlives the application, whose watcher may wait in it
    std::unique_ptr<LocalApplication> application;
};

// --- sleep and wake

TEST_F(LocalApplicationWatchersTest, aComingSleepPostsWillSleepThenDisconnectAllAndIsAcknowledgedAfterTheWait)
{
    ASSERT_NO_FATAL_FAILURE(createApplication());

    power.deliver(PowerMessage::SystemWillSleep, 77);
    // Both events reach the main thread while the watcher still waits.
    ASSERT_TRUE(pumpUntil([&] { return events.seen.size() == 2 && gate.durations().size() == 1; }));
    EXPECT_EQ(events.seen, (std::vector<Seen> { bare(BUS_SYSTEM_WILL_SLEEP), bare(BUS_DISCONNECT_ALL) }));
    EXPECT_EQ(gate.durations(), std::vector<std::chrono::milliseconds> { 2s });
    EXPECT_TRUE(power.acknowledgements().empty()) << "the sleep was allowed before the wait ended";

    gate.open();
    ASSERT_TRUE(power.waitForAcknowledgement(77, 10s));
    EXPECT_EQ(power.acknowledgements(),
        (std::vector<SystemPower::Acknowledgement> { { application->powerConnection.load(), 77 } }));
    handlePosted();
    EXPECT_EQ(events.seen.size(), 2u) << "nothing more is posted after the acknowledgement";
}

TEST_F(LocalApplicationWatchersTest, otherPowerMessagesAreAnsweredAtOnceOrNotAtAll)
{
    struct Case {
        const char* name;
        PowerMessage message;
        std::vector<Seen> posted;
        bool acknowledged;
    };
    const Case cases[] = {
        { .name = "can-sleep query",
            .message = PowerMessage::CanSystemSleep,
            .posted = {},
            .acknowledged = true },
        { .name = "wake",
            .message = PowerMessage::SystemHasPoweredOn,
            .posted = { bare(BUS_SYSTEM_POWERED_ON) },
            .acknowledged = false },
        { .name = "other message", .message = PowerMessage::Other, .posted = {}, .acknowledged = false },
    };
    constexpr std::intptr_t kArgument = 10;
    // A can-sleep query after the message: once it is acknowledged, the
    // message before it has been handled in full.
    constexpr std::intptr_t kFence = 99;

    ASSERT_NO_FATAL_FAILURE(createApplication());
    const std::uint32_t connection = application->powerConnection.load();
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        power.reset();
        events.seen.clear();

        power.deliver(row.message, kArgument);
        power.deliver(PowerMessage::CanSystemSleep, kFence);
        ASSERT_TRUE(power.waitForAcknowledgement(kFence, 10s));
        handlePosted();

        EXPECT_EQ(events.seen, row.posted);
        std::vector<SystemPower::Acknowledgement> expected;
        if (row.acknowledged)
            expected.push_back({ connection, kArgument });
        expected.push_back({ connection, kFence });
        EXPECT_EQ(power.acknowledgements(), expected);
    }
    EXPECT_TRUE(gate.durations().empty()) << "only a coming sleep waits";
}

TEST_F(LocalApplicationWatchersTest, withoutPowerRegistrationTheSleepWatcherLogsAndEnds)
{
    power.failNextRegistration();
    application = std::make_unique<LocalApplication>(wxTheApp);
    ASSERT_TRUE(pumpUntil(
        [&] { return log.contains("IORegisterForSystemPower failed, sleep/wake detection not available"); }));

    application->stopWatchers();
    EXPECT_EQ(power.registrations(), 0u);
    EXPECT_EQ(application->powerConnection.load(), 0u);
    handlePosted();
    EXPECT_TRUE(events.seen.empty());
}

} // namespace
