#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Bus.h"
#include "BusBindings.h"
#include "CaptureDeviceCenter.h"
#include "LogCapture.h"
#include "OSDeviceAddedPayload.h"
#include "OSXOSEventHelper.h"
#include "Pasteboard.h"
#include "SerialRegistry.h"
#include "VirtualPortRegistry.h"
#include "WxLoopTest.h"

namespace {

using namespace std::chrono_literals;

// One watcher event as it reached the main thread.
struct Seen {
    // The fields an event does not carry keep these defaults, so a clipboard change has an empty
    // name and port 0.
    int id = 0;
    std::string name;
    unsigned port = 0;

    // Compares all three fields, which lets whole vectors of events be checked for content, order
    // and surplus entries at once.
    bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& seen, std::ostream* out)
{
    // The lookup can give null for an id it does not know, and streaming a null char pointer is
    // undefined, hence the "?" below.
    const char* name = busEventIdName(seen.id);
    *out << (name ? name : "?") << " \"" << seen.name << "\" port " << seen.port;
}

Seen serial(std::string name, unsigned port)
{
    return Seen { .id = BUS_OS_SERIAL_DEVICE_ADDED, .name = std::move(name), .port = port };
}

Seen video(std::string name, unsigned port)
{
    return Seen { .id = BUS_OS_VIDEO_DEVICE_ADDED, .name = std::move(name), .port = port };
}

Seen clipboardChanged()
{
    return Seen { .id = BUS_CLIPBOARD_CHANGED, .name = {}, .port = 0 };
}

// Records the watchers' bus events in arrival order.
class WatcherEvents {
public:
    WatcherEvents()
    {
        for (BusEventId id : { BUS_OS_SERIAL_DEVICE_ADDED, BUS_OS_VIDEO_DEVICE_ADDED, BUS_CLIPBOARD_CHANGED })
            bindings_.bind(id, &WatcherEvents::handle, this);
    }

    std::vector<Seen> seen;

private:
    void handle(wxThreadEvent& event)
    {
        Seen entry { .id = event.GetId(), .name = {}, .port = 0 };
        // Clipboard events are recorded without looking for a payload. A device event whose
        // payload cannot be had is still recorded, with an empty name, so it fails a comparison
        // instead of vanishing.
        if (event.GetId() != BUS_CLIPBOARD_CHANGED) {
            if (auto added = Bus::payload<OSDeviceAddedPayload>(event)) {
                entry.name = added->name.utf8_string();
                entry.port = added->port;
            }
        }
        seen.push_back(entry);
        // Lets the event go on to other handlers after it has been recorded.
        event.Skip();
    }

    BusBindings bindings_;
};

// Long enough for a stop that wakes its watcher on any loaded machine.
constexpr auto kStopBudget = 30s;
// A stop that does not wake its watcher leaves it waiting out a turn this
// long: well past the stop's budget, so such a stop fails the test, yet
// short enough that the stop then returns and its thread is joined well
// within the test's own time limit.
constexpr auto kLongTurn = std::chrono::milliseconds { 2 * kStopBudget };
// How long to watch for something that must not happen.
constexpr auto kQuietSpell = 300ms;

class OSXOSEventHelperTest : public WxLoopTest {
protected:
    // The registries are emptied before the test body, so it starts without ports left over from
    // an earlier test.
    void SetUp() override
    {
        WxLoopTest::SetUp();
        serialPorts.reset();
        virtualPorts.reset();
    }

    void TearDown() override
    {
        // The watchers are stopped before the registries they use are reset. This also covers
        // tests that failed halfway or never started a watcher.
        OSXOSEventHelper::stopSerialWatcher();
        OSXOSEventHelper::stopOSXVideoListener();
        OSXOSEventHelper::stopClipboardWatcherThread();
        // Tests set this to 10 ms or to a minute; put back here so that the next test does not
        // inherit it.
        OSXOSEventHelper::watcherTurn = 1s;
        serialPorts.reset();
        virtualPorts.reset();
        WxLoopTest::TearDown();
    }

