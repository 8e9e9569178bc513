/*
 * Checks switching the power of a device's port: a power cycle sends off, waits, and sends on, and
 * a failed switch is logged. The wait runs on a thread of the application and goes through a
 * replaceable function, which the tests block on a future, so they decide when the off time ends
 * and no real time passes. A recorder takes the requests meant for the server, and a no-op event
 * posted behind them shows when the queue has been worked through.
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>

#include "Bus.h"
#include "BusBindings.h"
#include "LocalApplication.h"
#include "LogCapture.h"
#include "PortPowerControlAckPayload.h"
#include "PortPowerControlPayload.h"
#include "QualifiedAddressPayload.h"
#include "WxLoopTest.h"

namespace {

struct Switch {
    std::uint32_t address = 0;
    std::uint16_t connectionId = 0;
    // Starts as neither 0 (off) nor 1 (on), so a value that was not filled in cannot pass for a
    // real request.
    int on = -1;
    bool operator==(const Switch&) const = default;
};

void PrintTo(const Switch& entry, std::ostream* out)
{
    *out << entry.connectionId << ":" << entry.address << " on=" << entry.on;
}

// What the protocol handler would send to the server; bound after the
// application, in place of the handler.
class SwitchRecorder : public wxEvtHandler {
public:
    SwitchRecorder()
    {
        bindings_.bind(BUS_PORT_POWER_CONTROL, &SwitchRecorder::handle, this);
        bindings_.bind(BUS_APP_NOOP, &SwitchRecorder::mark, this);
    }
    std::vector<Switch> switches;
    int marks = 0;

private:
    void handle(wxThreadEvent& event)
    {
        if (const auto request = Bus::payload<PortPowerControlPayload>(event))
            switches.push_back({ request->address, request->connectionId, request->on });
    }
    void mark(wxThreadEvent& event)
    {
        ++marks;
        // Passes the event on, so that other handlers bound to it still get their turn.
        event.Skip();
    }
    // Declared last and so destroyed first, while the list and the counter its handlers use still
    // exist.
    BusBindings bindings_;
};

class LocalApplicationPortPowerTest : public WxLoopTest {
protected:
    void SetUp() override
    {
        WxLoopTest::SetUp();
        LocalApplicationServices services;
        // Forwards to the member at the time of the call, so a test can choose the wait after the
        // application has been built. Starting a cycle with the member still empty would throw on
        // the call.
        services.powerCycleWait = [this](std::chrono::milliseconds duration) {
            powerCycleWait(duration);
        };
        app = std::make_unique<LocalApplication>(wxTheApp, services);
        app->bindApplicationHandlers();
    }

    void TearDown() override
    {
        app.reset();
        WxLoopTest::TearDown();
    }

    // How the application's power-cycle threads wait; set before a cycle.
    std::function<void(std::chrono::milliseconds)> powerCycleWait;
    std::unique_ptr<LocalApplication> app;
};

TEST_F(LocalApplicationPortPowerTest, aPowerCycleSwitchesOffAndOnlyAfterTheOffTimeOnAgain)
{
    std::promise<void> offTimeOver;
    // A shared future, because the function holding it must be copyable and a plain future is not.
    std::shared_future<void> over = offTimeOver.get_future().share();
    // Written on the cycle's thread and read on the test's, hence atomic; -1 means that the wait
    // has not begun.
    std::atomic<long long> waitedFor { -1 };
    powerCycleWait = [&waitedFor, over](std::chrono::milliseconds duration) {
        waitedFor = duration.count();
        over.wait();
    };
    SwitchRecorder recorder;

    QualifiedAddressPayload device;
    device.address = 0x2a;
    device.connectionId = 3;
    Bus::post(BUS_POWER_CYCLE_PORT, device);
    ASSERT_TRUE(pumpUntil([&] { return waitedFor.load() >= 0; }));
    // Everything queued so far is handled once the mark comes back.
    Bus::post(BUS_APP_NOOP);
    ASSERT_TRUE(pumpUntil([&] { return recorder.marks == 1; }));

    // The off time is 2 s, as requested; the test itself does not sleep for it.
    EXPECT_EQ(waitedFor.load(), 2000);
    // The cycle's thread is still held in its wait, so a request to switch on at this point would
    // mean that the off time was skipped.
    EXPECT_EQ(recorder.switches, (std::vector<Switch> { { 0x2a, 3, 0 } }));

    offTimeOver.set_value();
    ASSERT_TRUE(pumpUntil([&] { return recorder.switches.size() == 2; }));
    EXPECT_EQ(recorder.switches, (std::vector<Switch> { { 0x2a, 3, 0 }, { 0x2a, 3, 1 } }));
}

TEST_F(LocalApplicationPortPowerTest, theShutDownWaitsForAPowerCycleInProgress)
{
    // The wait function refers to locals of this test, so the cycle's thread must have ended
    // before they go out of scope.
    std::promise<void> offTimeOver;
    std::shared_future<void> over = offTimeOver.get_future().share();
    std::atomic<bool> waiting { false };
    powerCycleWait = [&waiting, over](std::chrono::milliseconds) {
        waiting = true;
        over.wait();
    };
    Bus::post(BUS_POWER_CYCLE_PORT, QualifiedAddressPayload {});
    ASSERT_TRUE(pumpUntil([&] { return waiting.load(); }));
    // Must come before the join, which would otherwise wait for a thread that nobody releases.
    offTimeOver.set_value();
    // Joined here; a thread left running would post into a dead application.
    app->joinPowerCycleThreads();
}

TEST_F(LocalApplicationPortPowerTest, aFailedSwitchIsLoggedAsAnErrorAndSuccessIsNot)
{
    for (const std::int32_t result : { -1, 0 }) {
        SCOPED_TRACE(result);
        // A new capture for each round, so the error from -1 is not still there when 0 is checked.
        LogCapture log;
        PortPowerControlAckPayload ack;
        ack.result = result;
        Bus::post(BUS_PORT_POWER_CONTROL_ACK, ack);
        SwitchRecorder marker;
        // Queued behind the acknowledgement, so the mark shows that it has been handled; without
        // it the check for no errors could pass too early.
        Bus::post(BUS_APP_NOOP);
        ASSERT_TRUE(pumpUntil([&] { return marker.marks == 1; }));
        const auto errors = log.messages(wxLOG_Error);
        if (result != 0) {
            EXPECT_EQ(errors,
                (std::vector<std::string> { "Error -1 switching port power, please see server log for more details" }));
        } else {
            EXPECT_TRUE(errors.empty());
        }
    }
}

} // namespace
