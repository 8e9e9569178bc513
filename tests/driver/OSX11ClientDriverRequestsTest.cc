/*
 * Checks how the driver pairs requests with replies, and what ends a request that gets none. A
 * request is submitted on its own thread because the call blocks; the test thread takes the sent
 * message from the fake services, copies its tag into a reply and queues that to the driver.
 * Markers written into the status field show which reply woke which waiter, and the driver's
 * pending count shows whether a record was left behind. The last tests do the same with bulk
 * transfers held by endpoint workers, ended by a pause or by the shutdown.
 */
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "IOUSBHostCIMessage.h"
#include "IOUSBHostCIMessageStatus.h"
#include "IOUSBHostCIMessageType.h"
#include "IOUSBHostControllerInterface.h"
#include "Message.h"
#include "MessageLayout.h"
#include "OSX11ClientDriverFixture.h"
#include "SimulatedHostController.h"
#include "SpeedAndPortCodes.h"

namespace {

// Submitted with zero, a request has no deadline, so these tests can take as long as they need to
// answer it.
constexpr std::uint8_t kNoTimeout = 0;

class OSX11ClientDriverRequestsTest : public OSX11ClientDriverFixture {
protected:
    // Sends a request of the type for the device at address 20 on port 1
    // of the first controller from a thread of its own; the future holds
    // what the request returned.
    std::future<std::unique_ptr<Message>> submit(MessageType type, std::uint8_t timeoutSeconds,
        std::uint32_t payloadLength = 0, std::uint32_t endpointAddress = 0)
    {
        // The arguments are captured by value because the thread may run after submit has
        // returned.
        return std::async(std::launch::async, [=, this] {
            auto message = Message::create(type, payloadLength);
            message->setDeviceAddress(20);
            return driver->submitDriverRequest(
                std::move(message), kConnection, timeoutSeconds, 0, 1, endpointAddress);
        });
    }

    // The server's reply to the request, marked so that the test knows
    // which reply reached which waiter.
    void reply(const Message& request, std::int32_t marker)
    {
        // Relies on each acknowledgement's type being numbered one above its request's. The four
        // payload bytes hold just the status, which carries the marker.
        auto answer = Message::create(static_cast<MessageType>(request.type() + 1), 4);
        // The tag is what leads the reply to its waiter, so it is copied from the request as sent.
        answer->setRequestTag(request.requestTag());
        answer->setDeviceAddress(request.deviceAddress());
        (void)answer->write<std::int32_t>(MessageLayout::StatusReply::kStatus, marker);
        driver->queueDriverMsg(std::move(answer), kConnection);
    }

    // An empty result means the request ended without a reply, so a timeout can't be mistaken for
    // a marker of 0.
    static std::optional<std::int32_t> markerOf(const std::unique_ptr<Message>& reply)
    {
        if (!reply)
            return std::nullopt;
        return reply->read<std::int32_t>(MessageLayout::StatusReply::kStatus);
    }

    // Sends one more request and answers it: every reply queued before has
    // been handled by the driver thread once this returns.
    void roundTrip(std::int32_t marker)
    {
        // Works as a barrier because the driver handles its queue in order: when this reply has
        // woken its waiter, the ones queued earlier are done with. It takes a request number of
        // its own.
        auto waiting = submit(MSG_ENDPOINT_RESET, kNoTimeout);
        const auto sent = services.waitForSent(MSG_ENDPOINT_RESET);
        ASSERT_NE(sent, nullptr);
        reply(*sent, marker);
        EXPECT_EQ(markerOf(waiting.get()), marker);
    }
};

TEST_F(OSX11ClientDriverRequestsTest, requestNumbersStartAtZeroInTheLowHalfOfTheTag)
{
    // The second round shows that the counter moves on by one although number 0 is free again by
    // then. The markers are 100 and 101, so they differ from the tags.
    for (const std::uint64_t expected : { 0u, 1u }) {
        SCOPED_TRACE(expected);
        auto waiting = submit(MSG_ENDPOINT_RESET, kNoTimeout);
        const auto sent = services.waitForSent(MSG_ENDPOINT_RESET);
        ASSERT_NE(sent, nullptr);
        EXPECT_EQ(sent->requestTag(), expected);
        // The message has been sent but not answered, so its record must still be there.
        EXPECT_EQ(driver->pendingRequestCount(), 1u);
        reply(*sent, 100 + static_cast<std::int32_t>(expected));
        const auto answer = waiting.get();
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->type(), MSG_ENDPOINT_RESET_ACK);
        EXPECT_EQ(markerOf(answer), 100 + static_cast<std::int32_t>(expected));
        EXPECT_EQ(driver->pendingRequestCount(), 0u);
    }
}

