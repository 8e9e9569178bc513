#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Bus.h"
#include "BusBindings.h"
#include "ConnectionFixture.h"
#include "ConnectionManager.h"
#include "HostPortPayload.h"
#include "LookupStateChangePayload.h"
#include "LookupStateControlEvent.h"
#include "ManualLookupService.h"
#include "ScopedFd.h"
#include "Message.h"
#include "MessageType.h"
#include "TCPTransport.h"
#include "TempDir.h"
#include "TestPki.h"

namespace {

using namespace std::chrono_literals;

// The ids of the shut-down chain and of the lookup control, in the order
// they reach the end of the bus.
struct ChainRecorder {
    void handle(wxThreadEvent& event)
    {
        ids.push_back(event.GetId());
        if (event.GetId() == BUS_DISCONNECT_CONNECTION)
            ints.push_back(event.GetInt());
        if (event.GetId() == BUS_LOOKUP_STATE_CONTROL) {
            if (auto control = Bus::payload<LookupStateControlEvent>(event))
                actions.push_back(control->action);
        }
        event.Skip();
    }
    std::vector<int> ids;
    std::vector<int> ints;
    std::vector<int> actions;
};

class ConnectionManagerTest : public ConnectionFixture {
protected:
    void SetUp() override
    {
        ConnectionFixture::SetUp();
        // The manager takes BUS_REFRESH_LOOKUPS and BUS_CONNECTIONS_SHUT_DOWN
        // itself; what they lead to shows here.
        for (const BusEventId id : { BUS_LOOKUP_STATE_CONTROL, BUS_SHUTDOWN_APPLICATION })
            chainBindings.bind(id, &ChainRecorder::handle, &chain);
    }

    std::unique_ptr<ConnectionManager> makeManager(
        std::chrono::milliseconds refreshTick = ConnectionManager::kRefreshTick)
    {
        ConnectionManager::Options managerOptions;
        managerOptions.connection = options();
        managerOptions.refreshTick = refreshTick;
        managerOptions.shutdownPoll = 10ms;
        return std::make_unique<ConnectionManager>(&application, &driverSink, managerOptions);
    }

    // As a lookup service hands over a transport to a server.
    void offer(std::int32_t port) { offerTo("127.0.0.1", port); }
    void offerTo(const wxString& host, std::int32_t port)
    {
        LookupStateChangePayload change;
        change.transport = std::make_shared<TCPTransport>(-1, &application, host, port, false);
        change.text = wxString::Format("%s:%d", host, port);
        Bus::post(BUS_LOOKUP_STATE_CHANGE, change);
    }

    // Pumps until the manager holds that many connections and every one of
    // them has said hello.
    bool waitForConnections(ConnectionManager& manager, std::size_t count)
    {
        return pumpUntil([&] {
            if (manager.connectionCount() != count)
                return false;
            for (std::uint16_t id = 1; id <= count; ++id) {
                if (bus.last(id).state != 3)
                    return false;
            }
            return true;
        });
    }