    // The watcher registers on its own thread, so this waits until the registration exists; a port
    // attached later is then a true arrival. A fatal failure only leaves this helper, so callers
    // wrap it in ASSERT_NO_FATAL_FAILURE.
    void startSerialWatcher()
    {
        OSXOSEventHelper::startSerialWatcher();
        ASSERT_TRUE(pumpUntil([&] { return serialPorts.firstMatchRegistrations() == 1; }));
    }

    // Runs a stop on another thread and says whether it returned within
    // the budget; a stop that waits out a long turn fails here instead of
    // hanging the test. The thread is joined either way: a late stop still
    // returns once the turn is over.
    static bool stopsWithinBudget(void (*stop)())
    {
        std::packaged_task<void()> task(stop);
        // The future has to be taken before the task is moved into the thread.
        auto stopped = task.get_future();
        std::thread stopper(std::move(task));
        const bool inTime = stopped.wait_for(kStopBudget) == std::future_status::ready;
        // Joined even when the budget has run out, since destroying a joinable thread would
        // terminate the process.
        stopper.join();
        return inTime;
    }

    SerialRegistry& serialPorts = SerialRegistry::instance();
    VirtualPortRegistry& virtualPorts = VirtualPortRegistry::instance();
    CaptureDeviceCenter& captureDevices = CaptureDeviceCenter::instance();
    LogCapture log;
    WatcherEvents events;
};

// --- serial ports

TEST_F(OSXOSEventHelperTest, existingSerialPortsAreReportedOnceAtStartThenEachArrival)
{
    serialPorts.attachSerialPort("/dev/cu.usbmodem3101", 3);
    serialPorts.attachSerialPort("/dev/cu.Bluetooth-Incoming-Port", 0);
    // Both ports were attached before the start, so they come from the watcher's first look and
    // not from an arrival callback.
    ASSERT_NO_FATAL_FAILURE(startSerialWatcher());
    ASSERT_TRUE(pumpUntil([&] { return events.seen.size() == 2; }));

    serialPorts.attachSerialPort("/dev/cu.usbserial-7", 12);
    ASSERT_TRUE(pumpUntil([&] { return events.seen.size() == 3; }));
    // The wait above ends as soon as the third event is there; pumping on gives a duplicate report
    // time to appear.
    pumpFor(kQuietSpell);
    EXPECT_EQ(events.seen,
        (std::vector<Seen> { serial("/dev/cu.usbmodem3101", 3), serial("/dev/cu.Bluetooth-Incoming-Port", 0),
            serial("/dev/cu.usbserial-7", 12) }));
}

TEST_F(OSXOSEventHelperTest, aSerialPortIsReportedOnlyWithAUsableCalloutDevice)
{
    // The limit is 256 bytes for the whole path: "/dev/" has 5, so 251 letters still fit and 252
    // do not.
    struct Case {
        const char* name;
        std::string calloutDevice;
        bool reported;
    };
    const Case cases[] = {
        { .name = "no call-out device", .calloutDevice = "", .reported = false },
        { .name = "path of 256 bytes", .calloutDevice = "/dev/" + std::string(251, 'a'), .reported = true },
        { .name = "path of 257 bytes", .calloutDevice = "/dev/" + std::string(252, 'a'), .reported = false },
    };
    ASSERT_NO_FATAL_FAILURE(startSerialWatcher());
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // The marker from the previous row has the same name and port, so it must go or the wait
        // below would end too early.
        events.seen.clear();
        serialPorts.attachSerialPort(row.calloutDevice, 4);
        // A port attached after it shows that the one before was handled.
        serialPorts.attachSerialPort("/dev/cu.marker", 0);
        ASSERT_TRUE(pumpUntil([&] {
            return std::ranges::find(events.seen, serial("/dev/cu.marker", 0)) != events.seen.end();
        }));
        std::vector<Seen> expected;
        // For a port that must not be reported, the marker alone is expected; its arrival shows
        // that the silence is not just a delay.
        if (row.reported)
            expected.push_back(serial(row.calloutDevice, 4));
        expected.push_back(serial("/dev/cu.marker", 0));
        EXPECT_EQ(events.seen, expected);
    }
}

