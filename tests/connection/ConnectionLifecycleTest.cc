/*
 * Takes connections from connecting through open to closed or destroyed, and checks the states
 * they post, the handlers they get and the threads and descriptors they leave. The far end is a
 * server process, a port that refuses, or one half of a socket pair with the reply already
 * written. Closes are mostly requested as bus events, so a test has to pump or drain events before
 * it reads the recorded states or the log. A normal life reads 4, 1, 3, 8, where 3 is the open
 * state the tests wait for and 8 the closed one.
 */
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>

#include "Bus.h"
#include "BusBindings.h"
#include "ConnectionEvent.h"
#include "ConnectionFixture.h"
#include "FakeApplication.h"
#include "FakeServerProcess.h"
#include "MessageType.h"
#include "PeerSocket.h"
#include "QualifiedAddressPayload.h"
#include "RefusingPort.h"
#include "TCPTransport.h"
#include "TestSocketTransport.h"

namespace {

using namespace std::chrono_literals;
using States = std::vector<std::int32_t>;

class ConnectionLifecycleTest : public ConnectionFixture { };

TEST_F(ConnectionLifecycleTest, aFailedConnectIsFollowedByTheDelayedDisconnectWithTheErrorSet)
{
    EXPECT_EQ(Connection::Options {}.delayedDisconnectDelay, 3s) << "the product waits three seconds";
    const RefusingPort refusing;
    auto connection = connectTo(3, refusing.port());

    ASSERT_TRUE(waitForState(3, ConnectionEvent::kStateClosed));
    // Neither 1 nor 3 appears: a connection that never got a stream goes straight from 4 to 8.
    EXPECT_EQ(bus.states(3), (States { 4, 8 }));
    EXPECT_FALSE(bus.connectionEvents.front().error) << "connecting has not failed yet";
    EXPECT_TRUE(bus.last(3).error);
    EXPECT_EQ(bus.disconnects, std::vector<int> { 3 }) << "the connection disconnects itself over the bus";
    EXPECT_EQ(log.messages(wxLOG_Info),
        std::vector<std::string> { wxString::Format("Could not connect to 127.0.0.1:%d", refusing.port())
                                       .utf8_string() });
    EXPECT_FALSE(connection->threadsRunning());
    EXPECT_TRUE(handlers.made().empty());
}

TEST_F(ConnectionLifecycleTest, aCloseDuringTheDelayAfterAFailedConnectEndsTheDelayAtOnce)
{
    const RefusingPort refusing;
    // Built by hand because the delay has to be in the options when the constructor gets them.
    // With an hour there, a close that sat out the delay would run past the wait in closeOverBus
    // and fail the test.
    Connection::Options longDelay = options();
    longDelay.delayedDisconnectDelay = 1h;
    auto connection = std::make_unique<Connection>(3, "refusing",
        std::make_unique<TCPTransport>(-1, &application, "127.0.0.1", refusing.port(), false), &driverSink,
        application, longDelay);
    connection->startConnectThread();
    // The log line marks that connecting has failed. Without this wait the close could arrive
    // during the attempt itself, and the delay would not be tested.
    ASSERT_TRUE(pumpUntil([&] { return log.contains("Could not connect"); }));

    ASSERT_TRUE(closeOverBus(3)) << "the close must not wait for the hour to pass";
    EXPECT_EQ(bus.disconnects, std::vector<int> { 3 }) << "only the test's request, the delayed one never came";
    // The close was requested, yet the closed event still carries the error of the failed connect.
    EXPECT_TRUE(bus.last(3).error);
}

TEST_F(ConnectionLifecycleTest, anOrderedCloseEndsClosedWithEveryThreadJoinedAndTheHandlerUnbound)
{
    FakeServerProcess server;
    ASSERT_NE(server.port(), 0);
    auto connection = connectTo(5, server.port());
    ASSERT_TRUE(waitForState(5, 3));
    // State 3 is posted before the handler is made, as the test with CloseOnBindRequest shows, so
    // reaching it is not enough to read made()[0]. The client's ready frame is awaited as well.
    ASSERT_TRUE(waitForFrame(server, MSG_CLIENT_READY));
    ASSERT_EQ(handlers.made().size(), 1u);
    RecordingMessageHandler& handler = *handlers.made()[0];
    // The same request is posted before and after the close. The count goes to 1 here and has to
    // stay 1 later; the first half proves that the request does reach a bound handler, so the
    // second half means something.
    Bus::post(BUS_PERFORM_USE_DEVICE, QualifiedAddressPayload(1, 5));
    drainEvents();
    ASSERT_EQ(handler.useDeviceRequests, 1) << "the handler serves its ids while the connection is open";

    ASSERT_TRUE(closeOverBus(5));
    EXPECT_EQ(bus.states(5), (States { 4, 1, 3, 8 }));
    EXPECT_FALSE(bus.last(5).error);
    EXPECT_FALSE(connection->threadsRunning());
    EXPECT_TRUE(handler.workerJoined);
    EXPECT_EQ(handler.bound, 0);
    Bus::post(BUS_PERFORM_USE_DEVICE, QualifiedAddressPayload(1, 5));
    drainEvents();
    EXPECT_EQ(handler.useDeviceRequests, 1) << "unbound with the close";
    EXPECT_TRUE(server.waitForLine("SESSION 1 CLOSED clean")) << server.output();

    // The closed state is the last word: a later request changes nothing.
    Bus::postInt(BUS_DISCONNECT_CONNECTION, -1);
    // The connection object still exists and -1 addresses every connection, so a second close
    // would add to its list of states.
    drainEvents();
    EXPECT_EQ(bus.states(5), (States { 4, 1, 3, 8 }));
    EXPECT_TRUE(log.messages(wxLOG_Error).empty());
}

TEST_F(ConnectionLifecycleTest, aDisconnectForOneIdClosesOnlyThatConnectionAndMinusOneClosesEvery)
{
    FakeServerProcess server;
    ASSERT_NE(server.port(), 0);
    auto first = connectTo(1, server.port());
    auto second = connectTo(2, server.port());
    auto third = connectTo(3, server.port());
    for (const std::uint16_t id : { 1, 2, 3 })
        ASSERT_TRUE(waitForState(id, 3));

    ASSERT_TRUE(closeOverBus(2));
    // Lets events already queued be dispatched first, so that a close wrongly begun on 1 or 3 has
    // a chance to show.
    drainEvents();
    EXPECT_FALSE(bus.closed(1));
    EXPECT_FALSE(bus.closed(3));

    Bus::postInt(BUS_DISCONNECT_CONNECTION, -1);
    ASSERT_TRUE(pumpUntil([&] { return bus.closed(1) && bus.closed(3); }));
    // The -1 was sent while connection 2, already closed, was still alive; its list must still
    // hold a single 8.
    EXPECT_EQ(bus.states(2), (States { 4, 1, 3, 8 })) << "closed once";
}

// Answers the connection's request for a handler by first asking it to
// close: the request goes back into the queue behind the close, so that
// the close begins while the dispatch thread holds the state mutex and
// waits for the handler: the race between a hello reply and a close, made
// certain. (Not dispatched from inside this dispatch: the bus takes a
// dispatch beneath another for a fault.)
class CloseOnBindRequest : public wxEvtHandler {
public:
    explicit CloseOnBindRequest(std::uint16_t connectionId)
        : connectionId_(connectionId)
    {
        bindings_.bind(BUS_BIND_PROTOCOL_HANDLER, &CloseOnBindRequest::handle, this);
    }

private:
    // For id 5 the first request sets the flag, queues the close and then a copy of the request,
    // and is not skipped, so the connection's own handler does not see it yet. The copy comes
    // round after the close, finds the flag set and is skipped through to that handler. A copy is
    // needed because the queue takes ownership of what it is given, while the current event
    // belongs to its dispatcher.
    void handle(wxThreadEvent& event)
    {
        if (event.GetInt() != connectionId_ || closeAsked_) {
            event.Skip();
            return;
        }
        closeAsked_ = true;
        Bus::postInt(BUS_DISCONNECT_CONNECTION, connectionId_);
        wxQueueEvent(wxAppConsole::GetInstance(), event.Clone());
    }