TEST_F(OSX11ClientDriverRequestsTest, aTimedRequestEndsAtItsDeadlineAndItsLateReplyReachesNobody)
{
    // The expected timeout is written out as a number beside the driver's constant, so a change to
    // the constant fails the test instead of passing unnoticed.
    struct Case {
        const char* name;
        MessageType type;
        std::uint8_t timeout;
        std::uint8_t expectedTimeout;
        std::uint32_t payloadLength = 0;
    };
    const Case cases[] = {
        { .name = "port reset",
            .type = MSG_PORT_RESET,
            .timeout = OSX11ClientDriver::kPortResetTimeout,
            .expectedTimeout = 7 },
        { .name = "endpoint reset",
            .type = MSG_ENDPOINT_RESET,
            .timeout = OSX11ClientDriver::kEndpointResetTimeout,
            .expectedTimeout = 4,
            .payloadLength = MessageLayout::EndpointReset::kPayloadLength },
        { .name = "control transfer",
            .type = MSG_CTRL_TRANSFER,
            .timeout = OSX11ClientDriver::kControlTransferTimeout,
            .expectedTimeout = 4,
            .payloadLength = MessageLayout::CtrlTransfer::kBasePayloadLength },
    };
    // Left alone, the fake services would answer port resets and control transfers, and those rows
    // would never reach their deadline.
    services.setPortResetStatus(std::nullopt);
    services.setAnswerControl(false);
    std::int32_t marker = 1;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.timeout, row.expectedTimeout);
        // With a unit of 100 ms, the port reset gives up after about 700 ms and the other two
        // after about 400 ms.
        auto waiting = submit(row.type, row.timeout, row.payloadLength);
        const auto sent = services.waitForSent(row.type);
        ASSERT_NE(sent, nullptr);
        // Blocks until the deadline has passed; null is how the caller sees a timeout.
        EXPECT_EQ(waiting.get(), nullptr);
        EXPECT_EQ(driver->pendingRequestCount(), 0u);

        // Carries the tag of a request that is already gone. The marker -1 differs from those of
        // the round trips, 1 to 3, so a reply delivered to the wrong waiter would show.
        reply(*sent, -1);
        // The late reply was handled before this one, and went to no one.
        roundTrip(marker++);
        EXPECT_EQ(driver->pendingRequestCount(), 0u);
    }
}

TEST_F(OSX11ClientDriverRequestsTest, aConnectionClosedNoticeCompletesNoRequest)
{
    auto waiting = submit(MSG_ENDPOINT_RESET, kNoTimeout);
    const auto sent = services.waitForSent(MSG_ENDPOINT_RESET);
    ASSERT_NE(sent, nullptr);
    // The notice below carries tag 0, so the case depends on the pending request having that very
    // number.
    ASSERT_EQ(sent->requestTag(), 0u);

    auto closed = Message::create(MSG_DRIVER_CONNECTION_CLOSED, 0);
    closed->setDeviceAddress(kConnection);
    closed->setRequestTag(0);
    // Queued ahead of the real reply: if the notice were matched by its tag alone, it would wake
    // the waiter first and the type check below would fail.
    driver->queueDriverMsg(std::move(closed), kConnection);
    reply(*sent, 5);

    const auto answer = waiting.get();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->type(), MSG_ENDPOINT_RESET_ACK);
    EXPECT_EQ(markerOf(answer), 5);
}