TEST_F(OSXOSEventHelperTest, aFailedSerialRegistrationLogsItsThreeErrorFieldsAndReportsNothing)
{
    // System 0x38, subsystem 0x123, code 0x2c7.
    serialPorts.failWith(static_cast<std::int32_t>((0x38u << 26) | (0x123u << 14) | 0x2c7u));
    serialPorts.attachSerialPort("/dev/cu.usbmodem1", 1);
    // Called directly and not through the fixture's helper, which waits for a registration that
    // never comes about here.
    OSXOSEventHelper::startSerialWatcher();

    // The three fields are cut from one 32-bit value, 0xE048C2C7: the top 6 bits give 0x38, the
    // next 12 give 0x123 and the low 14 give 0x2c7. The last two are padded to four digits.
    const std::string line = "Error (0x38, 0x0123, 0x02c7) setting up serial device connected notification";
    ASSERT_TRUE(pumpUntil([&] { return log.contains(line); }));
    const auto records = log.records();
    const auto record
        = std::ranges::find_if(records, [&](const auto& entry) { return entry.message == line; });
    ASSERT_NE(record, records.end());
    EXPECT_EQ(record->level, wxLOG_Info);
    EXPECT_EQ(record->function, "serialListenerThreadRoutine");

    // With the failure cleared, a watcher that tried again would now register and report both
    // ports. Silence shows that it gave up after the first error.
    serialPorts.failWith(0);
    serialPorts.attachSerialPort("/dev/cu.usbmodem2", 2);
    pumpFor(kQuietSpell);
    EXPECT_TRUE(events.seen.empty());
    EXPECT_EQ(serialPorts.firstMatchRegistrations(), 0u);
}

TEST_F(OSXOSEventHelperTest, stoppingTheSerialWatcherWakesItAndEndsItsReports)
{
    // Set before the start, so the watcher goes into a turn of 60 seconds. A stop that returns
    // within 30 must have woken it.
    OSXOSEventHelper::watcherTurn = kLongTurn;
    ASSERT_NO_FATAL_FAILURE(startSerialWatcher());

    ASSERT_TRUE(stopsWithinBudget(&OSXOSEventHelper::stopSerialWatcher));
    EXPECT_TRUE(OSXOSEventHelper::stopSerialListener);
    EXPECT_EQ(serialPorts.firstMatchRegistrations(), 0u);
    // Attached after the stop, so any event would come from a registration or thread that outlived
    // it.
    serialPorts.attachSerialPort("/dev/cu.usbmodem5", 5);
    pumpFor(kQuietSpell);
    EXPECT_TRUE(events.seen.empty());
}

TEST_F(OSXOSEventHelperTest, theSerialWatcherStartsAgainAfterAStop)
{
    ASSERT_NO_FATAL_FAILURE(startSerialWatcher());
    OSXOSEventHelper::stopSerialWatcher();
    ASSERT_NO_FATAL_FAILURE(startSerialWatcher());
    // The stop left this flag set; a start has to clear it, or the new watcher would end at once.
    EXPECT_FALSE(OSXOSEventHelper::stopSerialListener);
    serialPorts.attachSerialPort("/dev/cu.usbmodem6", 6);
    ASSERT_TRUE(pumpUntil([&] { return events.seen.size() == 1; }));
    EXPECT_EQ(events.seen.front(), serial("/dev/cu.usbmodem6", 6));
}

// --- video capture devices

