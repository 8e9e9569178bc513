/*
 * Checks that an announced device reaches the registered observers on the announcing thread, and
 * that removing an observer blocks while a call to it is in progress. Both tests share the one
 * CaptureDeviceCenter instance, so each removes the observers it adds. The second test parks an
 * observer in a Gate, starts the removal on another thread and opens the Gate only after seeing
 * the removal wait.
 */
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CaptureDeviceCenter.h"

namespace {

using namespace std::chrono_literals;

using CaptureDevice = CaptureDeviceCenter::CaptureDevice;

// Holds an observer inside its call until the test opens it.
class Gate {
public:
    void enterAndWait()
    {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        // Bounded, so that a failing test still lets the observer go.
        changed_.wait_for(lock, 30s, [this] { return open_; });
    }

    [[nodiscard]] bool waitUntilEntered()
    {
        std::unique_lock lock(mutex_);
        // An entry made before this call counts too, because the flag stays set; false means 30
        // seconds passed without one.
        return changed_.wait_for(lock, 30s, [this] { return entered_; });
    }

    void open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false; // guarded by mutex_
    bool open_ = false; // guarded by mutex_
};

TEST(CaptureDeviceCenterTest, everyObserverHearsOfADeviceOnTheConnectingThreadUntilRemoved)
{
    CaptureDeviceCenter& center = CaptureDeviceCenter::instance();
    std::vector<std::string> first;
    std::vector<std::string> second;
    std::thread::id observedOn;
    const std::uint64_t firstToken = center.addObserver([&](const CaptureDevice& device) {
        first.push_back(device.uniqueID);
        observedOn = std::this_thread::get_id();
    });
    const std::uint64_t secondToken
        = center.addObserver([&](const CaptureDevice& device) { second.push_back(device.uniqueID); });
    EXPECT_NE(firstToken, 0u);
    EXPECT_NE(firstToken, secondToken);

    // The observers run inside this call on this thread, so the vectors they fill need no lock.
    center.connectCaptureDevice({ .uniqueID = "0x1", .localizedName = "", .manufacturer = "" });
    EXPECT_EQ(observedOn, std::this_thread::get_id());
    EXPECT_TRUE(center.removeObserver(firstToken));
    EXPECT_FALSE(center.removeObserver(firstToken));
    center.connectCaptureDevice({ .uniqueID = "0x2", .localizedName = "", .manufacturer = "" });
    EXPECT_TRUE(center.removeObserver(secondToken));

    EXPECT_EQ(first, std::vector<std::string> { "0x1" });
    EXPECT_EQ(second, (std::vector<std::string> { "0x1", "0x2" }));
    EXPECT_EQ(center.observers(), 0u);
}

TEST(CaptureDeviceCenterTest, removingAnObserverWaitsForTheNotificationThatIsRunningIt)
{
    CaptureDeviceCenter& center = CaptureDeviceCenter::instance();
    // Declared before the futures: the destructor of a std::async future waits for its task, so
    // the gate outlives the observer using it even when an assertion returns early.
    Gate gate;
    const std::uint64_t token = center.addObserver([&](const CaptureDevice&) { gate.enterAndWait(); });
    auto connecting = std::async(std::launch::async,
        [&] { center.connectCaptureDevice({ .uniqueID = "0x1", .localizedName = "", .manufacturer = "" }); });
    // Without this wait the removal could come before the notification had reached the observer,
    // and would then have nothing to wait for.
    ASSERT_TRUE(gate.waitUntilEntered());

    auto removing = std::async(std::launch::async, [&] { return center.removeObserver(token); });
    EXPECT_EQ(removing.wait_for(300ms), std::future_status::timeout)
        << "the removal returned while its observer was still running";
    gate.open();
    ASSERT_EQ(removing.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(removing.get());
    connecting.get();
}

} // namespace