    std::uint16_t connectionId_;
    bool closeAsked_ = false;
    // Declared last, so it is destroyed before the fields that the handler reads.
    BusBindings bindings_;
};

TEST_F(ConnectionLifecycleTest, aCloseWhileTheHandlerIsAwaitedNeitherDeadlocksNorMakesIt)
{
    FakeServerProcess server;
    ASSERT_NE(server.port(), 0);
    auto connection = connectTo(5, server.port());
    // Bound after the connection's own handler, so it runs first.
    const CloseOnBindRequest closer(5);

    ASSERT_TRUE(waitForState(5, ConnectionEvent::kStateClosed));
    EXPECT_EQ(bus.states(5), (States { 4, 1, 3, 8 }));
    EXPECT_TRUE(handlers.made().empty()) << "bindings made now would outlive the close's unbinding";
    EXPECT_FALSE(connection->threadsRunning());
    EXPECT_TRUE(server.waitForLine("SESSION 1 CLOSED"));
    for (const auto& frame : server.frames())
        EXPECT_NE(frame.type, MSG_CLIENT_READY);
}

// The hello reply waits in the stream before the connection starts, and the
// close is asked for at once, soon or a little later: over many runs the
// dispatch thread meets the close at every point of the hello handling. A
// deadlock fails the run instead of hanging it.
TEST_F(ConnectionLifecycleTest, helloRepliesRacingACloseNeverDeadlock)
{
    std::vector<std::uint8_t> reply(724, 0);
    reply[0] = 8;
    const auto frame = PeerSocket::frame(PeerSocket::message(MSG_HELLO_ACK, reply), false);

    constexpr int kRuns = 200;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE(run);
        // Ids run from 1 to 200, a new one for each run, so a closed state recorded for an earlier
        // run cannot satisfy the wait below.
        const auto id = static_cast<std::uint16_t>(run + 1);
        const auto [mine, theirs] = PeerSocket::socketPair();
        PeerSocket peer(theirs);
        ASSERT_TRUE(peer.write(frame));
        // The list of handlers grows over all runs. Whether this run adds one depends on who wins
        // the race, so only entries from this index on are checked, and there may be none.
        const std::size_t handlersBefore = handlers.made().size();
        auto connection = make(id, std::make_unique<TestSocketTransport>(application, mine), "race");
        connection->start();
        // Three timings in turn. Run 0 dispatches the close directly, before this thread pumps
        // anything; run 1 queues it behind whatever is already waiting; run 2 first pumps for up
        // to 5 ms towards state 3 and goes on whether or not it was reached.
        switch (run % 3) {
        case 0: {
            wxThreadEvent disconnect(wxEVT_THREAD, BUS_DISCONNECT_CONNECTION);
            disconnect.SetInt(id);
            wxAppConsole::GetInstance()->ProcessEvent(disconnect);
            break;
        }
        case 1:
            Bus::postInt(BUS_DISCONNECT_CONNECTION, id);
            break;
        default:
            pumpUntil([&] { return connection->currentState() == 3; }, 5ms);
            Bus::postInt(BUS_DISCONNECT_CONNECTION, id);
            break;
        }
        if (!pumpUntil([&] { return bus.closed(id); })) {
            // Destroying it would wait for the stuck threads for ever.
            (void)connection.release();
            FAIL() << "run " << run << " did not close";
        }
        EXPECT_FALSE(connection->threadsRunning());
        const auto made = handlers.made();
        for (std::size_t i = handlersBefore; i < made.size(); ++i)
            EXPECT_TRUE(made[i]->workerJoined);
    }
    EXPECT_TRUE(log.messages(wxLOG_Error).empty());
}

