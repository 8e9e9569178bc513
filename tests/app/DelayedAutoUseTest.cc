/*
 * Checks when DelayedAutoUse posts its use requests on the bus, without waiting out real delays.
 * Each test passes a function that turns the requested seconds into a wait of the test's choosing,
 * schedules uses and pumps the event loop. The recorder is a fixture member, so it listens before
 * the first use is scheduled.
 */
#include "DelayedAutoUse.h"

#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>

#include "Bus.h"
#include "BusHandlers.h"
#include "QualifiedAddressPayload.h"
#include "WxLoopTest.h"

namespace {

using namespace std::chrono_literals;

// Keeps the devices of every use request posted while it lives.
class UseRecorder : public wxEvtHandler {
public:
    UseRecorder()
    {
        BusHandlers::of(*wxTheApp).Bind(wxEVT_THREAD, &UseRecorder::handle, this, BUS_USE_DEVICE);
    }
    ~UseRecorder() override
    {
        BusHandlers::instance().Unbind(wxEVT_THREAD, &UseRecorder::handle, this, BUS_USE_DEVICE);
    }
    UseRecorder(const UseRecorder&) = delete;
    UseRecorder& operator=(const UseRecorder&) = delete;

    void handle(wxThreadEvent& event)
    {
        if (const auto device = Bus::payload<QualifiedAddressPayload>(event))
            uses.push_back(*device);
        // Skipping lets other handlers of the same event see it as well.
        event.Skip();
    }
    std::vector<QualifiedAddressPayload> uses;
};

class DelayedAutoUseTest : public WxLoopTest {
protected:
    // The delays asked for, each waited as the time the test gives.
    DelayedAutoUse::DelayTime recording(std::chrono::milliseconds wait)
    {
        // The function keeps a pointer to the fixture, so the DelayedAutoUse holding it must go
        // first; as a local of the test it does.
        return [this, wait](std::chrono::seconds delay) {
            std::lock_guard lock(mutex);
            asked.push_back(delay);
            return wait;
        };
    }

    std::mutex mutex;
    std::vector<std::chrono::seconds> asked;
    UseRecorder recorder;
};

TEST_F(DelayedAutoUseTest, aUseWithoutDelayIsPostedAtOnceWithoutAskingForATime)
{
    // With an hour as the wait, a delay of 0 treated like the others would not be posted at once.
    DelayedAutoUse delayed(recording(1h));
    ASSERT_TRUE(delayed.schedule(7, 2, 0));
    ASSERT_TRUE(pumpUntil([&] { return recorder.uses.size() == 1; }));
    EXPECT_EQ(recorder.uses.front(), QualifiedAddressPayload(7, 2));
    EXPECT_TRUE(asked.empty());
}

TEST_F(DelayedAutoUseTest, usesDueTogetherArePostedInTheOrderAsked)
{
    // Delays of 3 and 5 seconds both become 0 ms, so the test rests on the order of the calls, 7
    // before 8.
    DelayedAutoUse delayed(recording(0ms));
    ASSERT_TRUE(delayed.schedule(7, 2, 3));
    ASSERT_TRUE(delayed.schedule(8, 2, 5));
    ASSERT_TRUE(pumpUntil([&] { return recorder.uses.size() == 2; }));
    EXPECT_EQ(recorder.uses, (std::vector<QualifiedAddressPayload> { { 7, 2 }, { 8, 2 } }));
    EXPECT_EQ(asked, (std::vector<std::chrono::seconds> { 3s, 5s }));
    EXPECT_EQ(delayed.waiting(), 0U);
}

TEST_F(DelayedAutoUseTest, stopEndsTheThreadWhileItWaitsAndDropsTheUse)
{
    DelayedAutoUse delayed(recording(1h));
    ASSERT_TRUE(delayed.schedule(7, 2, 30));
    ASSERT_EQ(delayed.waiting(), 1U);

    // Stopped from another thread, so that a stop that hung would fail the
    // pump below rather than the whole run.
    std::future<void> stopped = std::async(std::launch::async, [&] { delayed.stop(); });
    ASSERT_TRUE(pumpUntil([&] { return stopped.wait_for(0s) == std::future_status::ready; }));

    EXPECT_EQ(delayed.waiting(), 0U);
    EXPECT_FALSE(delayed.schedule(8, 2, 0)) << "nothing is used after the stop";
    // Gives a wrongly posted use time to arrive before the list is checked as empty.
    pumpFor(50ms);
    EXPECT_TRUE(recorder.uses.empty());
}

} // namespace
