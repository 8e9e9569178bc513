/*
 * Drives ManualLookupService over the bus, with a fake application holding the settings and a sink
 * collecting the transports the service posts. A test sets the list, posts an event, pumps the
 * loop and then compares the sink, the stored list or the log. The order of setting and starting
 * matters: a list set before the service starts is connected by its start-up post, one set after
 * makeService() is not. After an expected count is reached, tests pump a little longer so that a
 * surplus post would show.
 */
#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "Bus.h"
#include "BusBindings.h"
#include "FakeApplication.h"
#include "HostPortPayload.h"
#include "LogCapture.h"
#include "LookupStateChangePayload.h"
#include "LookupStateControlEvent.h"
#include "ManualLookupService.h"
#include "Transport.h"
#include "WxLoopTest.h"

namespace {

using namespace std::chrono_literals;

// Stands in for the connection manager: takes over every transport posted.
struct TransportSink {
    void handle(wxThreadEvent& event)
    {
        if (auto change = Bus::payload<LookupStateChangePayload>(event)) {
            transports.emplace_back(change->transport);
            texts.push_back(change->text);
            services.push_back(change->lookupService);
        }
        // Lets wxWidgets go on to other handlers of the same event.
        event.Skip();
    }
    // The three vectors grow together, so one index describes one posted change.
    std::vector<std::shared_ptr<Transport>> transports;
    std::vector<wxString> texts;
    std::vector<LookupService*> services;
};

class ManualLookupServiceTest : public WxLoopTest {
protected:
    void SetUp() override
    {
        WxLoopTest::SetUp();
        bindings.bind(BUS_LOOKUP_STATE_CHANGE, &TransportSink::handle, &sink);
    }
    // The handlers go before the base class tears down. The pointer is empty when a test made no
    // service or has already destroyed it.
    void TearDown() override
    {
        if (service)
            service->unbindHandlers();
        WxLoopTest::TearDown();
    }

    // A service whose first connect comes only when the test asks for it.
    ManualLookupService& makeService()
    {
        service = std::make_unique<ManualLookupService>(&application, 0ms);
        // Its start-up post arrives at once; let it run against the list as
        // the test set it.
        pumpFor(50ms);
        return *service;
    }

    // Members die in reverse order: the service goes first, while the application it points to
    // still exists, and the bindings go before the sink they call.
    FakeApplication application;
    TransportSink sink;
    BusBindings bindings;
    std::unique_ptr<ManualLookupService> service;
};

TEST_F(ManualLookupServiceTest, connectsEveryValidItemPlainOrTlsAsThePortListSays)
{
    // Five of these items are valid. "b" has no port, "c:x" no number, "f:7577 " a trailing blank,
    // and 70000 is above 65535, while the blank in front of 7576 is accepted. The empty item
    // between two commas must not produce a transport.
    application.set("/Settings/ManualHubs",
        "a:7575,b,c:x,,d:7574,[::1]:7575,e: 7576,f:7577 ,g:70000,12ab34cd56ef78gh90ij-1234567,h:443");
    application.set("/General/SSLPort", "7574,443");
    LogCapture log;
    makeService();

    ASSERT_TRUE(pumpUntil([&] { return sink.transports.size() == 5; }));
    pumpFor(20ms);
    ASSERT_EQ(sink.transports.size(), 5u);
    struct Expected {
        const char* host;
        int port;
        bool secure;
        const char* text;
    };
    // In list order, since the loop compares by index. The host keeps the brackets of an IPv6
    // address, and the text keeps the item's inner blank ("e: 7576") although the port is parsed
    // as 7576. Only ports 7574 and 443 are in the TLS list.
    const Expected expected[] = {
        { "a", 7575, false, "a:7575" },
        { "d", 7574, true, "d:7574" },
        { "[::1]", 7575, false, "[::1]:7575" },
        { "e", 7576, false, "e: 7576" },
        { "h", 443, true, "h:443" },
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].text);
        EXPECT_EQ(sink.transports[i]->host, expected[i].host);
        EXPECT_EQ(sink.transports[i]->port, expected[i].port);
        EXPECT_EQ(sink.transports[i]->secure, expected[i].secure);
        EXPECT_TRUE(sink.transports[i]->isClosed()) << "posted before it connects";
        EXPECT_EQ(sink.texts[i], expected[i].text);
        EXPECT_EQ(sink.services[i], service.get());
    }
    // Bad items are named in the log; the rendezvous address is not ours to judge.
    EXPECT_TRUE(log.contains("\"b\" skipped"));
    EXPECT_TRUE(log.contains("\"c:x\" skipped"));
    EXPECT_TRUE(log.contains("\"f:7577 \" skipped"));
    EXPECT_TRUE(log.contains("\"g:70000\" skipped"));
    EXPECT_FALSE(log.contains("12ab34cd56ef78gh90ij"));
}

