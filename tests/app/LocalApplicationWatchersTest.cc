/*
 * Tests the application's two watchers, one for power messages and one for HID devices, through
 * the bus events they cause on the main thread. The tests play the system's part through the
 * SystemPower and HidRegistry singletons: they deliver messages, attach or detach devices and make
 * calls fail. The watchers work on threads of their own, so a test pumps the event loop until an
 * expected state is reached before it checks anything. To show that something did not happen,
 * tests send a later message or device as a marker, or stop the watchers and then handle what was
 * posted. The wait before a sleep is replaced by a gate that the test opens.
 */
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
#include "HidRegistry.h"
#include "LocalApplication.h"
#include "LogCapture.h"
#include "OSDeviceAddedPayload.h"
#include "SystemPower.h"
#include "WxLoopTest.h"

namespace {

using namespace std::chrono_literals;

// One bus event of the watchers as it reached the main thread.
struct Seen {
    int id = 0;
    std::string text; // the added device's name, or the removed one's event text
    unsigned port = 0;

    // Compares all three members, so an event with the right id but a wrong path or port fails as
    // well.
    bool operator==(const Seen&) const = default;
};

// An event that carries nothing but its id.
Seen bare(int id)
{
    // Also equals a HID event whose path is empty and whose port is 0, which the test of the
    // unavailable path relies on.
    return Seen { .id = id, .text = {}, .port = 0 };
}

void PrintTo(const Seen& seen, std::ostream* out)
{
    // The name can be null for an id that is not known, and streaming a null character pointer is
    // undefined, hence the "?" below.
    const char* name = busEventIdName(seen.id);
    *out << (name ? name : "?") << " \"" << seen.text << "\" port " << seen.port;
}

// Records the watchers' bus events in arrival order.
class WatcherEvents {
public:
    WatcherEvents()
    {
        // Events with other ids are not recorded, so the size of seen speaks for these five alone.
        for (BusEventId id : { BUS_SYSTEM_WILL_SLEEP, BUS_DISCONNECT_ALL, BUS_SYSTEM_POWERED_ON,
                 BUS_OS_HID_DEVICE_ADDED, BUS_OS_HID_DEVICE_REMOVED })
            bindings_.bind(id, &WatcherEvents::handle, this);
    }

    [[nodiscard]] std::size_t count(int id) const
    {
        // count_if returns a signed difference; the cast lets callers compare it with sizes
        // without a sign warning.
        return static_cast<std::size_t>(
            std::count_if(seen.begin(), seen.end(), [id](const Seen& entry) { return entry.id == id; }));
    }

    // Has no lock: it is filled by the handler on the main thread, while the test pumps the loop,
    // and read on that same thread.
    std::vector<Seen> seen;

private:
    void handle(wxThreadEvent& event)
    {
        // A removal carries its path as the event's string, so it needs no more than this. An
        // added device carries a payload, whose name and port replace these values below.
        Seen entry { .id = event.GetId(), .text = event.GetString().utf8_string(), .port = 0 };
        if (event.GetId() == BUS_OS_HID_DEVICE_ADDED) {
            if (auto added = Bus::payload<OSDeviceAddedPayload>(event)) {
                entry.text = added->name.utf8_string();
                entry.port = added->port;
            }
        }
        seen.push_back(entry);
        // Lets the search for handlers go on. Without it the event would count as handled here,
        // and recording could hide it from others bound to the same id.
        event.Skip();
    }

    BusBindings bindings_;
};

// Stands in for the sleep watcher's 2-second wait: it records how long it
// was asked to wait and holds the watcher until the test opens it.
class SleepGate {
public:
    // Runs on the watcher's thread in place of the real sleep. The predicate covers a gate opened
    // before the wait began as well as spurious wake-ups.
    void wait(std::chrono::milliseconds duration)
    {
        std::unique_lock lock(mutex_);
        // Recorded before the wait starts, so the test can see that the watcher has reached the
        // gate while it is still held there.
        durations_.push_back(duration);
        // Bounded, so that a test that fails before opening the gate still
        // lets the watcher go.
        opened_.wait_for(lock, 20s, [this] { return open_; });
    }

