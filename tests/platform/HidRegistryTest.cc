/*
 * Exercises the registry of attached devices through the two registrations a client can make:
 * first-match, which fills an iterator and calls back on new arrivals, and interest, which reports
 * a device's removal. The registry posts its callbacks to a NotificationPort, and they run only
 * when a test gives that port a turn with runFor, so the tests decide when a delivery happens. A
 * first-match callback is armed only once its iterator has been read to the end. The last test
 * repeats the whole cycle with a client thread and several threads that attach and detach at once.
 */
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "HidRegistry.h"
#include "NotificationPort.h"
#include "OSXOSEventHelper.h"

namespace {

using namespace std::chrono_literals;

// Gives an empty string when the lookup fails, which looks the same as a device whose path is
// empty. On success the path ends with a NUL inside the buffer, so it can be read as a C string.
std::string pathOf(const HidService& service)
{
    std::array<char, 1024> buffer {};
    if (HidRegistry::instance().registryPath(service, buffer) != 0)
        return {};
    return buffer.data();
}

// Takes every device from an iterator, as a client's callback does.
std::vector<std::string> drain(HidServiceIterator& iterator)
{
    // Reading up to the empty handle matters: it is what arms the callback. Devices that arrive
    // earlier just join the iterator.
    std::vector<std::string> paths;
    while (HidService service = iterator.next())
        paths.push_back(pathOf(service));
    return paths;
}

// Counts the first-match callbacks of one client and what they took.
struct MatchListener {
    // The registration passes back the pointer it was given, so the listener must outlive the
    // deliveries. Draining here arms the callback for the next arrival.
    static void callback(void* reference, HidServiceIterator& iterator)
    {
        auto* listener = static_cast<MatchListener*>(reference);
        ++listener->callbacks;
        for (const std::string& path : drain(iterator))
            listener->paths.push_back(path);
    }

    int callbacks = 0;
    std::vector<std::string> paths;
};

// Reads the path during the delivery, when the device has already been detached, and so shows that
// the handle still leads to it.
struct InterestListener {
    static void callback(
        void* reference, const HidService& service, HidRegistry::Message message, std::intptr_t)
    {
        auto* listener = static_cast<InterestListener*>(reference);
        listener->messages.push_back(message);
        listener->paths.push_back(pathOf(service));
    }

    std::vector<HidRegistry::Message> messages;
    std::vector<std::string> paths;
};

class HidRegistryTest : public ::testing::Test {
protected:
    // The registry is a single instance shared by the tests of this process, so it is emptied on
    // both sides of each test.
    void SetUp() override { registry.reset(); }
    void TearDown() override { registry.reset(); }

    // Returns the iterator unread, so that the test chooses when to drain it and thereby arm the
    // callback. The check inside is an EXPECT because a fatal assertion cannot be used in a
    // function that returns a value.
    HidServiceIterator registerMatch(MatchListener& listener)
    {
        HidServiceIterator iterator;
        EXPECT_EQ(
            registry.addFirstMatchNotification(port, &MatchListener::callback, &listener, &iterator), 0);
        return iterator;
    }

