/*
 * Drives the plain and the TLS reverse listener over real loopback sockets and checks their log
 * lines, their running state and whether their port answers. A typical case writes a free port
 * into the settings, makes a service, starts it and pumps until the listening line is logged; only
 * then is the port sure to be bound, so peers connect after that. FlavourRow holds what differs
 * between the two services, which lets one test body cover both. Whole connections are made here
 * with the plain service only, and hostText is checked by itself without sockets.
 */
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bus.h"
#include "FakeServerProcess.h"
#include "LookupStateControlEvent.h"
#include "ReverseLookupFixture.h"
#include "ReverseLookupService.h"
#include "SSLReverseLookupService.h"
#include "ScopedFd.h"

namespace {

using namespace std::chrono_literals;

// The settings key and the log texts in which the two listeners differ. The strings are compared
// with the log word for word, so a change to a service's message needs the same change here.
struct FlavourRow {
    std::string name;
    bool secure = false;
    std::string portKey;
    std::string className;
    std::string addressLookupFailure; // the resolver's text goes at %s
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name in a failure, where
// it would otherwise dump the bytes of the struct.
void PrintTo(const FlavourRow& row, std::ostream* out)
{
    *out << row.name;
}

const FlavourRow kPlain { .name = "Plain",
    .secure = false,
    .portKey = "/General/ReverseLookupPort",
    .className = "ReverseLookupService",
    .addressLookupFailure = "Error '%s' trying to getaddrinfo for reverse socket server" };
const FlavourRow kTls { .name = "Tls",
    .secure = true,
    .portKey = "/General/SSLReverseLookupPort",
    .className = "SSLReverseLookupService",
    .addressLookupFailure = "Error '%s' trying to getaddrinfo for SSL reverse socket server" };

// The log is searched for substrings, so the blank at the end matters: without it, a wait for port
// 757 would also be met by a line about port 7573.
std::string listeningLine(const std::string& className, std::int32_t port, bool dualStack)
{
    return className + " listening on port " + std::to_string(port) + (dualStack ? " (IPv6 dual-stack)" : " ");
}

class ReverseLookupServiceTest : public ReverseLookupFixture {
protected:
    // Both kinds come back as the base type, so the flavour tests start, stop and query them
    // through one interface.
    std::unique_ptr<ReverseLookupService> make(const FlavourRow& row, bool preferIPv6 = false)
    {
        if (row.secure)
            return std::make_unique<SSLReverseLookupService>(&application, preferIPv6);
        return std::make_unique<ReverseLookupService>(&application, preferIPv6);
    }