TEST_F(ManualLookupServiceTest, isSSLPortMatchesWholeNumbersOnly)
{
    struct Row {
        int port;
        const char* list;
        bool expected;
    };
    // A plain substring search would find 443 in "7574,4430" and 74 in "7574"; both must be false.
    // A leading blank and empty items are tolerated, a trailing letter is not.
    const Row rows[] = {
        { 7574, "7574", true },
        { 443, "7574,443", true },
        { 443, "7574,4430", false },
        { 74, "7574", false },
        { 7574, "", false },
        { 7574, " 7574", true },
        { 7574, "7574x", false },
        { 7574, ",,7574,", true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(wxString::Format("%d in \"%s\"", row.port, row.list).utf8_string());
        EXPECT_EQ(ManualLookupService::isSSLPort(row.port, row.list), row.expected);
    }
}

// The stored entry and the text are in lower case, but the transport gets the host with the
// capitals the user typed.
TEST_F(ManualLookupServiceTest, addingStoresTheLowerCaseEntryAndConnectsTheHostAsTyped)
{
    makeService();
    Bus::post(BUS_ADD_MANUAL_HUB, HostPortPayload("MyHost", 7575));
    ASSERT_TRUE(pumpUntil([&] { return sink.transports.size() == 1; }));
    EXPECT_EQ(application.configReadString("/Settings/ManualHubs", ""), "myhost:7575");
    EXPECT_EQ(sink.transports[0]->host, "MyHost");
    EXPECT_EQ(sink.texts[0], "myhost:7575");

    // Whole items, any case: a listed server is not added again, a shorter
    // port is a server of its own.
    Bus::post(BUS_ADD_MANUAL_HUB, HostPortPayload("MYHOST", 7575));
    // "myhost:757" is a prefix of the listed "myhost:7575", so a prefix or substring comparison
    // would wrongly take it for a duplicate.
    Bus::post(BUS_ADD_MANUAL_HUB, HostPortPayload("myhost", 757));
    // The second transport belongs to port 757. If MYHOST had been added again there would be a
    // third, which the extra pumping would let through.
    ASSERT_TRUE(pumpUntil([&] { return sink.transports.size() == 2; }));
    pumpFor(20ms);
    EXPECT_EQ(sink.transports.size(), 2u);
    EXPECT_EQ(application.configReadString("/Settings/ManualHubs", ""), "myhost:7575,myhost:757");
}

TEST_F(ManualLookupServiceTest, refusesHostsAndPortsThatCannotBeListed)
{
    makeService();
    // Set only after the start-up post has run, so that "a:1" itself is not connected and the sink
    // can be expected to stay empty.
    application.set("/Settings/ManualHubs", "a:1");
    LogCapture log;
    // A comma would split the entry in two when the list is read back. The ports lie just outside
    // 1 to 65535 on both sides, plus a negative one.
    const HostPortPayload refused[] = {
        HostPortPayload("a,b", 7575),
        HostPortPayload("a b", 7575),
        HostPortPayload("", 7575),
        HostPortPayload("a", 0),
        HostPortPayload("a", 65536),
        HostPortPayload("a", -1),
    };
    for (const auto& server : refused)
        Bus::post(BUS_ADD_MANUAL_HUB, server);
    pumpFor(50ms);
    EXPECT_TRUE(sink.transports.empty());
    EXPECT_EQ(application.configReadString("/Settings/ManualHubs", ""), "a:1");
    // One information record for each refused server, six here.
    EXPECT_EQ(log.messages(wxLOG_Info).size(), std::size(refused));
}

TEST_F(ManualLookupServiceTest, removingTakesOutExactlyTheMatchingItems)
{
    makeService();
    struct Row {
        const char* name;
        const char* list;
        const char* host;
        int port;
        const char* expected; // nullptr: nothing written
    };
    // Matching ignores case ("A" removes "a:1") but covers the whole item: removing host:80 leaves
    // host:8080, and removing host:7575 leaves myhost:7575. When something is removed, empty items
    // go too, so "x:1,,a:1,x:1," becomes "a:1".
    const Row rows[] = {
        { "middle", "a:1,b:2,c:3", "b", 2, "a:1,c:3" },
        { "only", "a:1", "A", 1, "" },
        { "absent", "a:1,b:2", "c", 3, nullptr },
        { "longerItemStays", "host:80,host:8080", "host", 80, "host:8080" },
        { "containingItemStays", "myhost:7575,host:7575", "host", 7575, "myhost:7575" },
        { "everyCopyAndTheGaps", "x:1,,a:1,x:1,", "x", 1, "a:1" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        application.set("/Settings/ManualHubs", row.list);
        Bus::post(BUS_REMOVE_MANUAL_HUB, HostPortPayload(row.host, row.port));
        pumpFor(10ms);
        EXPECT_EQ(
            application.configReadString("/Settings/ManualHubs", ""), row.expected ? row.expected : row.list);
    }
    // Checked once for the whole table: no removal may start a connection.
    EXPECT_TRUE(sink.transports.empty());
}

TEST_F(ManualLookupServiceTest, controlEventsReachTheServiceByExactNameOrByTheEmptyName)
{
    makeService();
    application.set("/Settings/ManualHubs", "a:7575");
    struct Row {
        const char* name;
        int action;
        std::size_t posts;
    };
    // "manual" differs from "Manual" in case and must be ignored. For the right name, actions 0
    // and 2 post one transport each and 1 and 3 post none; the empty name is accepted as well.
    const Row rows[] = { { "manual", 2, 0 }, { "Manual", 3, 0 }, { "Manual", 1, 0 }, { "Manual", 0, 1 },
        { "Manual", 2, 1 }, { "", 2, 1 } };
    // A running total, because the sink is never cleared: it goes 0, 0, 0, 1, 2, 3 over the rows.
    std::size_t expected = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(wxString::Format("%s %d", row.name, row.action).utf8_string());
        LookupStateControlEvent control;
        control.serviceName = row.name;
        control.action = row.action;
        Bus::post(BUS_LOOKUP_STATE_CONTROL, control);
        expected += row.posts;
        pumpFor(20ms);
        EXPECT_EQ(sink.transports.size(), expected);
    }
}

TEST_F(ManualLookupServiceTest, endingTheServiceEndsTheWaitForTheFirstConnect)
{
    application.set("/Settings/ManualHubs", "a:7575");
    // An hour is far longer than the test may take, so only the cancellation can end the wait.
    service = std::make_unique<ManualLookupService>(&application, std::chrono::hours { 1 });
    // Cancelled from another thread, so that a wait that did not end fails
    // the pump below rather than hanging the test.
    std::future<void> cancelled = std::async(std::launch::async, [&] { service->cancelInitialLookup(); });
    ASSERT_TRUE(pumpUntil([&] { return cancelled.wait_for(std::chrono::seconds { 0 }) == std::future_status::ready; }));
    // Done here by hand because TearDown() skips a service that is already gone.
    service->unbindHandlers();
    service.reset();
    // Gives a connect that was posted in spite of the cancellation time to arrive.
    pumpFor(50ms);
    EXPECT_TRUE(sink.transports.empty()) << "a service that ended before its delay connects nothing";
}

// Builds the service directly instead of through makeService(), so that the test itself watches
// the start-up connect arrive. The pumping afterwards would reveal a second one.
TEST_F(ManualLookupServiceTest, theListIsConnectedOnceShortlyAfterStart)
{
    application.set("/Settings/ManualHubs", "a:7575");
    service = std::make_unique<ManualLookupService>(&application, 0ms);
    ASSERT_TRUE(pumpUntil([&] { return sink.transports.size() == 1; }));
    pumpFor(50ms);
    EXPECT_EQ(sink.transports.size(), 1u);
}

} // namespace
