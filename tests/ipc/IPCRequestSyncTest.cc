// How a request handed in on a worker thread reaches the main thread and
// how its reply, or the outcome it waits for, comes back.

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BindAckEvent.h"
#include "Bus.h"
#include "BusBindings.h"
#include "DeviceEvent.h"
#include "FakeApplication.h"
#include "IPCRequestPayload.h"
#include "ListReverseClientsAckPayload.h"
#include "MutexLock.h"
#include "RequestThread.h"
#include "ScriptedIPCServer.h"
#include "TempDir.h"
#include "WxLoopTest.h"

namespace {

constexpr std::uint32_t kAddress = 5;
constexpr std::uint16_t kConnection = 1;
constexpr const char* kSerial = "SER-1";
// Long enough never to end while a test that expects an answer runs.
constexpr auto kLongWindow = std::chrono::milliseconds { 60000 };

// The device is attached and sits on kConnection in each case. inUse adds the bound bit, and byUs
// decides whether the bound UUID equals the connection's own (0x11 in both) or differs from it
// (0x22 against 0x11). A row that needs a device that has gone clears the state afterwards.
DeviceEvent device(std::uint32_t address, bool inUse, bool byUs)
{
    DeviceEvent event;
    event.address = address;
    event.connectionId = kConnection;
    event.state = DeviceEvent::kStateAttached | (inUse ? DeviceEvent::kStateBound : 0);
    event.connectionUUID.fill(0x11);
    event.boundConnectionUUID.fill(byUs ? 0x11 : 0x22);
    return event;
}

ListReverseClientsAckPayload reverseList(const char* serial, const char* list)
{
    ListReverseClientsAckPayload ack;
    ack.serverSerial = serial;
    ack.list = list;
    return ack;
}

// Tests run on the main thread and hand requests in from RequestThread workers. A dispatcher or
// bus handler gets its turn only while the test pumps the loop, so a test pumps until a condition
// holds before it checks a reply.
class IPCRequestSyncTest : public WxLoopTest {
protected:
    // The stand-in dispatcher knows three commands: "USE" and "STOP" wait
    // for the device kAddress, "LIST" for the reverse clients of kSerial.
    // It keeps each waiter it registers, so a test can look at it.
    void makeServer(std::chrono::milliseconds window)
    {
        // The server is only constructed here, not started: the workers are given the server
        // object itself, so no socket or pipe takes part. The window becomes the time a registered
        // waiter may stay unanswered.
        PosixIPCServer::Options options;
        options.paths.requestPipe = (dir / "request").string();
        options.paths.responsePipe = (dir / "response").string();
        options.paths.socketDirectory = (dir / "ipc").string();
        options.listenWindow = window;
        // The script runs on the main thread, so it may fill waiters without a lock. It reads the
        // member server when a request is dispatched, which is after this assignment.
        server = std::make_unique<ScriptedIPCServer>(
            &app, options, [this](const wxString& request, SyncClass& sync) {
                if (request == "USE")
                    waiters.push_back(&server->addListenFor(sync, kAddress, kConnection, ListenFor::kUse));
                else if (request == "STOP")
                    waiters.push_back(
                        &server->addListenFor(sync, kAddress, kConnection, ListenFor::kStopUsing));
                else if (request == "LIST")
                    waiters.push_back(&server->addListenFor(sync, kSerial));
                else
                    return wxString::Format("ECHO %s", request);
                // With a waiter registered this is not yet the final reply: the cases below expect
                // "FAILED: Already in use" or "a:7573,b:1" although the script returned "OK" or an
                // empty string.
                return wxString(request == "LIST" ? "" : "OK");
            });
    }

    void TearDown() override
    {
        // Workers still waiting get their answer from the stop, so clearing the requests
        // afterwards can join them. Some tests have already stopped the server themselves, so stop
        // has to bear a second call.
        if (server)
            server->stop();
        requests.clear();
        WxLoopTest::TearDown();
    }

    RequestThread& send(const wxString& request)
    {
        // The vector holds pointers, so a RequestThread stays where it is when the vector grows. A
        // reference such as first remains valid after the second send, until requests is cleared.
        return *requests.emplace_back(std::make_unique<RequestThread>(*server, request));
    }

    // Whether the bus handlers finished the waiter; read under its lock.
    static bool finished(ListenFor* waiter)
    {
        MutexLock lock(waiter->mutex);
        return waiter->done;
    }