    HidRegistry& registry = HidRegistry::instance();
    // Held by shared_ptr so that a test can drop the port and see its registrations end.
    std::shared_ptr<NotificationPort> port = std::make_shared<NotificationPort>();
};

TEST_F(HidRegistryTest, aFirstMatchIteratorHoldsTheDevicesPresentAtRegistrationWithoutACallback)
{
    registry.attach("IOService:/Root/Keyboard", 0);
    registry.attach("IOService:/Root/Mouse", 0);
    MatchListener listener;
    HidServiceIterator iterator = registerMatch(listener);
    registry.attach("IOService:/Root/Tablet", 0); // before the client took anything

    EXPECT_EQ(drain(iterator),
        (std::vector<std::string> {
            "IOService:/Root/Keyboard", "IOService:/Root/Mouse", "IOService:/Root/Tablet" }));
    // The tablet arrived after the registration but before the drain, so it was queued without
    // posting a callback.
    EXPECT_EQ(port->runFor(0ms), 0u);
    EXPECT_EQ(listener.callbacks, 0);
}

TEST_F(HidRegistryTest, arrivalsAfterTheIteratorWasDrainedCallBackOnceForAllThatQueuedMeanwhile)
{
    MatchListener listener;
    HidServiceIterator iterator = registerMatch(listener);
    // Nothing is attached yet, but this empty read is still needed: it arms the callback for A.
    EXPECT_TRUE(drain(iterator).empty());

    registry.attach("IOService:/Root/A", 0);
    registry.attach("IOService:/Root/B", 0);
    // A uses up the armed callback, and B only queues behind it. The single delivery then drains
    // both.
    EXPECT_EQ(port->runFor(0ms), 1u);
    EXPECT_EQ(listener.callbacks, 1);
    EXPECT_EQ(listener.paths, (std::vector<std::string> { "IOService:/Root/A", "IOService:/Root/B" }));

    // The listener drained the iterator in its callback, which armed it again, so one more arrival
    // gives one more delivery.
    registry.attach("IOService:/Root/C", 0);
    EXPECT_EQ(port->runFor(0ms), 1u);
    EXPECT_EQ(listener.callbacks, 2);
    EXPECT_EQ(listener.paths.back(), "IOService:/Root/C");
}

TEST_F(HidRegistryTest, aDeviceThatLeavesBeforeItWasTakenIsNeverSeen)
{
    const std::uint64_t gone = registry.attach("IOService:/Root/Gone", 0);
    MatchListener listener;
    HidServiceIterator iterator = registerMatch(listener);
    registry.attach("IOService:/Root/Stays", 0);

    // The device was already queued in the iterator at registration, so detaching has to take it
    // out of there as well.
    EXPECT_TRUE(registry.detach(gone));
    EXPECT_FALSE(registry.detach(gone)) << "a device goes once";
    EXPECT_EQ(drain(iterator), std::vector<std::string> { "IOService:/Root/Stays" });
}

TEST_F(HidRegistryTest, anInterestRegistrationHearsTheRemovalAndThePathCanStillBeRead)
{
    const std::uint64_t id = registry.attach("IOService:/Root/Keyboard", 0);
    MatchListener matches;
    HidServiceIterator iterator = registerMatch(matches);
    HidService service = iterator.next();
    ASSERT_TRUE(service);
    EXPECT_EQ(service.id(), id);

    InterestListener listener;
    std::uint32_t notification = 0;
    ASSERT_EQ(registry.addInterestNotification(
                  port, service, &InterestListener::callback, &listener, &notification),
        0);
    EXPECT_NE(notification, 0u);
    // Drops the test's own handle, so the path read in the callback comes through the handle that
    // the delivery carries.
    service = {};

    ASSERT_TRUE(registry.detach(id));
    EXPECT_EQ(port->runFor(0ms), 1u);
    EXPECT_EQ(listener.messages, std::vector { HidRegistry::Message::ServiceIsTerminated });
    EXPECT_EQ(listener.paths, std::vector<std::string> { "IOService:/Root/Keyboard" });

    EXPECT_EQ(registry.interestNotifications(), 1u) << "it stays until released";
    // The removal message does not end the registration; the client has to release it. The id is
    // good for one release, and a second one gets an error.
    EXPECT_EQ(registry.releaseNotification(notification), 0);
    EXPECT_EQ(registry.releaseNotification(notification), HidRegistry::kErrorNoNotification);
    EXPECT_EQ(registry.interestNotifications(), 0u);
}

TEST_F(HidRegistryTest, interestInADeviceThatHasGoneFails)
{
    const std::uint64_t id = registry.attach("IOService:/Root/Keyboard", 0);
    MatchListener matches;
    HidServiceIterator iterator = registerMatch(matches);
    // Taken while the device is attached. The handle is still held after the detach, but it can no
    // longer be used to register interest.
    const HidService service = iterator.next();
    ASSERT_TRUE(registry.detach(id));

    InterestListener listener;
    std::uint32_t notification = 0;
    EXPECT_EQ(registry.addInterestNotification(
                  port, service, &InterestListener::callback, &listener, &notification),
        HidRegistry::kErrorNotAttached);
    // A refused registration leaves the caller's id at its initial 0.
    EXPECT_EQ(notification, 0u);
    EXPECT_EQ(registry.addInterestNotification(
                  port, HidService {}, &InterestListener::callback, &listener, &notification),
        HidRegistry::kErrorNotAttached);
}

TEST_F(HidRegistryTest, aPathIsWrittenWhenItFitsWithItsNulAndOtherwiseNothingIsWritten)
{
    // The buffer below has 1024 bytes and the NUL needs one of them: a path of 1023 bytes fills it
    // exactly, while one of 1024 would need 1025.
    struct Case {
        const char* name;
        std::size_t length;
        bool fits;
    };
    const Case cases[] = {
        { .name = "empty", .length = 0, .fits = true },
        { .name = "1023 bytes", .length = 1023, .fits = true },
        { .name = "1024 bytes", .length = 1024, .fits = false },
        { .name = "4000 bytes", .length = 4000, .fits = false },
    };
    for (const Case& row : cases)
        registry.attach(std::string(row.length, 'p'), 0);
    MatchListener matches;
    HidServiceIterator iterator = registerMatch(matches);
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // The iterator yields devices in the order they were attached, which pairs each one with
        // its row.
        const HidService service = iterator.next();
        ASSERT_TRUE(service);
        std::array<char, 1024> buffer {};
        const std::int32_t result = registry.registryPath(service, buffer);
        if (row.fits) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(std::string(buffer.data()), std::string(row.length, 'p'));
        } else {
            EXPECT_EQ(result, HidRegistry::kErrorPathTooLong);
            // The buffer started out zeroed, so any part of a path copied before the refusal would
            // show here.
            EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](char c) { return c == 0; }));
        }
    }
}