TEST_F(OSX11ClientDriverRequestsTest, theCounterWrapsAndSkipsNumbersStillPending)
{
    // The first request takes 0xFFFFFFFF and the next wraps to 0. After the counter is set back,
    // the third finds 0xFFFFFFFF and 0 both taken and ends up with 1.
    driver->setNextRequestNumber(0xFFFFFFFF);
    auto last = submit(MSG_ENDPOINT_RESET, kNoTimeout);
    // Waiting for each message before the next submit fixes which request gets which number; the
    // threads alone would leave that open.
    const auto lastSent = services.waitForSent(MSG_ENDPOINT_RESET);
    auto wrapped = submit(MSG_ENDPOINT_RESET, kNoTimeout);
    const auto wrappedSent = services.waitForSent(MSG_ENDPOINT_RESET);
    // Both numbers are still pending when the counter comes round again.
    driver->setNextRequestNumber(0xFFFFFFFF);
    auto skipping = submit(MSG_ENDPOINT_RESET, kNoTimeout);
    const auto skippingSent = services.waitForSent(MSG_ENDPOINT_RESET);
    ASSERT_NE(lastSent, nullptr);
    ASSERT_NE(wrappedSent, nullptr);
    ASSERT_NE(skippingSent, nullptr);
    EXPECT_EQ(lastSent->requestTag(), 0xFFFFFFFFu);
    EXPECT_EQ(wrappedSent->requestTag(), 0u);
    EXPECT_EQ(skippingSent->requestTag(), 1u);

    // Answered in another order than they were sent, so the waiters can be told apart by tag but
    // not by arrival.
    reply(*skippingSent, 3);
    reply(*lastSent, 1);
    reply(*wrappedSent, 2);
    EXPECT_EQ(markerOf(last.get()), 1);
    EXPECT_EQ(markerOf(wrapped.get()), 2);
    EXPECT_EQ(markerOf(skipping.get()), 3);
}

TEST_F(OSX11ClientDriverRequestsTest, aReplyRacingTheDeadlineIsNeitherLostNorUsedAfterItsWaiterLeft)
{
    // The reply arrives around the moment the one-unit wait runs out, so
    // both sides of that moment are taken many times; a reply lost on the
    // way would show as a leak, a record freed too early as a use after
    // free.
    driver->setRequestSecond(std::chrono::milliseconds { 1 });
    int answered = 0;
    int timedOut = 0;
    for (int round = 0; round < 200; ++round) {
        // One request second is 1 ms here, so the wait lasts about as long as the reply needs to
        // come back.
        auto waiting = submit(MSG_ENDPOINT_RESET, 1);
        const auto sent = services.waitForSent(MSG_ENDPOINT_RESET);
        ASSERT_NE(sent, nullptr);
        reply(*sent, round);
        const auto answer = waiting.get();
        // Either outcome is right in a given round. What must not happen is a reply from an
        // earlier round, which would carry a lower marker.
        if (answer) {
            EXPECT_EQ(markerOf(answer), round);
            ++answered;
        } else {
            ++timedOut;
        }
    }
    driver->setRequestSecond(kUnit);
    // Flushes a late reply that the last round may have left in the queue, so the pending count is
    // read after it was handled.
    roundTrip(-7);
    EXPECT_EQ(driver->pendingRequestCount(), 0u);
    EXPECT_EQ(answered + timedOut, 200);
}