    // The messages at a level, in order.
    std::vector<std::string> messages(wxLogLevel level)
    {
        // Log messages that are still queued as events reach the log only when pumped, so one
        // empty round comes before reading.
        pumpFor(0ms);
        return log.messages(level);
    }
};

class ReverseLookupFlavourTest : public ReverseLookupServiceTest, public ::testing::WithParamInterface<FlavourRow> { };

TEST_F(ReverseLookupServiceTest, nothingListensUntilAServiceIsStarted)
{
    const std::int32_t plainPort = freePort();
    const std::int32_t tlsPort = freePort();
    application.set(kPlain.portKey, wxString::Format("%d", plainPort));
    application.set(kTls.portKey, wxString::Format("%d", tlsPort));
    // As the start-up makes them with the switches off.
    ReverseLookupService plain(&application, false);
    SSLReverseLookupService tls(&application, false);
    // Something that must not happen cannot be waited for; this gives a listener started by
    // mistake the time to bind and log.
    pumpFor(100ms);
    EXPECT_FALSE(plain.isRunning());
    EXPECT_FALSE(accepts(plainPort));
    EXPECT_FALSE(accepts(tlsPort));
    EXPECT_FALSE(log.contains("listening on port"));
}

TEST_F(ReverseLookupServiceTest, aServerConnectingOverIpv4BecomesAConnectionNamedByItsDottedAddress)
{
    const std::int32_t port = freePort();
    application.set(kPlain.portKey, wxString::Format("%d", port));
    ReverseLookupService service(&application, false);
    service.start();
    // start() returns before the port is known to be bound, so the peer must not connect until
    // this line has been seen.
    ASSERT_TRUE(waitForLog(listeningLine("ReverseLookupService", port, false)));

    FakeServerProcess server;
    ASSERT_TRUE(server.command("connect 127.0.0.1 " + std::to_string(port))) << server.output();
    // Ids are counted per manager and each test has a new one, so the first accepted server is
    // connection 1.
    ASSERT_TRUE(waitForHello(1)) << server.output();
    EXPECT_EQ(bus.last(1).host, "127.0.0.1");
    EXPECT_FALSE(bus.last(1).secure);
    EXPECT_EQ(manager->connectionCount(), 1u);
}

TEST_F(ReverseLookupServiceTest, startWhileRunningAndStopWhileStoppedChangeNothing)
{
    const std::int32_t port = freePort();
    application.set(kPlain.portKey, wxString::Format("%d", port));
    ReverseLookupService service(&application, false);
    // The service has never been started, so this stop has nothing to end and must leave it able
    // to start.
    service.stop();
    EXPECT_FALSE(service.isRunning());
    service.start();
    service.start();
    service.refresh();
    ASSERT_TRUE(waitForLog(listeningLine("ReverseLookupService", port, false)));
    EXPECT_TRUE(service.isRunning());
    // One listener: a second would have failed on the taken port.
    EXPECT_FALSE(log.contains("Failed to initialize"));
    service.stop();
    EXPECT_FALSE(service.isRunning());
    // Checked straight after stop() without pumping: the port has to be closed by the time stop()
    // returns.
    EXPECT_FALSE(accepts(port));
}

TEST_F(ReverseLookupServiceTest, controlEventsStartAndStopTheListenerTheyName)
{
    const std::int32_t plainPort = freePort();
    const std::int32_t tlsPort = freePort();
    application.set(kPlain.portKey, wxString::Format("%d", plainPort));
    application.set(kTls.portKey, wxString::Format("%d", tlsPort));
    ReverseLookupService plain(&application, false);
    SSLReverseLookupService tls(&application, false);
    // Posting only queues the event. The services act on it while the test pumps, which is why a
    // wait follows each call.
    const auto control = [](const char* name, std::int32_t action) {
        LookupStateControlEvent event;
        event.serviceName = name;
        event.action = action;
        Bus::post(BUS_LOOKUP_STATE_CONTROL, event);
    };

    // "Reverse" is also the tail of "SSLReverse", so starting the longer name first and finding
    // the plain service still stopped shows that a partial match is not enough.
    control("SSLReverse", LookupService::kStart);
    ASSERT_TRUE(waitForLog(listeningLine("SSLReverseLookupService", tlsPort, false)));
    EXPECT_TRUE(tls.isRunning());
    EXPECT_FALSE(plain.isRunning());

    control("Reverse", LookupService::kStart);
    ASSERT_TRUE(waitForLog(listeningLine("ReverseLookupService", plainPort, false)));
    EXPECT_TRUE(plain.isRunning());

    // No name: every service.
    control("", LookupService::kStop);
    ASSERT_TRUE(pumpUntil([&] { return !plain.isRunning() && !tls.isRunning(); }));
    EXPECT_FALSE(accepts(plainPort));
    EXPECT_FALSE(accepts(tlsPort));
}

struct DualStackRow {
    std::string name;
    std::string peer;
    std::string host;
};

void PrintTo(const DualStackRow& row, std::ostream* out)
{
    *out << row.name;
}

class ReverseLookupDualStackTest : public ReverseLookupServiceTest,
                                   public ::testing::WithParamInterface<DualStackRow> { };

TEST_P(ReverseLookupDualStackTest, preferringIpv6ListensDualStackAndNamesPeersAsConnectionsShowThem)
{
    const DualStackRow& row = GetParam();
    // Both checks are needed, as they can differ: ::1 may work on a machine for which the
    // resolver, looking at configured addresses, offers no IPv6 wildcard. The skip leaves the test
    // body at once.
    if (!offersIPv6Listener() || !hasIPv6Loopback())
        GTEST_SKIP() << "no IPv6 here: the system offers no IPv6 listening address or no ::1 loopback";
    const std::int32_t port = freePort();
    application.set(kPlain.portKey, wxString::Format("%d", port));
    ReverseLookupService service(&application, true);
    service.start();
    ASSERT_TRUE(waitForLog(listeningLine("ReverseLookupService", port, true)));

    FakeServerProcess server;
    ASSERT_TRUE(server.command("connect " + row.peer + " " + std::to_string(port))) << server.output();
    ASSERT_TRUE(waitForHello(1)) << server.output();
    EXPECT_EQ(bus.last(1).host, row.host);
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Peers, ReverseLookupDualStackTest,
    ::testing::Values(DualStackRow { .name = "Ipv4", .peer = "127.0.0.1", .host = "127.0.0.1" },
        DualStackRow { .name = "Ipv6", .peer = "::1", .host = "::1" }),
    [](const ::testing::TestParamInfo<DualStackRow>& info) { return info.param.name; });

// hostText is static and works on text alone, so this runs without the fixture and its manager.
TEST(ReverseLookupHostTextTest, upperCasesAndNamesMappedIpv4PeersByTheirDottedAddress)
{
    struct Row {
        const char* name;
        const char* numeric;
        const char* expected;
    };
    const Row rows[] = {
        { "ipv4", "10.0.0.1", "10.0.0.1" },
        { "mappedIpv4", "::ffff:10.0.0.1", "10.0.0.1" },
        { "ipv6", "fe80::ab:cd", "FE80::AB:CD" },
        { "loopback6", "::1", "::1" },
        // Only a leading mapping prefix counts.
        { "prefixInside", "fe80::ffff:1", "FE80::FFFF:1" },
    };
    for (const Row& row : rows) {
        // Adds the row's name to a failure, since all the rows share one expectation.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ReverseLookupService::hostText(row.numeric), row.expected);
    }
}

TEST_P(ReverseLookupFlavourTest, portZeroFailsTheSetUpWithBothLinesAndLeavesTheServiceStopped)
{
    const FlavourRow& row = GetParam();
    application.set(row.portKey, "0");
    auto service = make(row);
    service->start();
    // start() marks the service as running before the set-up has been tried; the listener then
    // fails by itself, so the stopped state has to be waited for.
    ASSERT_TRUE(pumpUntil([&] { return !service->isRunning(); }));
    std::string lookupFailure = row.addressLookupFailure;
    // The text is taken from the C library at run time, because its wording differs between
    // systems. The row must contain %s: without it find() returns npos and replace() throws.
    lookupFailure.replace(lookupFailure.find("%s"), 2, gai_strerror(EAI_NONAME));
    const std::vector<std::string> info = messages(wxLOG_Message);
    EXPECT_NE(std::find(info.begin(), info.end(), lookupFailure), info.end()) << lookupFailure;
    // The whole list is compared, so a second error line fails the test too, while the message
    // above may stand among others.
    EXPECT_EQ(messages(wxLOG_Error),
        std::vector<std::string> { "Failed to initialize the " + row.className + " due to an error" });
    EXPECT_FALSE(log.contains("stopped"));
}

TEST_P(ReverseLookupFlavourTest, aTakenPortFailsTheSetUpAndALaterStartListensOnceItIsFree)
{
    const FlavourRow& row = GetParam();
    // Held by pointer so that the test can close the socket halfway through and free the port.
    auto taken = std::make_unique<ScopedFd>(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(taken->get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(taken->get(), 1), 0);
    ASSERT_EQ(::getsockname(taken->get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::int32_t port = ntohs(address.sin_port);
    application.set(row.portKey, wxString::Format("%d", port));

    auto service = make(row);
    service->start();
    // Every candidate address fails; the listener ends by itself and the
    // service reads as stopped again.
    ASSERT_TRUE(pumpUntil([&] { return !service->isRunning(); }));
    EXPECT_EQ(messages(wxLOG_Error),
        std::vector<std::string> { "Failed to initialize the " + row.className + " due to an error" });

    // The same service object is started again, which shows that a failed set-up leaves nothing
    // behind that blocks a later start. The socket never accepted a connection, so its port is
    // free as soon as it is closed.
    taken.reset();
    service->start();
    ASSERT_TRUE(waitForLog(listeningLine(row.className, port, false)));
    EXPECT_TRUE(service->isRunning());
    EXPECT_TRUE(accepts(port));
}

TEST_P(ReverseLookupFlavourTest, stopReturnsWithinAboutASecondAndSaysStopped)
{
    const FlavourRow& row = GetParam();
    const std::int32_t port = freePort();
    application.set(row.portKey, wxString::Format("%d", port));
    auto service = make(row);
    service->start();
    ASSERT_TRUE(waitForLog(listeningLine(row.className, port, false)));

    // The steady clock is used because a change to the system time must not alter the measured
    // span.
    const auto before = std::chrono::steady_clock::now();
    service->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, kStopLimit);
    EXPECT_TRUE(waitForLog(row.className + " stopped"));
    EXPECT_FALSE(service->isRunning());
    EXPECT_FALSE(accepts(port));
}

// Runs each flavour test once per row, with names ending in /Plain and /Tls.
INSTANTIATE_TEST_SUITE_P(Flavours, ReverseLookupFlavourTest, ::testing::Values(kPlain, kTls),
    [](const ::testing::TestParamInfo<FlavourRow>& info) { return info.param.name; });

} // namespace