TEST_F(HidRegistryTest, theVirtualPortAddressIsTheUsbAddressUnderOurControllersAndOtherwiseZero)
{
    registry.attach("IOService:/Root/BuiltInKeyboard", 0);
    registry.attach("IOService:/Root/VirtualHost/Device@5", 5);
    registry.attach("IOService:/Root/VirtualHost/Device@127", 127);
    MatchListener matches;
    HidServiceIterator iterator = registerMatch(matches);

    std::vector<unsigned> addresses;
    while (const HidService service = iterator.next())
        addresses.push_back(OSXOSEventHelper::findVirtualPortUSBAddress(service));
    // The addresses are the second arguments given to attach, in order; 0 there marks a device
    // that is not on a virtual port. A handle without a device gives 0 too.
    EXPECT_EQ(addresses, (std::vector<unsigned> { 0, 5, 127 }));
    EXPECT_EQ(OSXOSEventHelper::findVirtualPortUSBAddress(HidService {}), 0u);
}

TEST_F(HidRegistryTest, aFailureMakesItsOperationReturnTheErrorUntilCleared)
{
    // The bit pattern is above the largest positive int32, so it is cast and becomes a negative
    // number, -536870203.
    constexpr std::int32_t kError = static_cast<std::int32_t>(0xE00002C5u);
    const std::uint64_t id = registry.attach("IOService:/Root/Keyboard", 0);
    MatchListener matches;
    HidServiceIterator iterator = registerMatch(matches);
    const HidService service = iterator.next();
    InterestListener listener;
    std::uint32_t notification = 0;

    // A failure applies to one operation and lasts until it is set to 0. This one stays set for
    // the rest of the test, which makes no further first-match registration.
    registry.failWith(HidRegistry::Operation::FirstMatch, kError);
    HidServiceIterator refused;
    EXPECT_EQ(registry.addFirstMatchNotification(port, &MatchListener::callback, &matches, &refused), kError);
    EXPECT_FALSE(refused.next()) << "a refused registration gives no devices";

    registry.failWith(HidRegistry::Operation::Interest, kError);
    EXPECT_EQ(registry.addInterestNotification(
                  port, service, &InterestListener::callback, &listener, &notification),
        kError);
    registry.failWith(HidRegistry::Operation::Interest, 0);
    ASSERT_EQ(registry.addInterestNotification(
                  port, service, &InterestListener::callback, &listener, &notification),
        0);

    registry.failWith(HidRegistry::Operation::Release, kError);
    EXPECT_EQ(registry.releaseNotification(notification), kError);
    EXPECT_EQ(registry.interestNotifications(), 1u) << "a failed release keeps the registration";
    registry.failWith(HidRegistry::Operation::Release, 0);
    EXPECT_EQ(registry.releaseNotification(notification), 0);
    EXPECT_TRUE(registry.detach(id));
}