    void open()
    {
        {
            // The flag is changed under the lock so that a watcher between its check and its wait
            // cannot miss the notification. The gate stays open from then on, and later waits
            // return at once.
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

    // Returns a copy, because the watcher may add to the list as soon as the lock is released.
    [[nodiscard]] std::vector<std::chrono::milliseconds> durations() const
    {
        std::lock_guard lock(mutex_);
        return durations_;
    }

private:
    // Mutable so that the const reader durations() can lock it.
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
        // Both are singletons that live on from one test to the next, so registrations, devices
        // and planned failures must not carry over.
        power.reset();
        hid.reset();
    }

    void TearDown() override
    {
        // Has to come first: destroying the application joins its watchers, and one still held in
        // the gate would delay that by up to 20 seconds.
        gate.open();
        // The watchers must be gone before the singletons they are registered with are reset, and
        // before the base class takes the loop down.
        application.reset();
        power.reset();
        hid.reset();
        WxLoopTest::TearDown();
    }

    // The application with its sleep watcher registered; tests start the
    // HID watcher themselves, as the start-up does last.
    void createApplication()
    {
        LocalApplicationServices services;
        services.sleepFunction = [this](std::chrono::milliseconds duration) {
            gate.wait(duration);
        };
        application = std::make_unique<LocalApplication>(wxTheApp, services);
        // The watcher registers from its own thread, so a message delivered right after
        // construction could come too early. A fatal failure in a helper returns from the helper
        // alone, which is why the tests wrap these calls in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(pumpUntil([&] { return power.registrations() == 1; }));
    }

    void startHidWatcher()
    {
        application->startHidWatcher();
        ASSERT_TRUE(pumpUntil([&] { return hid.firstMatchRegistrations() == 1; }));
    }

    // Handles what the watchers posted before the call.
    void handlePosted()
    {
        ASSERT_TRUE(pumpUntil([] { return true; }));
    }

    SystemPower& power = SystemPower::instance();
    HidRegistry& hid = HidRegistry::instance();
    LogCapture log;
    WatcherEvents events;
    SleepGate gate; // outlives the application, whose watcher may wait in it
    // Declared last and therefore destroyed first, while the gate and the event recorder still
    // exist.
    std::unique_ptr<LocalApplication> application;
};

// --- sleep and wake

TEST_F(LocalApplicationWatchersTest, aComingSleepPostsWillSleepThenDisconnectAllAndIsAcknowledgedAfterTheWait)
{
    ASSERT_NO_FATAL_FAILURE(createApplication());

    // The argument comes back in the acknowledgement, which ties the answer to this message. The
    // gate is still closed, so the watcher gets as far as its wait and stays there.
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
        // Drops the acknowledgements of the row before. The watcher is still expected to receive
        // messages afterwards, as the fence has to be acknowledged in each row.
        power.reset();
        events.seen.clear();

        power.deliver(row.message, kArgument);
        power.deliver(PowerMessage::CanSystemSleep, kFence);
        // The gate is never opened in this test, so a message that wrongly waited would hold the
        // watcher for 20 seconds and the fence would miss its limit of 10.
        ASSERT_TRUE(power.waitForAcknowledgement(kFence, 10s));
        handlePosted();

        EXPECT_EQ(events.seen, row.posted);
        // For the can-sleep row this becomes arguments 10 and 99 in that order; for the other two
        // just the fence's 99, which shows that the message itself got no answer.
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
    // Set before the application exists, because its sleep watcher tries to register as soon as it
    // is constructed.
    power.failNextRegistration();
    // Built directly, since createApplication() would wait for a registration that does not come.
    application = std::make_unique<LocalApplication>(wxTheApp);
    ASSERT_TRUE(pumpUntil(
        [&] { return log.contains("IORegisterForSystemPower failed, sleep/wake detection not available"); }));

    // The sleep watcher has already ended by itself here; stopping must still return and leave no
    // registration or connection behind.
    application->stopWatchers();
    EXPECT_EQ(power.registrations(), 0u);
    EXPECT_EQ(application->powerConnection.load(), 0u);
    handlePosted();
    EXPECT_TRUE(events.seen.empty());
}

// --- HID arrival and removal

TEST_F(LocalApplicationWatchersTest, devicesPresentAtStartAreEachReportedOnceWithTheirVirtualPortAddress)
{
    // Attached before the watcher starts, so these two must be found by its first pass over the
    // devices present, and not through a later arrival.
    hid.attach("IOService:/Root/BuiltInKeyboard", 0);
    hid.attach("IOService:/Root/VirtualHost/Device@9/HID", 9);
    ASSERT_NO_FATAL_FAILURE(createApplication());
    ASSERT_NO_FATAL_FAILURE(startHidWatcher());
    ASSERT_TRUE(pumpUntil([&] { return events.count(BUS_OS_HID_DEVICE_ADDED) == 2; }));

    // A later arrival comes through the armed notification; once it is
    // seen, a second report of the first two would have been seen too.
    hid.attach("IOService:/Root/VirtualHost/Device@3/HID", 3);
    ASSERT_TRUE(pumpUntil([&] { return events.count(BUS_OS_HID_DEVICE_ADDED) == 3; }));
    // Stopping first means that nothing can be posted between handling the remaining events and
    // the comparison.
    application->stopWatchers();
    handlePosted();

    EXPECT_EQ(events.seen,
        (std::vector<Seen> {
            { .id = BUS_OS_HID_DEVICE_ADDED, .text = "IOService:/Root/BuiltInKeyboard", .port = 0 },
            { .id = BUS_OS_HID_DEVICE_ADDED, .text = "IOService:/Root/VirtualHost/Device@9/HID", .port = 9 },
            { .id = BUS_OS_HID_DEVICE_ADDED, .text = "IOService:/Root/VirtualHost/Device@3/HID", .port = 3 },
        }));
}

TEST_F(LocalApplicationWatchersTest, unpluggingAReportedDevicePostsOneRemovalWithItsPath)
{
    const std::uint64_t keyboard = hid.attach("IOService:/Root/VirtualHost/Device@4/Keyboard", 4);
    ASSERT_NO_FATAL_FAILURE(createApplication());
    ASSERT_NO_FATAL_FAILURE(startHidWatcher());
    ASSERT_TRUE(pumpUntil([&] { return events.count(BUS_OS_HID_DEVICE_ADDED) == 1; }));

    ASSERT_TRUE(hid.detach(keyboard));
    ASSERT_TRUE(pumpUntil([&] { return events.count(BUS_OS_HID_DEVICE_REMOVED) == 1; }));
    // Another device as a marker: once it is reported, a second removal
    // would have been seen.
    hid.attach("IOService:/Root/Mouse", 0);
    ASSERT_TRUE(pumpUntil([&] { return events.count(BUS_OS_HID_DEVICE_ADDED) == 2; }));

    // Index 0 is the arrival and index 2 the marker. The port is 0 although the device sat at 4,
    // because the recorder takes a port from the payload of an arrival alone.
    EXPECT_EQ(events.seen[1],
        (Seen { .id = BUS_OS_HID_DEVICE_REMOVED,
            .text = "IOService:/Root/VirtualHost/Device@4/Keyboard",
            .port = 0 }));
    EXPECT_EQ(events.count(BUS_OS_HID_DEVICE_REMOVED), 1u);
    // The one that remains belongs to the mouse, which is still attached.
    EXPECT_EQ(hid.interestNotifications(), 1u) << "the removed device's notification was released";
}

TEST_F(LocalApplicationWatchersTest, aPathTheSystemCannotSupplyIsReportedEmpty)
{
    // At 1024 characters the path does not fit the 512 bytes of an IOKit io_string_t. The device
    // must still be reported on arrival and removal, with an empty path.
    const std::uint64_t id = hid.attach(std::string(1024, 'p'), 0);
    ASSERT_NO_FATAL_FAILURE(createApplication());
    ASSERT_NO_FATAL_FAILURE(startHidWatcher());
    ASSERT_TRUE(pumpUntil([&] { return events.count(BUS_OS_HID_DEVICE_ADDED) == 1; }));
    ASSERT_TRUE(hid.detach(id));
    ASSERT_TRUE(pumpUntil([&] { return events.count(BUS_OS_HID_DEVICE_REMOVED) == 1; }));

    EXPECT_EQ(
        events.seen, (std::vector<Seen> { bare(BUS_OS_HID_DEVICE_ADDED), bare(BUS_OS_HID_DEVICE_REMOVED) }));
}

TEST_F(LocalApplicationWatchersTest,
    aFailedFirstMatchRegistrationLogsTheErrorNumberInItsThreePartsAndReportsNothing)
{
    struct Case {
        const char* name;
        // An IOKit error has the system in its top 6 bits, the subsystem in the next 12 and the
        // code in the low 14. So 0x00004000, which is bit 14, gives subsystem 1 and code 0.
        std::uint32_t errorNumber;
        const char* line;
    };
    const Case cases[] = {
        { .name = "every part set",
            .errorNumber = 0xa96cc1e7u, // system 0x2a, subsystem 0x5b3, code 0x1e7
            .line = "Error (0x2a, 0x05b3, 0x01e7) setting up USB device connected notification" },
        { .name = "all bits",
            .errorNumber = 0xffffffffu,
            .line = "Error (0x3f, 0x0fff, 0x3fff) setting up USB device connected notification" },
        { .name = "code alone",
            .errorNumber = 0x00000001u,
            .line = "Error (0x00, 0x0000, 0x0001) setting up USB device connected notification" },
        { .name = "subsystem's lowest bit",
            .errorNumber = 0x00004000u,
            .line = "Error (0x00, 0x0001, 0x0000) setting up USB device connected notification" },
    };
    hid.attach("IOService:/Root/Keyboard", 0);
    ASSERT_NO_FATAL_FAILURE(createApplication());
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // As a signed number 0xffffffff is -1, so a shift that kept the sign without masking would
        // print more than 0x3f for the system.
        hid.failWith(HidRegistry::Operation::FirstMatch, static_cast<std::int32_t>(row.errorNumber));
        // Called on the application itself, since the fixture's startHidWatcher() would wait for a
        // registration that fails here.
        application->startHidWatcher();
        ASSERT_TRUE(pumpUntil([&] { return log.contains(row.line); })) << testing::PrintToString(log.texts());
        // Ends this row's watcher so that the next row can start a new one with its own error.
        application->stopWatchers();
        EXPECT_EQ(hid.firstMatchRegistrations(), 0u);
    }
    handlePosted();
    EXPECT_TRUE(events.seen.empty());
}

TEST_F(LocalApplicationWatchersTest, aDeviceWhoseListenerCannotBeAddedIsNotReported)
{
    hid.attach("IOService:/Root/Keyboard", 0);
    // Set before the watcher starts, because the keyboard is already attached and its listener is
    // added on the first pass. The top 6 bits of 0xe00002c7 are 0x38 and the low 14 are 0x2c7, as
    // in the log line below.
    hid.failWith(HidRegistry::Operation::Interest, static_cast<std::int32_t>(0xe00002c7u));
    ASSERT_NO_FATAL_FAILURE(createApplication());
    ASSERT_NO_FATAL_FAILURE(startHidWatcher());
    ASSERT_TRUE(pumpUntil([&] {
        return log.contains("Error (0x38, 0x0000, 0x02c7) trying to add, remove USB device listener");
    }));

    // The next device is reported: the watcher goes on after a failure.
    hid.failWith(HidRegistry::Operation::Interest, 0);
    hid.attach("IOService:/Root/Mouse", 0);
    ASSERT_TRUE(pumpUntil([&] { return !events.seen.empty(); }));
    application->stopWatchers();
    handlePosted();
    EXPECT_EQ(events.seen,
        (std::vector<Seen> {
            { .id = BUS_OS_HID_DEVICE_ADDED, .text = "IOService:/Root/Mouse", .port = 0 } }));
}

TEST_F(LocalApplicationWatchersTest, aFailedReleaseOnRemovalIsLoggedAndTheRemovalStillPosted)
{
    const std::uint64_t keyboard = hid.attach("IOService:/Root/Keyboard", 0);
    ASSERT_NO_FATAL_FAILURE(createApplication());
    ASSERT_NO_FATAL_FAILURE(startHidWatcher());
    ASSERT_TRUE(pumpUntil([&] { return events.count(BUS_OS_HID_DEVICE_ADDED) == 1; }));

    // Set after the arrival was seen, so that it meets the release made on removal. The event and
    // the log line are awaited separately, so their order is left open.
    hid.failWith(HidRegistry::Operation::Release, static_cast<std::int32_t>(0xe00002bcu));
    ASSERT_TRUE(hid.detach(keyboard));
    ASSERT_TRUE(pumpUntil([&] { return events.count(BUS_OS_HID_DEVICE_REMOVED) == 1; }));
    ASSERT_TRUE(pumpUntil([&] {
        return log.contains("Error (0x38, 0x0000, 0x02bc) releasing HID device notification on remove");
    }));
    EXPECT_EQ(events.seen[1],
        (Seen { .id = BUS_OS_HID_DEVICE_REMOVED, .text = "IOService:/Root/Keyboard", .port = 0 }));
}

// --- stopping

TEST_F(LocalApplicationWatchersTest, stoppingEndsBothWatchersAndEveryRegistrationTheyHeld)
{
    const char* ways[] = { "stopWatchers", "destructor" };
    for (const char* way : ways) {
        SCOPED_TRACE(way);
        // Attached anew for each way, since the end of the loop body detaches it again.
        const std::uint64_t keyboard = hid.attach("IOService:/Root/Keyboard", 0);
        ASSERT_NO_FATAL_FAILURE(createApplication());
        ASSERT_NO_FATAL_FAILURE(startHidWatcher());
        ASSERT_TRUE(pumpUntil([&] { return events.count(BUS_OS_HID_DEVICE_ADDED) == 1; }));
        // Makes sure there is a notification to lose; without this the zero expected below would
        // prove nothing.
        ASSERT_EQ(hid.interestNotifications(), 1u);

        // Both joins return once the threads have ended: a thread that did
        // not stop would hang the test here.
        if (std::string(way) == "stopWatchers")
            application->stopWatchers();
        else
            application.reset();
        EXPECT_EQ(power.registrations(), 0u);
        EXPECT_EQ(hid.firstMatchRegistrations(), 0u);
        EXPECT_EQ(hid.interestNotifications(), 0u) << "the device's notification outlived its watcher";

        // Nobody listens any more.
        power.deliver(PowerMessage::SystemHasPoweredOn, 1);
        ASSERT_TRUE(hid.detach(keyboard));
        handlePosted();
        EXPECT_EQ(events.seen.size(), 1u);
        // After stopWatchers() the object still exists and is destroyed here, so its destructor
        // also runs with the watchers already stopped. After the destructor way the pointer is
        // null and this does nothing.
        application.reset();
        events.seen.clear();
    }
}

} // namespace
