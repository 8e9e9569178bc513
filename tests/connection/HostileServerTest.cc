// The client against servers that misbehave on purpose (peer/hostile_server.py):
// one that floods it with pings and never reads, and ones that end or break
// the stream. The client must keep its memory, close such a connection
// without waiting for the keep-alive to notice, and try the server again.

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "ConnectionEvent.h"
#include "ConnectionFixture.h"
#include "ConnectionManager.h"
#include "ManualLookupService.h"
#include "Message.h"
#include "MessageType.h"
#include "TCPTransport.h"

namespace {

using namespace std::chrono_literals;

// The hostile peer in one mode; its port once it listens, 0 when it did
// not come up.
class HostileServer {
public:
    explicit HostileServer(const std::string& mode)
        : process_({ "/usr/bin/python3", QV_PEER_DIR "/hostile_server.py", "--mode", mode })
    {
        const std::string port = process_.waitForLine("PORT ");
        port_ = port.empty() ? 0 : std::stoi(port);
    }

    [[nodiscard]] std::int32_t port() const { return port_; }
    [[nodiscard]] bool saw(const std::string& text) const { return process_.output().find(text) != std::string::npos; }
    [[nodiscard]] std::string output() const { return process_.output(); }

private:
    ChildProcess process_;
    std::int32_t port_ = 0;
};

class HostileServerTest : public ConnectionFixture { };

// The flood on one connection: pings come as fast as the client takes them,
// and the client's answers go nowhere. Each ping used to queue one more
// reply; now a reply that waits is answer enough, and a send that moves
// nothing for the ping time-out closes the connection.
TEST_F(HostileServerTest, aServerThatFloodsWithPingsAndNeverReadsCannotGrowTheSendQueueAndIsClosed)
{
    // Units of 100 ms: a ping every 200 ms, closed after 1 s without a
    // byte taken.
    keepAliveUnit = 100ms;
    application.set("/Transport/PingInterval", "2");
    application.set("/Transport/PingTimeout", "10");
    HostileServer server("ping-flood");
    ASSERT_NE(server.port(), 0) << server.output();

    auto connection = connectTo(5, server.port());
    std::size_t mostQueued = 0;
    ASSERT_TRUE(pumpUntil(
        [&] {
            mostQueued = std::max(mostQueued, connection->sendQueue().queuedBytes());
            return bus.closed(5);
        },
        20s));
    // Before it was closed, the server had pinged far more often than the
    // queue could hold replies: every ping used to queue 41 bytes.
    EXPECT_TRUE(server.saw("FLOODED 1 ")) << server.output();
    EXPECT_LE(mostQueued, 1024u) << "one reply and a few of the client's own pings at most";
    EXPECT_TRUE(log.contains("Server took nothing for the ping timeout, shutting down connection 5..."))
        << testing::PrintToString(log.texts());
    EXPECT_FALSE(connection->threadsRunning());
}

// The same flood through the manager: the connection it closes is made
// again at the next look-up, as for any server that went away.
TEST_F(HostileServerTest, aFloodingServerIsClosedAndTriedAgainByTheManager)
{
    keepAliveUnit = 100ms;
    application.set("/Transport/PingInterval", "2");
    application.set("/Transport/PingTimeout", "10");
    application.set("/General/AutoRefreshLookupPeriod", "1");
    HostileServer server("ping-flood");
    ASSERT_NE(server.port(), 0) << server.output();
    application.set("/Settings/ManualHubs", wxString::Format("127.0.0.1:%d", server.port()));

    ConnectionManager::Options managerOptions;
    managerOptions.connection = options();
    managerOptions.refreshTick = 20ms;
    managerOptions.shutdownPoll = 10ms;
    ConnectionManager manager(&application, &driverSink, managerOptions);
    manager.lookupServices.push_back(std::make_unique<ManualLookupService>(&application, 0ms));
    manager.startRefreshThread();

    ASSERT_TRUE(pumpUntil([&] { return bus.closed(1); }, 20s));
    ASSERT_TRUE(pumpUntil([&] { return bus.last(2).state == 3; }, 20s)) // hello handled
        << server.output();
    EXPECT_TRUE(server.saw("SESSION 2 OPEN"));
}

// Whatever fills the queue, the bound holds: the push that would cross it
// is refused, and the connection asks for its close with one line.
TEST_F(HostileServerTest, aSendQueueOverItsLimitClosesTheConnection)
{
    Connection::Options limited = options();
    limited.sendQueueLimit = 1000;
    // Never started, so every message stays queued.
    Connection connection(9, "", std::make_unique<TCPTransport>(-1, &application, "127.0.0.1", 1, false),
        &driverSink, application, limited);
    for (int i = 0; i < 4; ++i)
        connection.queueMessage(Message::create(MSG_CUSTOM_COMMAND, 400 - Message::kHeaderSize));

    EXPECT_EQ(connection.sendQueue().queuedBytes(), 800u);
    EXPECT_EQ(log.texts(),
        std::vector<std::string> {
            "Send queue of connection 9 is over its limit of 1000 bytes, shutting down connection..." });
    ASSERT_TRUE(pumpUntil([&] { return bus.closed(9); }));
    EXPECT_EQ(bus.disconnects, std::vector<int> { 9 });
}

struct EndRow {
    std::string name;
    std::string mode;
    std::string line; // the start of the line the receive thread logs
};

void PrintTo(const EndRow& row, std::ostream* out)
{
    *out << row.name;
}

class StreamEndTest : public HostileServerTest, public ::testing::WithParamInterface<EndRow> { };

// With the product's keep-alive (a ping every 3 s, closed after 10 s of
// silence), a stream that has ended or broken is closed at once, not when
// the ping thread next looks.
TEST_P(StreamEndTest, aStreamThatEndsOrBreaksIsClosedAtOnce)
{
    const EndRow& row = GetParam();
    HostileServer server(row.mode);
    ASSERT_NE(server.port(), 0) << server.output();
    auto connection = connectTo(5, server.port());
    ASSERT_TRUE(waitForState(5, 3)) << server.output(); // hello handled
    ASSERT_TRUE(pumpUntil([&] { return server.saw("SESSION 1 DONE"); })) << server.output();

    // Well under the first keep-alive check, let alone the time-out.
    ASSERT_TRUE(waitForState(5, ConnectionEvent::kStateClosed, 1500ms)) << testing::PrintToString(log.texts());
    EXPECT_TRUE(log.contains(row.line)) << testing::PrintToString(log.texts());
    EXPECT_FALSE(log.contains("Server ping timeout, shutting down connection 5..."));
    EXPECT_EQ(bus.disconnects, std::vector<int> { 5 }) << "the receive thread asks for the close over the bus";
    EXPECT_FALSE(connection->threadsRunning());
}

INSTANTIATE_TEST_SUITE_P(Ends, StreamEndTest,
    ::testing::Values(EndRow { .name = "OrderlyEnd",
                          .mode = "hang-up",
                          .line = "Connection 5 remotely disconnected gracefully (rx)" },
        // A ping may meet the reset before the read does.
        EndRow { .name = "Reset", .mode = "reset", .line = "Connection 5 remotely disconnected abruptly (" },
        EndRow { .name = "OversizedPrefix",
            .mode = "garbage",
            .line = "Data stream corruption, compressedSize=0, uncompressedSize=52428801" },
        EndRow { .name = "CorruptBlock", .mode = "bad-block", .line = "Message decompression error (200:41:" }),
    [](const ::testing::TestParamInfo<EndRow>& info) { return info.param.name; });

} // namespace