TEST_F(HidRegistryTest, destroyingThePortEndsItsRegistrations)
{
    MatchListener matches;
    HidServiceIterator iterator = registerMatch(matches);
    EXPECT_TRUE(drain(iterator).empty());
    EXPECT_EQ(registry.firstMatchRegistrations(), 1u);

    // The fixture holds the port, so this reset destroys it. The drain above had armed the
    // callback, so the late arrival would be delivered if the registration were still there.
    port.reset();
    EXPECT_EQ(registry.firstMatchRegistrations(), 0u);
    registry.attach("IOService:/Root/Late", 0); // finds no port to deliver to
    EXPECT_EQ(matches.callbacks, 0);
}

// A client on its own thread, as the HID watcher is, against several
// threads that attach and detach devices at once.
class RacingClient {
public:
    // Registers before run starts on the client thread. Devices that arrive in between wait in the
    // iterator, which is not armed yet.
    RacingClient()
    {
        EXPECT_EQ(registry_.addFirstMatchNotification(port_, &RacingClient::matched, this, &iterator_), 0);
    }

    void run()
    {
        // The first drain has to be made by hand: it takes what is already queued and arms the
        // callback, without which no turn would deliver an arrival.
        matched(this, iterator_);
        while (!stop_)
            port_->runFor(10ms);
    }

    // Does not wake the port, so the client notices the flag only between turns; that is why run
    // keeps them to 10 ms.
    void stop() { stop_ = true; }

