#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ConnectionEvent.h"
#include "ConnectionFixture.h"
#include "FakeServerProcess.h"
#include "MessageType.h"

namespace {

using namespace std::chrono_literals;

class ConnectionKeepAliveTest : public ConnectionFixture { };

TEST_F(ConnectionKeepAliveTest, pingsGoOutAtOnceAndTheirPongsPostTheLatency)
{
    application.set("/Transport/PingInterval", "1");
    FakeServerProcess server;
    ASSERT_NE(server.port(), 0);
    auto connection = connectTo(5, server.port());
    ASSERT_TRUE(waitForState(5, 3));

    const auto ping = waitForFrame(server, MSG_PING);
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->payloadLength, 0u);
    ASSERT_TRUE(pumpUntil([&] { return !bus.latencies.empty(); }));
    const ConnectionLatencyStatisticPayload& latency = bus.latencies.front();
    EXPECT_EQ(latency.connectionId, 5);
    EXPECT_GE(latency.latency, 0.0F);
    // The first pong comes after the hello reply, which named the server.
    EXPECT_EQ(latency.connectionName, "Stand-in server");

    // Server pings are answered whenever they come.
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(server.command("server-ping"));
        ASSERT_TRUE(waitForFrame(server, MSG_SERVER_PING_REPLY, i));
    }
    ASSERT_TRUE(closeOverBus(5));
}

TEST_F(ConnectionKeepAliveTest, silenceLongerThanThePingTimeoutClosesTheConnection)
{
    // Units of 50 ms: a ping every 100 ms, silence of 500 ms is too much.
    keepAliveUnit = 50ms;
    application.set("/Transport/PingInterval", "2");
    application.set("/Transport/PingTimeout", "10");
    FakeServerProcess server;
    ASSERT_NE(server.port(), 0);
    auto connection = connectTo(5, server.port());
    ASSERT_TRUE(waitForState(5, 3));
    // While the server answers, the connection stays.
    ASSERT_TRUE(pumpUntil([&] { return bus.latencies.size() >= 3; }));
    ASSERT_FALSE(bus.closed(5));

    ASSERT_TRUE(server.command("silent"));
    ASSERT_TRUE(waitForState(5, ConnectionEvent::kStateClosed));
    EXPECT_TRUE(log.contains("Server ping timeout, shutting down connection 5..."));
    EXPECT_EQ(bus.disconnects, std::vector<int> { 5 }) << "the ping thread asks for the close over the bus";
    EXPECT_FALSE(bus.last(5).error);
    EXPECT_FALSE(connection->threadsRunning());
}

TEST(ConnectionPingPeriodTest, theWholeIntervalIsWaitedAndAtLeastOneUnit)
{
    struct Row {
        const char* name;
        std::int32_t interval;
        std::int32_t steps;
    };
    for (const Row& row : {
             Row { "the default", 3, 3 },
             Row { "three hundred, not its low byte", 300, 300 },
             Row { "a low byte of zero", 256, 256 },
             Row { "zero still waits", 0, 1 },
             Row { "negative still waits", -5, 1 },
         }) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Connection::pingWaitSteps(row.interval), row.steps);
    }
}

struct BrokenStreamRow {
    std::string name;
    std::string command; // what the server does
    // The start of the line logged for the break: by the receive thread, or
    // by the send thread when a ping meets a reset stream first.
    std::string line;
};

void PrintTo(const BrokenStreamRow& row, std::ostream* out)
{
    *out << row.name;
}

class BrokenStreamTest : public ConnectionFixture, public ::testing::WithParamInterface<BrokenStreamRow> { };

// A stream that breaks ends the receive thread with one line; the
// connection is then taken down at once, without waiting for the ping
// time-out, and nothing of it is left.
TEST_P(BrokenStreamTest, aBrokenStreamIsTakenDownAtOnceLeavingNothingBehind)
{
    const BrokenStreamRow& row = GetParam();
    keepAliveUnit = 50ms;
    application.set("/Transport/PingInterval", "2");
    application.set("/Transport/PingTimeout", "6");
    FakeServerProcess server;
    ASSERT_NE(server.port(), 0);
    const std::size_t threads = threadCount();
    const std::size_t descriptors = descriptorCount();

    auto connection = connectTo(5, server.port());
    ASSERT_TRUE(waitForState(5, 3));
    ASSERT_TRUE(server.command(row.command));
    ASSERT_TRUE(waitForState(5, ConnectionEvent::kStateClosed));
    EXPECT_TRUE(connection->receiveEnded);
    EXPECT_TRUE(log.contains(row.line)) << testing::PrintToString(log.texts());
    EXPECT_FALSE(log.contains("Server ping timeout, shutting down connection 5..."));
    EXPECT_FALSE(connection->threadsRunning());

    connection.reset();
    EXPECT_TRUE(pumpUntil([&] { return threadCount() == threads; })) << threadCount() << " threads, not " << threads;
    EXPECT_EQ(descriptorCount(), descriptors);
}

INSTANTIATE_TEST_SUITE_P(Streams, BrokenStreamTest,
    ::testing::Values(
        BrokenStreamRow { .name = "Garbage",
            .command = "garbage",
            .line = "Data stream corruption, compressedSize=0, uncompressedSize=52428801" },
        BrokenStreamRow { .name = "HalfAMessageThenReset",
            .command = "partial",
            .line = "Connection 5 remotely disconnected" },
        BrokenStreamRow { .name = "Reset",
            .command = "close",
            .line = "Connection 5 remotely disconnected abruptly (" },
        BrokenStreamRow { .name = "OrderlyEnd",
            .command = "hang-up",
            .line = "Connection 5 remotely disconnected gracefully (rx)" }),
    [](const ::testing::TestParamInfo<BrokenStreamRow>& info) { return info.param.name; });

} // namespace