    ChainRecorder chain;
    BusBindings chainBindings;
};

TEST(ConnectionIdTest, idsCountUpSkipIdsInUseAndWrapPastZero)
{
    struct Row {
        const char* name;
        std::uint16_t start;
        std::set<std::uint16_t> inUse;
        std::uint16_t expected;
    };
    const Row rows[] = {
        { "first", 1, {}, 1 },
        { "zeroReadsAsOne", 0, {}, 1 },
        { "next", 2, { 1 }, 2 },
        { "skipsInUse", 2, { 2, 3 }, 4 },
        { "wrapsFromTheTop", 65535, { 65535 }, 1 },
        { "wrapsAndSkips", 65535, { 65535, 1, 2 }, 3 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ConnectionManager::nextFreeConnectionId(
                      row.start, [&](std::uint16_t id) { return row.inUse.count(id) != 0; }),
            row.expected);
    }
}

TEST_F(ConnectionManagerTest, givesIdsInOrderAndRefusesASecondConnectionToAServer)
{
    FakeServerProcess server;
    ASSERT_NE(server.port(), 0);
    auto manager = makeManager();

    offer(server.port());
    offerTo("localhost", server.port());
    ASSERT_TRUE(waitForConnections(*manager, 2));
    EXPECT_EQ(bus.last(1).host, "127.0.0.1");
    EXPECT_EQ(bus.last(2).host, "localhost");

    // The same server again: by the same lookup text, or by host (any
    // letter case) and port.
    offer(server.port());
    offerTo("LOCALHOST", server.port());
    pumpFor(100ms);
    EXPECT_EQ(manager->connectionCount(), 2u);

    Bus::post(BUS_DISCONNECT_ALL);
    ASSERT_TRUE(pumpUntil([&] { return manager->connectionCount() == 0; }));
    EXPECT_TRUE(bus.closed(1));
    EXPECT_TRUE(bus.closed(2));
    // Ids go on counting after the first ones were freed.
    offer(server.port());
    ASSERT_TRUE(pumpUntil([&] { return bus.last(3).state == 3; }));
}

// The manual list through the manager to real servers: the port list
// decides which of them speaks TLS.
TEST_F(ConnectionManagerTest, theManualListConnectsPlainAndTlsServers)
{
    TempDir dir;
    const TestPki pki(dir.path());
    FakeServerProcess plain;
    FakeServerProcess tls({ .certificate = pki.serverCert, .key = pki.serverKey });
    ASSERT_NE(plain.port(), 0) << plain.output();
    ASSERT_NE(tls.port(), 0) << tls.output();
    application.set("/General/SSLCAFile", wxString(pki.caFile.string()));
    application.set("/General/SSLPort", wxString::Format("7574,%d", tls.port()));
    application.set(
        "/Settings/ManualHubs", wxString::Format("127.0.0.1:%d,bad,127.0.0.1:%d", plain.port(), tls.port()));

    auto manager = makeManager();
    manager->lookupServices.push_back(std::make_unique<ManualLookupService>(&application, 0ms));
    ASSERT_TRUE(waitForConnections(*manager, 2));
    EXPECT_FALSE(bus.last(1).secure);
    EXPECT_EQ(bus.last(1).port, plain.port());
    EXPECT_TRUE(bus.last(2).secure);
    EXPECT_EQ(bus.last(2).port, tls.port());
    EXPECT_TRUE(log.contains("\"bad\" skipped"));

    // A refresh offers both again; the manager keeps one connection each.
    Bus::post(BUS_REFRESH_LOOKUPS);
    pumpFor(100ms);
    EXPECT_EQ(manager->connectionCount(), 2u);
}

TEST_F(ConnectionManagerTest, refusesTransportsWhileTheSystemSleeps)
{
    FakeServerProcess server;
    auto manager = makeManager();
    Bus::post(BUS_SYSTEM_WILL_SLEEP);
    offer(server.port());
    pumpFor(100ms);
    EXPECT_EQ(manager->connectionCount(), 0u);

    Bus::post(BUS_SYSTEM_POWERED_ON);
    offer(server.port());
    ASSERT_TRUE(waitForConnections(*manager, 1));
}

// A transport offered on a stream the test holds the other end of: the
// stream ends when the transport is closed and freed.
TEST_F(ConnectionManagerTest, anOfferNoHandlerTakesIsClosedAndFreedWithItsEvent)
{
    struct Row {
        const char* name;
        bool withManager; // a manager that is asleep, and so refuses it
    };
    for (const Row row : { Row { "NoManager", false }, Row { "SleepingManager", true } }) {
        SCOPED_TRACE(row.name);
        int ends[2] = { -1, -1 };
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        const ScopedFd ours(ends[0]);
        std::unique_ptr<ConnectionManager> manager;
        if (row.withManager) {
            manager = makeManager();
            Bus::post(BUS_SYSTEM_WILL_SLEEP);
        }
        {
            LookupStateChangePayload change;
            change.transport = std::make_shared<TCPTransport>(ends[1], &application, "127.0.0.1", 1, false);
            change.text = "127.0.0.1:1";
            Bus::post(BUS_LOOKUP_STATE_CHANGE, change);
        }
        // Left undetected, the leak would fail the process at its exit.
        EXPECT_TRUE(pumpUntil([&] {
            char byte = 0;
            return ::recv(ours.get(), &byte, 1, MSG_DONTWAIT) == 0;
        })) << "the transport's end of the stream is still open";
        if (manager) {
            EXPECT_EQ(manager->connectionCount(), 0u);
        }
    }
}

TEST_F(ConnectionManagerTest, removingAManualServerDisconnectsOnlyItsConnection)
{
    FakeServerProcess first, second;
    auto manager = makeManager();
    offer(first.port());
    offer(second.port());
    ASSERT_TRUE(waitForConnections(*manager, 2));

    Bus::post(BUS_REMOVE_MANUAL_HUB, HostPortPayload("127.0.0.1", second.port()));
    ASSERT_TRUE(pumpUntil([&] { return bus.closed(2); }));
    EXPECT_EQ(bus.disconnects, std::vector<int> { 2 });
    EXPECT_FALSE(bus.closed(1));
    EXPECT_EQ(manager->connectionCount(), 1u);
}

TEST_F(ConnectionManagerTest, answersQueriesByIdAndSendsToTheConnection)
{
    FakeServerProcess server({ .hello = { "server-serial=SRV-42", "server-version=5.2.7" } });
    ASSERT_NE(server.port(), 0) << server.output();
    auto manager = makeManager();
    offer(server.port());
    ASSERT_TRUE(waitForConnections(*manager, 1));

    EXPECT_EQ(manager->getConnectionText(1), "SRV-42");
    EXPECT_EQ(manager->getConnectionIpAsString(1), "127.0.0.1");
    EXPECT_EQ(manager->getSSLPeerInfoString(1), "");
    std::uint8_t major = 0, minor = 0, revision = 0;
    ASSERT_TRUE(manager->getServerVersion(1, &major, &minor, &revision));
    EXPECT_EQ(std::vector<int>({ major, minor, revision }), std::vector<int>({ 5, 2, 7 }));

    auto message = Message::create(MSG_CUSTOM_COMMAND, 3);
    message->setDeviceAddress(9);
    ASSERT_TRUE(manager->sendToConnection(1, message));
    EXPECT_EQ(message, nullptr) << "the queue owns it";
    const auto frame = waitForFrame(server, MSG_CUSTOM_COMMAND);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->deviceAddress, 9u);