TEST_F(OSXOSEventHelperTest, aCaptureDeviceOnAVirtualPortIsReportedWithItsNameAndPort)
{
    using Properties = VirtualPortRegistry::Properties;
    using Bytes = std::vector<std::uint8_t>;
    // Each row gives the registered ports, the unique id of the connecting device and the events
    // expected. The "0x" and eight hexadecimal digits that open the id are matched against a
    // port's location: "0x00120000046d0825" gives 0x00120000, which picks port 5 in the first row.
    // Anything after those digits is ignored for the match but kept in the reported name.
    struct Case {
        const char* name;
        std::vector<Properties> ports;
        std::string uniqueID;
        std::vector<Seen> posted;
    };
    // The reported name is the localized name, the manufacturer in parentheses and then the full
    // unique id, separated by spaces.
    const std::string composed = "USB Video (Maker) ";
    // A location of 0x100120000 still matches because only its low 32 bits, 0x00120000, count. The
    // number is the first byte of the port property, or of the older one if the first is absent:
    // bytes 3, 1 give 3. A port property that is present but empty does not fall back to the older
    // one.
    const Case cases[] = {
        { .name = "0x and eight digits of a port's location",
            .ports = { { .locationId = 0x00110000, .port = Bytes { 2 }, .usbPortNumber = {} },
                { .locationId = 0x00120000, .port = Bytes { 5 }, .usbPortNumber = {} } },
            .uniqueID = "0x00120000046d0825",
            .posted = { video(composed + "0x00120000046d0825", 5) } },
        { .name = "upper-case digits",
            .ports = { { .locationId = 0xAB120000, .port = Bytes { 7 }, .usbPortNumber = {} } },
            .uniqueID = "0xAB120000046d0825",
            .posted = { video(composed + "0xAB120000046d0825", 7) } },
        { .name = "only the location's low 32 bits are compared",
            .ports = { { .locationId = 0x100120000, .port = Bytes { 9 }, .usbPortNumber = {} } },
            .uniqueID = "0x00120000",
            .posted = { video(composed + "0x00120000", 9) } },
        { .name = "the older port-number property",
            .ports = { { .locationId = 0x00130000, .port = {}, .usbPortNumber = Bytes { 3, 1 } } },
            .uniqueID = "0x00130000beef",
            .posted = { video(composed + "0x00130000beef", 3) } },
        { .name = "the port property before the older one",
            .ports = { { .locationId = 0x00130000, .port = Bytes { 4 }, .usbPortNumber = Bytes { 3 } } },
            .uniqueID = "0x00130000beef",
            .posted = { video(composed + "0x00130000beef", 4) } },
        { .name = "no port at that location",
            .ports = { { .locationId = 0x00140000, .port = Bytes { 4 }, .usbPortNumber = {} } },
            .uniqueID = "0x00150000beef",
            .posted = {} },
        { .name = "not a number",
            .ports = { { .locationId = 0x00140000, .port = Bytes { 4 }, .usbPortNumber = {} } },
            .uniqueID = "FaceTime-Camera",
            .posted = {} },
        { .name = "location zero",
            .ports = { { .locationId = 0, .port = Bytes { 4 }, .usbPortNumber = {} } },
            .uniqueID = "0x00000000beef",
            .posted = {} },
        { .name = "an empty port property",
            .ports = { { .locationId = 0x00160000, .port = Bytes {}, .usbPortNumber = Bytes { 3 } } },
            .uniqueID = "0x00160000",
            .posted = {} },
    };
    // One observer serves all rows, so only the ports and the recorded events are reset between
    // them.
    OSXOSEventHelper::startOSXVideoListener();
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        virtualPorts.reset();
        events.seen.clear();
        for (const Properties& port : row.ports)
            virtualPorts.registerVirtualPort(port);
        // The observer runs on the connecting thread and has posted when
        // this returns; the marker event comes after its post.
        captureDevices.connectCaptureDevice(
            { .uniqueID = row.uniqueID, .localizedName = "USB Video", .manufacturer = "Maker" });
        // The clipboard watcher is not running in this test, so this event can only be the marker.
        Bus::post(BUS_CLIPBOARD_CHANGED);
        ASSERT_TRUE(
            pumpUntil([&] { return !events.seen.empty() && events.seen.back() == clipboardChanged(); }));
        // Takes the marker off again, leaving just what the observer posted for this row.
        events.seen.pop_back();
        EXPECT_EQ(events.seen, row.posted);
    }
    // The error about a missing port number belongs to a matching port with neither property,
    // which the next test covers.
    EXPECT_TRUE(log.messages(wxLOG_Error).empty());
}

