/*
 * Checks how power messages travel from one shared system object to its registered clients and how
 * their acknowledgements come back. Each registration has its own connection number and port; a
 * delivery is queued on the ports, and the callbacks run when a client turns its port.
 * Acknowledgements go straight to the system object, which lists them and lets another thread wait
 * for one.
 */
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "NotificationPort.h"
#include "PowerRegistration.h"
#include "SystemPower.h"

namespace {

using namespace std::chrono_literals;

struct Heard {
    void* reference;
    PowerMessage message;
    std::intptr_t argument;

    bool operator==(const Heard&) const = default;
};

// What one client's callback was called with.
struct Listener {
    // Static, because a registration takes a plain function; the listener itself travels as the
    // reference.
    static void callback(void* reference, PowerMessage message, std::intptr_t argument)
    {
        static_cast<Listener*>(reference)->heard.push_back({ reference, message, argument });
    }

    std::vector<Heard> heard;
};

class SystemPowerTest : public ::testing::Test {
protected:
    // The system object is shared by the tests, so it is reset on both sides of each one.
    void SetUp() override { system.reset(); }
    void TearDown() override { system.reset(); }

    SystemPower& system = SystemPower::instance();
};

TEST_F(SystemPowerTest, aRefusedRegistrationHasNoConnectionAndOnlyTheNextOneIsRefused)
{
    // Declared before the registrations, so it is destroyed after them.
    Listener listener;
    PowerRegistration first(&listener, &Listener::callback);
    // Affects the next registration made, so it must stand directly before the one to be refused.
    system.failNextRegistration();
    PowerRegistration refused(&listener, &Listener::callback);
    PowerRegistration third(&listener, &Listener::callback);

    EXPECT_NE(first.rootConnection(), 0u);
    EXPECT_EQ(refused.rootConnection(), 0u);
    EXPECT_EQ(refused.port(), nullptr);
    EXPECT_NE(third.rootConnection(), 0u);
    EXPECT_NE(third.rootConnection(), first.rootConnection());
    EXPECT_EQ(system.registrations(), 2u);
}

TEST_F(SystemPowerTest, aDeliveryReachesEveryClientOnlyWhenItTurnsItsPort)
{
    Listener one;
    Listener two;
    PowerRegistration oneRegistration(&one, &Listener::callback);
    PowerRegistration twoRegistration(&two, &Listener::callback);

    system.deliver(PowerMessage::SystemWillSleep, 41);
    system.deliver(PowerMessage::SystemHasPoweredOn, 42);
    EXPECT_TRUE(one.heard.empty()) << "nothing runs before the client's turn";

    // A run of 0 ms handles what is already queued without waiting and returns the number of
    // messages handled.
    EXPECT_EQ(oneRegistration.port()->runFor(0ms), 2u);
    EXPECT_EQ(one.heard,
        (std::vector<Heard> {
            { &one, PowerMessage::SystemWillSleep, 41 }, { &one, PowerMessage::SystemHasPoweredOn, 42 } }));
    EXPECT_TRUE(two.heard.empty());
    EXPECT_EQ(twoRegistration.port()->runFor(0ms), 2u);
    EXPECT_EQ(two.heard.size(), 2u);
}

TEST_F(SystemPowerTest, aDeregisteredClientHearsNothingAndItsAcknowledgementsAreIgnored)
{
    Listener stays;
    Listener leaves;
    PowerRegistration staying(&stays, &Listener::callback);
    PowerRegistration leaving(&leaves, &Listener::callback);
    // Saved first, because the registration reports 0 once it is deregistered.
    const std::uint32_t leftConnection = leaving.rootConnection();
    leaving.deregister();

    system.deliver(PowerMessage::CanSystemSleep, 7);
    EXPECT_EQ(leaving.rootConnection(), 0u);
    EXPECT_EQ(leaving.port(), nullptr);
    EXPECT_EQ(system.registrations(), 1u);

    // Neither a connection that has ended nor the number 0 may leave an entry in the list.
    system.allowPowerChange(leftConnection, 7);
    system.allowPowerChange(0, 7);
    EXPECT_TRUE(system.acknowledgements().empty());
    EXPECT_TRUE(leaves.heard.empty());
}

TEST_F(SystemPowerTest, acknowledgementsAreListedInOrderAndCanBeAwaitedFromAnotherThread)
{
    Listener listener;
    PowerRegistration registration(&listener, &Listener::callback);
    const std::uint32_t connection = registration.rootConnection();

    std::thread client([&] {
        system.allowPowerChange(connection, 5);
        system.allowPowerChange(connection, 3);
    });
    // 3 is acknowledged after 5, so both are on record when this wait succeeds.
    EXPECT_TRUE(system.waitForAcknowledgement(3, 10s));
    client.join();

    // The list keeps the order of the calls and is not sorted by argument: 5 stands before 3.
    EXPECT_EQ(system.acknowledgements(),
        (std::vector<SystemPower::Acknowledgement> { { connection, 5 }, { connection, 3 } }));
    // Nobody acknowledges 4, so the wait runs out and returns false.
    EXPECT_FALSE(system.waitForAcknowledgement(4, 1ms));
}

} // namespace