    TempDir dir;
    FakeApplication app;
    // Kept in dispatch order, so at(1) belongs to the second request. The pointers own nothing;
    // tests look through them only while the request in question should still be waiting.
    std::vector<ListenFor*> waiters; // main thread
    // Declared before the server, so that they are joined after the server
    // has answered them.
    std::vector<std::unique_ptr<RequestThread>> requests;
    // The server is given the address of app. Declared after it, the server is destroyed before
    // it.
    std::unique_ptr<ScriptedIPCServer> server;
};

TEST_F(IPCRequestSyncTest, aRequestFromAWorkerIsAnsweredOnTheMainThreadByTheDispatchEntryPoint)
{
    PosixIPCServer::Options options;
    options.paths.socketDirectory = (dir / "ipc").string();
    // No script is passed, so the unknown-request text has to come from the server's own dispatch
    // and not from a lambda of the test.
    server = std::make_unique<ScriptedIPCServer>(&app, options);
    RequestThread& help = send("NO SUCH COMMAND");
    ASSERT_TRUE(pumpUntil([&] { return help.done(); }));
    EXPECT_EQ(help.reply(), "ERROR: Unknown IPC request \"NO SUCH COMMAND\"");
    EXPECT_EQ(server->dispatched(), 1);
    EXPECT_TRUE(server->allOnMainThread());
}

TEST_F(IPCRequestSyncTest, concurrentRequestsEachGetTheirOwnReply)
{
    makeServer(kLongWindow);
    // Each text carries its index, so a reply handed to the wrong worker shows: the eighth request
    // must get "ECHO request 7", in whatever order the workers reached the main thread.
    for (int i = 0; i < 64; ++i)
        send(wxString::Format("request %d", i));
    ASSERT_TRUE(pumpUntil([&] {
        return std::all_of(requests.begin(), requests.end(), [](const auto& r) { return r->done(); });
    }));
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(requests[static_cast<std::size_t>(i)]->reply(),
            wxString::Format("ECHO request %d", i).utf8_string());
    // Exactly 64 dispatches: no request was run twice.
    EXPECT_EQ(server->dispatched(), 64);
}

// What a server's answer does to one waiting request.
struct OutcomeRow {
    // Also the suffix of the test's name, so it has to be unique among the rows and hold only
    // characters that GoogleTest accepts in names.
    std::string name;
    const char* request = "USE";
    // Delivers the server's answer on the bus.
    std::function<void()> answer = {};
    // The final reply, or nothing when the request must still wait.
    std::optional<std::string> reply = std::nullopt;
};

// GoogleTest finds this overload through the argument's type and prints the name in failures
// instead of the bytes of the struct.
void PrintTo(const OutcomeRow& row, std::ostream* os)
{
    *os << row.name;
}

class IPCOutcomeTest : public IPCRequestSyncTest, public ::testing::WithParamInterface<OutcomeRow> { };

TEST_P(IPCOutcomeTest, theServersAnswerDecidesTheReply)
{
    const OutcomeRow& row = GetParam();
    makeServer(kLongWindow);
    RequestThread& request = send(row.request);
    // The answer may go out only once the waiter is registered. Posted earlier, it would find
    // nobody to finish and the request would sit out the long window.
    ASSERT_TRUE(pumpUntil([&] { return server->waiterCount() == 1; }));
    row.answer();
    // This asks whether a reply is given, not whether it has text: ListAnsweredWithAnEmptyList
    // expects an empty reply and still takes this branch.
    if (row.reply) {
        ASSERT_TRUE(pumpUntil([&] { return request.done(); }));
        EXPECT_EQ(request.reply(), *row.reply);
    } else {
        // The handlers run on this thread: once the queue is empty they have
        // seen the answer and left the waiter alone.
        pumpFor(std::chrono::milliseconds { 20 });
        // The two checks differ: the first shows that the handlers did not finish the waiter, the
        // second that the worker did not return for some other reason.
        EXPECT_FALSE(finished(waiters.at(0)));
        EXPECT_FALSE(request.done());
        // The stop ends the wait, and says so.
        server->stop();
        ASSERT_TRUE(pumpUntil([&] { return request.done(); }));
        // This text belongs to a request that was dispatched and was waiting for its outcome. One
        // that never reached the dispatcher gets kStoppedReply instead, as a later test shows.
        EXPECT_EQ(request.reply(), IPCServer::kStoppedOutcome);
    }
    EXPECT_EQ(server->waiterCount(), 0u);
}

// A row without a request sends "USE", and a row without a reply expects the request to go on
// waiting. Of the bind ack codes used here, 8, 4 and 1 end a USE with a FAILED text, while 0, 6
// and 7 leave it waiting.
INSTANTIATE_TEST_SUITE_P(Cases, IPCOutcomeTest,
    ::testing::Values(OutcomeRow { .name = "UseConfirmedWhenTheDeviceIsOurs",
                          .answer = [] { Bus::post(BUS_DEVICE_EVENT, device(kAddress, true, true)); },
                          .reply = "OK" },
        OutcomeRow { .name = "UseRefusedAsAlreadyInUse",
            .answer = [] { Bus::post(BUS_BIND_ACK, BindAckEvent(kAddress, kConnection, 8)); },
            .reply = "FAILED: Already in use" },
        OutcomeRow { .name = "UseRefusedAsUnauthorized",
            .answer = [] { Bus::post(BUS_BIND_ACK, BindAckEvent(kAddress, kConnection, 4)); },
            .reply = "FAILED: Unauthorized" },
        OutcomeRow { .name = "UseRefusedWithAnError",
            .answer = [] { Bus::post(BUS_BIND_ACK, BindAckEvent(kAddress, kConnection, 1)); },
            .reply = "FAILED: Error" },
        OutcomeRow { .name = "UseBoundAckWaitsForTheDevice",
            .answer =
                [] {
                    // An accepted bind is not yet success: the USE ends with "OK" only when a
                    // device event shows the device bound by this connection.
                    Bus::post(BUS_BIND_ACK, BindAckEvent(kAddress, kConnection, 0));
                } },
        OutcomeRow { .name = "UsePasswordNeededKeepsWaiting",
            .answer =
                [] {
                    Bus::post(BUS_BIND_ACK, BindAckEvent(kAddress, kConnection, 6));
                } },
        OutcomeRow { .name = "UseWrongPasswordKeepsWaiting",
            .answer =
                [] {
                    Bus::post(BUS_BIND_ACK, BindAckEvent(kAddress, kConnection, 7));
                } },
        OutcomeRow { .name = "UseRefusalOfAnotherDeviceIgnored",
            .answer =
                [] {
                    // Code 8 would end the wait for address 5. Here it names address 6 on the same
                    // connection, so the address alone must keep the waiter untouched.
                    Bus::post(BUS_BIND_ACK, BindAckEvent(kAddress + 1, kConnection, 8));
                } },
        OutcomeRow { .name = "UseOfDeviceTakenByAnotherClientKeepsWaiting",
            .answer =
                [] {
                    // The bound bit is set, but the bound UUID is 0x22 and not the connection's
                    // 0x11. Looking at the bit alone would report another client's device as ours.
                    Bus::post(BUS_DEVICE_EVENT, device(kAddress, true, false));
                } },
        OutcomeRow { .name = "UseIgnoresAnotherDevice",
            .answer =
                [] {
                    Bus::post(BUS_DEVICE_EVENT, device(kAddress + 1, true, true));
                } },
        OutcomeRow { .name = "UseIgnoresTheSameAddressOnAnotherConnection",
            .answer =
                [] {
                    // Address 5 matches, but the connection is 2 instead of 1. An address
                    // identifies a device only together with its connection.
                    DeviceEvent event = device(kAddress, true, true);
                    event.connectionId = kConnection + 1;
                    Bus::post(BUS_DEVICE_EVENT, event);
                } },
        OutcomeRow { .name = "UseIgnoresTheDeviceStillFree",
            .answer =
                [] {
                    // The same event confirms a STOP; for a USE it says nothing new.
                    Bus::post(BUS_DEVICE_EVENT, device(kAddress, false, false));
                } },
        OutcomeRow { .name = "StopConfirmedWhenTheDeviceIsFree",
            .request = "STOP",
            .answer = [] { Bus::post(BUS_DEVICE_EVENT, device(kAddress, false, false)); },
            .reply = "OK" },
        OutcomeRow { .name = "StopConfirmedWhenTheDeviceHasGone",
            .request = "STOP",
            .answer =
                [] {
                    DeviceEvent gone = device(kAddress, false, false);
                    // This clears the attached bit as well. A STOP needs the device to be no
                    // longer in use, so a device that has disappeared counts as stopped.
                    gone.state = 0;
                    Bus::post(BUS_DEVICE_EVENT, gone);
                },
            .reply = "OK" },
        OutcomeRow { .name = "StopKeepsWaitingWhileTheDeviceIsInUse",
            .request = "STOP",
            .answer =
                [] {
                    // The event that confirms a USE shows that the STOP has not taken effect yet.
                    Bus::post(BUS_DEVICE_EVENT, device(kAddress, true, true));
                } },
        OutcomeRow { .name = "StopEndedByARefusalOfTheDevice",
            .request = "STOP",
            .answer = [] { Bus::post(BUS_BIND_ACK, BindAckEvent(kAddress, kConnection, 8)); },
            .reply = "FAILED: Already in use" },
        OutcomeRow { .name = "ListAnsweredWithTheServersList",
            .request = "LIST",
            .answer = [] { Bus::post(BUS_LIST_REVERSE_CLIENTS_ACK, reverseList(kSerial, "a:7573,b:1")); },
            .reply = "a:7573,b:1" },
        OutcomeRow { .name = "ListAnsweredWithAnEmptyList",
            .request = "LIST",
            .answer = [] { Bus::post(BUS_LIST_REVERSE_CLIENTS_ACK, reverseList(kSerial, "")); },
            .reply = "" },
        OutcomeRow { .name = "ListIgnoresASerialInOtherCase",
            .request = "LIST",
            .answer =
                [] {
                    // Serials are compared with their case: "ser-1" is not kSerial, "SER-1".
                    Bus::post(BUS_LIST_REVERSE_CLIENTS_ACK, reverseList("ser-1", "x"));
                } },
        OutcomeRow { .name = "ListIgnoresDeviceEventsOfAddressZero",
            .request = "LIST",
            .answer =
                [] {
                    // A LIST waiter is registered with a serial and no device. Were its address
                    // and connection taken as 0, this event or the refusal after it would match by
                    // accident and end the wait.
                    DeviceEvent event = device(0, true, true);
                    event.connectionId = 0;
                    Bus::post(BUS_DEVICE_EVENT, event);
                    Bus::post(BUS_BIND_ACK, BindAckEvent(0, 0, 8));
                } }),
    [](const auto& info) { return info.param.name; });

TEST_F(IPCRequestSyncTest, aUseNobodyAnswersEndsWithTheTimeoutTextOfItsWindow)
{
    makeServer(std::chrono::milliseconds { 50 });
    RequestThread& use = send("USE");
    ASSERT_TRUE(pumpUntil([&] { return use.done(); }));
    // The text counts whole seconds and does not fall to 0: a window of 50 ms reads "1 sec".
    EXPECT_EQ(use.reply(), "FAILED: API Timeout 1 sec");
    // The waiter is removed on a timeout too, so a late event finds nothing to finish.
    EXPECT_EQ(server->waiterCount(), 0u);
}

TEST_F(IPCRequestSyncTest, theDefaultWindowIsThreeSeconds)
{
    // The test sits through the real window. An unanswered LIST must end with the timeout text,
    // not with the empty string the script returned, which would look like an empty list.
    makeServer(IPCServer::kListenWindow);
    RequestThread& list = send("LIST");
    ASSERT_TRUE(pumpUntil([&] { return list.done(); }));
    EXPECT_EQ(list.reply(), "FAILED: API Timeout 3 sec");
}

TEST_F(IPCRequestSyncTest, anAnswerThatComesBeforeTheServingThreadWaitsIsNotLost)
{
    PosixIPCServer::Options options;
    options.paths.socketDirectory = (dir / "ipc").string();
    options.listenWindow = kLongWindow;
    // The device shows up in use while the dispatcher still runs, before
    // the serving thread has even received the dispatcher's reply.
    server = std::make_unique<ScriptedIPCServer>(&app, options, [this](const wxString&, SyncClass& sync) {
        // Registered before the event is handled, since the handler can only finish a waiter it
        // finds.
        server->addListenFor(sync, kAddress, kConnection, ListenFor::kUse);
        wxThreadEvent event(wxEVT_THREAD, BUS_DEVICE_EVENT);
        event.SetPayload(device(kAddress, true, true));
        // The handler is called directly. An event posted on the bus would wait in the queue until
        // the script had returned, and the early answer would not be tested.
        server->handleDeviceEvent(event);
        return wxString("OK");
    });
    RequestThread& use = send("USE");
    ASSERT_TRUE(pumpUntil([&] { return use.done(); }));
    // The result has to be kept in the waiter until the serving thread looks. If it were lost, the
    // thread would sleep through the long window and the pump above would fail.
    EXPECT_EQ(use.reply(), "OK");
}

TEST_F(IPCRequestSyncTest, oneDeviceEventFinishesEveryRequestForTheDevice)
{
    makeServer(kLongWindow);
    RequestThread& first = send("USE");
    ASSERT_TRUE(pumpUntil([&] { return server->waiterCount() == 1; }));
    RequestThread& second = send("USE");
    ASSERT_TRUE(pumpUntil([&] { return server->waiterCount() == 2; }));
    // A single event must end both waits, unlike a refusal, which ends one.
    Bus::post(BUS_DEVICE_EVENT, device(kAddress, true, true));
    ASSERT_TRUE(pumpUntil([&] { return first.done() && second.done(); }));
    EXPECT_EQ(first.reply(), "OK");
    EXPECT_EQ(second.reply(), "OK");
}

TEST_F(IPCRequestSyncTest, aRefusalFinishesOnlyTheOldestRequestForTheDevice)
{
    makeServer(kLongWindow);
    RequestThread& first = send("USE");
    // Waiting for the count before the second send settles which request is the oldest. Sent
    // together, the two workers could be dispatched in either order.
    ASSERT_TRUE(pumpUntil([&] { return server->waiterCount() == 1; }));
    RequestThread& second = send("USE");
    ASSERT_TRUE(pumpUntil([&] { return server->waiterCount() == 2; }));
    Bus::post(BUS_BIND_ACK, BindAckEvent(kAddress, kConnection, 8));
    ASSERT_TRUE(pumpUntil([&] { return first.done(); }));
    EXPECT_EQ(first.reply(), "FAILED: Already in use");
    // The handler ran on this thread and has returned, so the state of the second waiter is
    // settled by now.
    EXPECT_FALSE(finished(waiters.at(1)));
    // A second refusal goes to the one still waiting.
    Bus::post(BUS_BIND_ACK, BindAckEvent(kAddress, kConnection, 4));
    ASSERT_TRUE(pumpUntil([&] { return second.done(); }));
    EXPECT_EQ(second.reply(), "FAILED: Unauthorized");
}

TEST_F(IPCRequestSyncTest, stopAnswersARequestTheDispatcherNeverSawAndItsEventIsThenHarmless)
{
    makeServer(kLongWindow);
    // A handler bound after the server's runs first; this one keeps the
    // request from the dispatcher, as if the stop came before its turn.
    struct Interceptor {
        // The clone keeps the event after its delivery ends. Skip is not called, so the event goes
        // no further and the server's own handler does not see it.
        void handle(wxThreadEvent& event) { caught.reset(static_cast<wxThreadEvent*>(event.Clone())); }
        std::unique_ptr<wxThreadEvent> caught;
    } interceptor;
    // It is given the address of interceptor and, declared after it, is destroyed first.
    BusBindings bindings;
    bindings.bind(BUS_IPC_REQUEST, &Interceptor::handle, &interceptor);

    RequestThread& request = send("LIST");
    // The stop must come after the request has been handed over and before it is dispatched;
    // holding the event here creates just that moment.
    ASSERT_TRUE(pumpUntil([&] { return interceptor.caught != nullptr; }));
    server->stop();
    ASSERT_TRUE(pumpUntil([&] { return request.done(); }));
    EXPECT_EQ(request.reply(), IPCServer::kStoppedReply);
    EXPECT_EQ(server->dispatched(), 0);

    // The event still points at the request's record, which is gone now;
    // the server must not touch it.
    requests.clear();
    // Delivers the held event by hand, as the queue would do if it came to it after the stop.
    server->handleIPCRequest(*interceptor.caught);
    EXPECT_EQ(server->dispatched(), 0);

    // Nor does a stopped server take new requests.
    RequestThread& late = send("HELP");
    // The interceptor is still bound and would swallow a posted request, so this one has to be
    // turned away without a trip through the main loop.
    ASSERT_TRUE(pumpUntil([&] { return late.done(); }));
    EXPECT_EQ(late.reply(), IPCServer::kStoppedReply);
}

} // namespace