    // An id no connection has: nothing, and the message stays the caller's.
    auto kept = Message::create(MSG_CUSTOM_COMMAND, 0);
    EXPECT_FALSE(manager->sendToConnection(77, kept));
    EXPECT_NE(kept, nullptr);
    EXPECT_EQ(manager->getConnectionText(77), "");
    EXPECT_EQ(manager->getConnectionIpAsString(77), "");
    EXPECT_FALSE(manager->getServerVersion(77, &major, &minor, &revision));
}

// Sends no longer hold the manager's table lock while they write, so the
// removal of a connection must wait for the senders still inside it. The
// senders run until the connection is gone; a deletion under a sender shows
// under the sanitizers.
TEST_F(ConnectionManagerTest, aConnectionRemovedWhileThreadsSendToItIsDeletedAfterTheirSends)
{
    FakeServerProcess server;
    ASSERT_NE(server.port(), 0) << server.output();
    auto manager = makeManager();
    offer(server.port());
    ASSERT_TRUE(waitForConnections(*manager, 1));

    constexpr int kSenders = 4;
    std::atomic<int> sent { 0 };
    std::vector<std::thread> senders;
    for (int i = 0; i < kSenders; ++i) {
        senders.emplace_back([&] {
            for (;;) {
                auto message = Message::create(MSG_CUSTOM_COMMAND, 64);
                if (!manager->sendToConnection(1, message))
                    return;
                sent.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    const bool sending = pumpUntil([&] { return sent.load() >= 200; });
    Bus::postInt(BUS_DISCONNECT_CONNECTION, 1);
    const bool removed = pumpUntil([&] { return manager->connectionCount() == 0; });
    for (std::thread& sender : senders)
        sender.join();
    EXPECT_TRUE(sending);
    EXPECT_TRUE(removed);
    EXPECT_TRUE(bus.closed(1));
}

TEST_F(ConnectionManagerTest, refreshesTheLookupsEveryPeriod)
{
    application.set("/General/AutoRefreshLookupPeriod", "1");
    // Ticks of 5 ms: one period is two ticks.
    auto manager = makeManager(5ms);
    manager->startRefreshThread();
    // Each refresh asks every lookup service (empty name) to refresh (2);
    // the manager itself takes BUS_REFRESH_LOOKUPS.
    ASSERT_TRUE(pumpUntil([&] { return chain.actions.size() >= 3; }));
    EXPECT_TRUE(
        std::all_of(chain.actions.begin(), chain.actions.end(), [](int action) { return action == 2; }));
}

TEST_F(ConnectionManagerTest, shutsDownInOrderAndRefusesATransportArrivingMeanwhile)
{
    FakeServerProcess server;
    // A refresh thread that runs, but posts nothing while the test watches.
    application.set("/General/AutoRefreshLookupPeriod", "100000");
    auto manager = makeManager(5ms);
    manager->startRefreshThread();
    offer(server.port());
    ASSERT_TRUE(waitForConnections(*manager, 1));
    chain = {};

    Bus::post(BUS_SHUTDOWN_CONNECTIONS);
    Bus::post(BUS_SHUTDOWN_CONNECTIONS); // a repeat starts nothing
    offer(server.port()); // arrives during the shut-down
    ASSERT_TRUE(pumpUntil([&] {
        return std::find(chain.ids.begin(), chain.ids.end(), BUS_SHUTDOWN_APPLICATION) != chain.ids.end();
    }));
    EXPECT_EQ(manager->connectionCount(), 0u);
    EXPECT_TRUE(bus.closed(1));
    EXPECT_TRUE(bus.states(2).empty()) << "the late transport became no connection";

    // Lookups stopped (1), every connection told to close (-1), then the
    // chain goes on (the manager itself takes BUS_CONNECTIONS_SHUT_DOWN).
    EXPECT_EQ(chain.ids, (std::vector<int> { BUS_LOOKUP_STATE_CONTROL, BUS_SHUTDOWN_APPLICATION }));
    EXPECT_EQ(chain.actions, std::vector<int> { 1 });
    EXPECT_NE(std::find(bus.disconnects.begin(), bus.disconnects.end(), -1), bus.disconnects.end());
}

TEST_F(ConnectionManagerTest, shutsDownAtOnceWithNoConnection)
{
    auto manager = makeManager();
    Bus::post(BUS_SHUTDOWN_CONNECTIONS);
    ASSERT_TRUE(pumpUntil([&] {
        return std::find(chain.ids.begin(), chain.ids.end(), BUS_SHUTDOWN_APPLICATION) != chain.ids.end();
    }));
    EXPECT_EQ(bus.disconnects, std::vector<int> { -1 });
}

} // namespace