TEST_F(OSXOSEventHelperTest, aMatchingPortWithoutANumberIsLoggedAndTheSearchGoesOn)
{
    // Two ports share one location, and the one without a number is registered first, so the
    // search has to get past it to reach port 6.
    virtualPorts.registerVirtualPort({ .locationId = 0x00120000, .port = {}, .usbPortNumber = {} });
    virtualPorts.registerVirtualPort(0x00120000, 6);
    OSXOSEventHelper::startOSXVideoListener();

    captureDevices.connectCaptureDevice(
        { .uniqueID = "0x00120000046d", .localizedName = "Capture", .manufacturer = "Acme" });
    ASSERT_TRUE(pumpUntil([&] { return events.seen.size() == 1; }));
    EXPECT_EQ(events.seen.front(), video("Capture (Acme) 0x00120000046d", 6));
    const auto records = log.records();
    const auto record
        = std::ranges::find_if(records, [](const auto& entry) { return entry.level == wxLOG_Error; });
    ASSERT_NE(record, records.end());
    EXPECT_EQ(record->message, "Did not find the virtual port the KVM Video is attached to!");
    // The error is expected under the name of the observer block inside startOSXVideoListener, so
    // the text must match exactly.
    EXPECT_EQ(record->function, "startOSXVideoListener_block_invoke");
}

TEST_F(OSXOSEventHelperTest, noCaptureDeviceIsReportedAfterTheObserverIsRemoved)
{
    virtualPorts.registerVirtualPort(0x00120000, 5);
    OSXOSEventHelper::startOSXVideoListener();
    // The token is nonzero while the observer is registered; the stop has to set it back to 0 as
    // well as remove the observer.
    EXPECT_NE(OSXOSEventHelper::videoObserverToken, 0u);
    EXPECT_EQ(captureDevices.observers(), 1u);

    OSXOSEventHelper::stopOSXVideoListener();
    EXPECT_EQ(OSXOSEventHelper::videoObserverToken, 0u);
    EXPECT_EQ(captureDevices.observers(), 0u);
    // The id would match the port registered above, so only the missing observer can account for
    // the silence.
    captureDevices.connectCaptureDevice(
        { .uniqueID = "0x00120000", .localizedName = "A", .manufacturer = "B" });
    pumpFor(kQuietSpell);
    EXPECT_TRUE(events.seen.empty());
}

// --- clipboard

TEST_F(OSXOSEventHelperTest, eachClipboardChangeSinceTheLastLookIsReportedOnce)
{
    // Short turns, so that each change is seen soon.
    OSXOSEventHelper::watcherTurn = 10ms;
    Pasteboard::instance().noteChange(); // before the start: already seen
    OSXOSEventHelper::startClipboardWatcherThread();
    // Checked right after the start without pumping, so the count must be taken before the start
    // returns. A later reading could swallow a change made in between.
    EXPECT_EQ(OSXOSEventHelper::lastClipboardChangeCount, Pasteboard::instance().changeCount());
    pumpFor(kQuietSpell);
    EXPECT_TRUE(events.seen.empty());

    Pasteboard::instance().noteChange();
    ASSERT_TRUE(pumpUntil([&] { return events.seen.size() == 1; }));
    // The quiet spell spans many turns of 10 ms, so a watcher that did not store the new count
    // would report the same change again.
    pumpFor(kQuietSpell);
    EXPECT_EQ(events.seen, std::vector<Seen> { clipboardChanged() });
    EXPECT_EQ(OSXOSEventHelper::lastClipboardChangeCount, Pasteboard::instance().changeCount());
}

TEST_F(OSXOSEventHelperTest, stoppingTheClipboardWatcherWakesItAndEndsItsReports)
{
    // With turns of 60 seconds, a stop that only set its flag would miss the 30-second budget.
    OSXOSEventHelper::watcherTurn = kLongTurn;
    OSXOSEventHelper::startClipboardWatcherThread();

    ASSERT_TRUE(stopsWithinBudget(&OSXOSEventHelper::stopClipboardWatcherThread));
    EXPECT_TRUE(OSXOSEventHelper::stopClipboardWatcher);
    // Changed only after the stop, so a watcher thread still running would have something to
    // report.
    Pasteboard::instance().noteChange();
    pumpFor(kQuietSpell);
    EXPECT_TRUE(events.seen.empty());
}

} // namespace