TEST_F(ConnectionLifecycleTest, destroyingAnOpenConnectionStopsEveryThreadAndPostsNothing)
{
    FakeServerProcess server;
    ASSERT_NE(server.port(), 0);
    auto connection = connectTo(5, server.port());
    ASSERT_TRUE(waitForState(5, 3));
    connection.reset();
    drainEvents();
    // No 8 at the end: destruction without a close request posts no closed state. The drain before
    // this would have delivered one left in the queue.
    EXPECT_EQ(bus.states(5), (States { 4, 1, 3 }));
    EXPECT_TRUE(server.waitForLine("SESSION 1 CLOSED"));
}

TEST_F(ConnectionLifecycleTest, aHundredConnectAndCloseCyclesLeaveNoThreadOrDescriptorBehind)
{
    FakeServerProcess server;
    ASSERT_NE(server.port(), 0);
    const auto cycle = [&](std::uint16_t id) {
        auto connection = connectTo(id, server.port());
        ASSERT_TRUE(waitForState(id, 3));
        ASSERT_TRUE(closeOverBus(id));
        EXPECT_FALSE(connection->threadsRunning());
    };
    // The first run may make what the process keeps once made (the
    // resolver's state, the toolkit's log buffers).
    cycle(1);
    const std::size_t threads = threadCount();
    const std::size_t descriptors = descriptorCount();

    // Ids 2 to 101 make the hundred measured cycles; with the warm-up cycle that gives the 101
    // handlers expected below.
    for (std::uint16_t id = 2; id <= 101; ++id) {
        SCOPED_TRACE(id);
        cycle(id);
        // A failed ASSERT inside the lambda returns only from the lambda, so the loop has to look
        // for it and stop the test itself.
        if (HasFatalFailure())
            return;
    }
    EXPECT_TRUE(pumpUntil([&] { return threadCount() == threads; })) << threadCount() << " threads, not " << threads;
    EXPECT_EQ(descriptorCount(), descriptors);
    EXPECT_EQ(handlers.made().size(), 101u);
    EXPECT_TRUE(log.messages(wxLOG_Error).empty());
}

TEST(ConnectionMatchTest, aTransportMatchesItsHostWithoutRegardToLetterCaseAndItsPort)
{
    FakeApplication application;
    TCPTransport transport(-1, &application, "Server.Example", 7575, false);
    struct Row {
        const char* name;
        const char* host;
        std::int32_t port;
        bool matches;
    };
    // The longer and the shorter host differ from the real one by a single character at the end,
    // so a comparison of prefixes in either direction would fail here. The last row shares only
    // "Server.E" with it.
    for (const Row& row : {
             Row { "the same", "Server.Example", 7575, true },
             Row { "other letter case", "SERVER.example", 7575, true },
             Row { "another port", "Server.Example", 7574, false },
             Row { "a longer host", "Server.Example.", 7575, false },
             Row { "a shorter host", "Server.Exampl", 7575, false },
             Row { "another host", "Server.Elsewhere", 7575, false },
         }) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Connection::matchesHostPort(transport, row.host, row.port), row.matches);
    }
}

} // namespace