TEST_F(OSX11ClientDriverRequestsTest, anUntimedTransferGivesWayOnlyToAPauseOfItsOwnEndpoint)
{
    const std::uint8_t port = bindDevice(60, kHighSpeedCode, true);
    constexpr std::uint8_t kIn = ScriptedDeviceServices::kBulkIn;
    const auto first = system().submitTransfer(port, kIn, firstBuffer);
    ASSERT_NE(first, nullptr);
    const auto firstSent = services.waitForSent(MSG_BULK_INT_TRANSFER);
    ASSERT_NE(firstSent, nullptr);

    // A doorbell queued behind it and a pause of another endpoint leave it
    // waiting.
    const auto second = system().submitTransfer(port, kIn, secondBuffer);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(system().pauseEndpoint(port, ScriptedDeviceServices::kBulkOut));
    // Five units outlast the four of a timed control transfer, so a deadline of that length on the
    // bulk transfer would have shown by now.
    pumpFor(5 * kUnit);
    // One and not two: the second transfer is held behind the first and has not been sent.
    EXPECT_EQ(driver->pendingRequestCount(), 1u);
    EXPECT_EQ(system().wait(first, std::chrono::milliseconds { 0 }), std::nullopt);

    // Four bytes of result and three of data. The result gives the length, so the transfer has to
    // complete with 3.
    auto answer = Message::create(MSG_BULK_INT_TRANSFER_ACK, 4 + 3);
    answer->setRequestTag(firstSent->requestTag());
    (void)answer->write<std::int32_t>(MessageLayout::BulkIntTransferAck::kResult, 3);
    driver->queueDriverMsg(std::move(answer), kConnection);
    const auto firstDone = system().wait(first);
    ASSERT_TRUE(firstDone);
    EXPECT_EQ(firstDone->status, IOUSBHostCIMessageStatusSuccess);
    EXPECT_EQ(firstDone->length, 3u);

    // The second transfer now waits; an endpoint command other than a
    // pause, queued behind it, leaves it waiting too.
    const auto secondSent = services.waitForSent(MSG_BULK_INT_TRANSFER);
    ASSERT_NE(secondSent, nullptr);
    // The command is answered only after the transfer ahead of it, so issuing it on this thread
    // would block before the transfer could be answered.
    auto update = std::async(std::launch::async, [&] {
        // The port goes in the low byte and the endpoint in the next: port 1 with endpoint 0x81
        // gives 0x8101.
        return system().issueCommand(IOUSBHostCIMessage::make(
            IOUSBHostCIMessageTypeEndpointUpdate, port | (std::uint32_t { kIn } << 8)));
    });
    pumpFor(5 * kUnit);
    EXPECT_EQ(driver->pendingRequestCount(), 1u);
    EXPECT_EQ(system().wait(second, std::chrono::milliseconds { 0 }), std::nullopt);
    auto secondAnswer = Message::create(MSG_BULK_INT_TRANSFER_ACK, 4);
    secondAnswer->setRequestTag(secondSent->requestTag());
    driver->queueDriverMsg(std::move(secondAnswer), kConnection);
    EXPECT_TRUE(system().wait(second));
    EXPECT_EQ(update.get(), std::optional<std::uint8_t>(IOUSBHostCIMessageStatusSuccess));

    // A pause of its own endpoint ends the wait, so the worker can serve it.
    const auto third = system().submitTransfer(port, kIn, thirdBuffer);
    ASSERT_NE(third, nullptr);
    ASSERT_NE(services.waitForSent(MSG_BULK_INT_TRANSFER), nullptr);
    // Any answer will do. Getting one at all shows that the transfer ahead, which nobody replies
    // to, has given way.
    EXPECT_TRUE(system()
                    .issueCommand(IOUSBHostCIMessage::make(
                        IOUSBHostCIMessageTypeEndpointPause, port | (std::uint32_t { kIn } << 8)))
                    .has_value());
    EXPECT_EQ(driver->pendingRequestCount(), 0u);
}

TEST_F(OSX11ClientDriverRequestsTest, shutDownWithTransfersWaitingEndsTheirWaitsAndEveryWorker)
{
    const std::uint8_t port = bindDevice(61, kHighSpeedCode, true);
    // Kept apart from the driver, because the results are looked up after shutDown has let the
    // driver go.
    const auto controller = driver->hostController(0);
    const auto in = system().submitTransfer(port, ScriptedDeviceServices::kBulkIn, firstBuffer);
    const auto out = system().submitTransfer(port, ScriptedDeviceServices::kBulkOut, secondBuffer);
    // Each endpoint has its own transfer in flight. The two may be sent in either order, so the
    // test just counts two messages.
    ASSERT_NE(services.waitForSent(MSG_BULK_INT_TRANSFER), nullptr);
    ASSERT_NE(services.waitForSent(MSG_BULK_INT_TRANSFER), nullptr);
    EXPECT_EQ(driver->pendingRequestCount(), 2u);

    shutDown();
    // Both transfers came to an end, one way or another.
    EXPECT_TRUE(controller->host().wait(in, std::chrono::milliseconds { 0 }));
    // A zero wait: the transfer must have ended by the time shutDown returned, not some time
    // later.
    EXPECT_TRUE(controller->host().wait(out, std::chrono::milliseconds { 0 }));
}

} // namespace