    // Waits until the client has handled everything posted to it so far: the
    // port runs deliveries in posting order. False when that takes too long.
    bool catchUp()
    {
        // Held across the post until wait_for releases it, so the marker cannot set the flag and
        // notify before the wait has begun.
        std::unique_lock lock(mutex_);
        port_->post([this] {
            std::lock_guard innerLock(mutex_);
            caughtUp_ = true;
            changed_.notify_all();
        });
        return changed_.wait_for(lock, 20s, [this] { return caughtUp_; });
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::uint64_t> taken_; // guarded by mutex_
    std::set<std::uint64_t> interested_; // guarded by mutex_
    std::vector<std::uint64_t> removed_; // guarded by mutex_

private:
    // Once true it is not cleared again, so a later catchUp would return without waiting for its
    // own marker.
    bool caughtUp_ = false; // guarded by mutex_
    // Device id -> its interest notification; the client thread's own.
    std::map<std::uint64_t, std::uint32_t> notifications_;

    static void matched(void* reference, HidServiceIterator& iterator)
    {
        auto* client = static_cast<RacingClient*>(reference);
        while (const HidService service = iterator.next()) {
            std::uint32_t notification = 0;
            // Fails when the device left after next() returned it. Such a device counts as taken
            // but not as interested, and no removal is expected for it.
            const bool registered = client->registry_.addInterestNotification(client->port_, service,
                                        &RacingClient::notified, client, &notification)
                == 0;
            // Stored before this thread can run another delivery, so notified finds the id even if
            // the device is detached right after the registration.
            if (registered)
                client->notifications_[service.id()] = notification;
            // Taken only after the registry call, so the client does not hold its mutex while it
            // is inside the registry.
            std::lock_guard lock(client->mutex_);
            client->taken_.push_back(service.id());
            if (registered)
                client->interested_.insert(service.id());
        }
    }

    static void notified(void* reference, const HidService& service, HidRegistry::Message, std::intptr_t)
    {
        auto* client = static_cast<RacingClient*>(reference);
        // Runs on the client thread inside a turn, so notifications_ needs no lock. Without this
        // release the registration would outlive its device and the final count would not be 0.
        EXPECT_EQ(client->registry_.releaseNotification(client->notifications_.at(service.id())), 0);
        std::lock_guard lock(client->mutex_);
        client->removed_.push_back(service.id());
    }

    HidRegistry& registry_ = HidRegistry::instance();
    std::shared_ptr<NotificationPort> port_ = std::make_shared<NotificationPort>();
    HidServiceIterator iterator_;
    std::atomic<bool> stop_ { false };
};

TEST_F(HidRegistryTest, concurrentArrivalsAndRemovalsReachAClientAtMostOnceEach)
{
    // Together 1200 devices. Each thread detaches its 150 odd-numbered ones right after attaching
    // them, and its 150 even-numbered ones in a second loop.
    constexpr int kThreads = 4;
    constexpr int kDevicesPerThread = 300;

    RacingClient client;
    std::thread clientThread([&] { client.run(); });
    std::vector<std::thread> hosts;
    for (int t = 0; t < kThreads; ++t) {
        hosts.emplace_back([&, t] {
            std::vector<std::uint64_t> ids;
            for (int i = 0; i < kDevicesPerThread; ++i) {
                ids.push_back(registry.attach(
                    "IOService:/Root/Host" + std::to_string(t) + "/D" + std::to_string(i), 0));
                // Every other device leaves at once, racing its arrival.
                if (i % 2 == 1) {
                    EXPECT_TRUE(registry.detach(ids.back()));
                }
            }
            for (int i = 0; i < kDevicesPerThread; i += 2) {
                EXPECT_TRUE(registry.detach(ids[static_cast<std::size_t>(i)]));
            }
        });
    }
    for (std::thread& host : hosts)
        host.join();
    // Every removal was posted before this point, so it is handled before
    // the marker that catchUp posts.
    const bool caughtUp = client.catchUp();
    // The client is stopped and joined before the assertion, which returns from the test on
    // failure: destroying a thread that is still joinable would terminate the process.
    client.stop();
    clientThread.join();
    ASSERT_TRUE(caughtUp);

    // A device can leave before the client took it, or between taking it
    // and registering interest; what the client did see must add up.
    std::lock_guard lock(client.mutex_);
    // The set drops duplicates, so it is smaller than the vector if a device was reported twice.
    const std::set<std::uint64_t> takenOnce(client.taken_.begin(), client.taken_.end());
    EXPECT_EQ(takenOnce.size(), client.taken_.size()) << "a device was reported twice";
    EXPECT_LE(client.taken_.size(), std::size_t { kThreads * kDevicesPerThread });
    const std::set<std::uint64_t> removedOnce(client.removed_.begin(), client.removed_.end());
    EXPECT_EQ(removedOnce.size(), client.removed_.size()) << "a removal was reported twice";
    // All devices have been detached by now, so each interest that was registered must have
    // brought its removal, and no other device may appear.
    EXPECT_EQ(removedOnce, client.interested_);
    EXPECT_EQ(registry.interestNotifications(), 0u);
}

} // namespace
