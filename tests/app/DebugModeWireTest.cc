#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/icon.h>

#include "Bus.h"
#include "ConnectionManager.h"
#include "FakeServerProcess.h"
#include "LookupStateChangePayload.h"
#include "MessageBoxEvent.h"
#include "MessageType.h"
#include "ProtocolHandler.h"
#include "ReadFile.h"
#include "SetDebugLevelPayload.h"
#include "TCPTransport.h"
#include "UseFlowFixture.h"

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kErrorBox = 516;
constexpr std::int64_t kInformationBox = 2052;

// Debug mode counts the connections of a real connection manager, each to a
// stand-in server of its own.
class DebugModeWireTest : public UseFlowFixture {
protected:
    // The hooks go into appServices before the base SetUp, and everything that needs app comes
    // after it. The event log starts last, so the tests count from a prepared fixture.
    void SetUp() override
    {
        appServices.ask = [this](bool, const wxString& question, long style) {
            questions.push_back(question.utf8_string());
            styles.push_back(style);
            return answer;
        };
        appServices.debugFinishWait = [this](std::chrono::milliseconds wait) { finishWaits.push_back(wait); };
        UseFlowFixture::SetUp();
        ConnectionManager::Options options;
        options.connection.createMessageHandler = ProtocolHandler::factory();
        manager = std::make_unique<ConnectionManager>(app.get(), &app->driverSink, options);
        app->connectionManager = manager.get();
        app->debugSystemLogPath = wxString(systemLog.string());
        app->debugExtractPath = wxString(extract.string());
        posted = std::make_unique<PostedEventLog>(std::vector<BusEventId> {
            BUS_DISPLAY_SINGLE_MESSAGE_BOX, BUS_SET_DRIVER_DEBUG_MODE, BUS_DEBUG_MODE_FINISHED });
    }

    // The order matters: the application lets go of its plain pointer before the manager is
    // destroyed, and the manager is destroyed after the wait for its connections to go. The
    // servers stay up until then, so the connections end by the posted disconnect and not by a
    // peer that vanished.
    void TearDown() override
    {
        app->connectionManager = nullptr;
        Bus::post(BUS_DISCONNECT_ALL);
        EXPECT_TRUE(pumpUntil([&] { return manager->connectionCount() == 0; }));
        manager.reset();
        servers.clear();
        UseFlowFixture::TearDown();
    }

    // Connects one server at a time and waits for its client-ready frame before starting the next,
    // so the count is settled on return. A count of 0 skips the loop and only checks that the
    // manager has no connections.
    void connectServers(std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            auto& server = servers.emplace_back(std::make_unique<FakeServerProcess>());
            ASSERT_NE(server->port(), 0) << "the stand-in server did not start";
            LookupStateChangePayload change;
            change.transport = std::make_shared<TCPTransport>(-1, app.get(), "127.0.0.1", server->port(), false);
            change.text = wxString::Format("127.0.0.1:%d", server->port());
            Bus::post(BUS_LOOKUP_STATE_CHANGE, change);
            ASSERT_TRUE(pumpUntil([&] { return server->findFrame(MSG_CLIENT_READY).has_value(); }));
        }
        ASSERT_EQ(manager->connectionCount(), count);
    }

    // Text and style of each box in the order recorded, as pairs, so that one comparison also
    // catches a missing, extra or reordered box.
    std::vector<std::pair<std::string, std::int64_t>> messageBoxes() const
    {
        std::vector<std::pair<std::string, std::int64_t>> out;
        for (const MessageBoxEvent& box : posted->records<MessageBoxEvent>(BUS_DISPLAY_SINGLE_MESSAGE_BOX))
            out.emplace_back(box.message.utf8_string(), box.style);
        return out;
    }

    std::filesystem::path systemLog = dir / "system.log";
    std::filesystem::path extract = dir / "driver.log";
    std::vector<std::unique_ptr<FakeServerProcess>> servers;
    std::unique_ptr<ConnectionManager> manager;
    // Read when the question is asked, not in SetUp, so a test can change it any time before its
    // toggle.
    int answer = wxYES;
    std::vector<std::string> questions;
    std::vector<long> styles;
    std::vector<std::chrono::milliseconds> finishWaits;
};

struct RefusalRow {
    std::string name {};
    std::size_t connections = 0;
    std::string message {};
};

void PrintTo(const RefusalRow& row, std::ostream* out)
{
    *out << row.name;
}

class DebugModeRefusalTest : public DebugModeWireTest, public ::testing::WithParamInterface<RefusalRow> { };

TEST_P(DebugModeRefusalTest, isRefusedWithAnErrorAndChangesNothing)
{
    const RefusalRow& row = GetParam();
    connectServers(row.connections);

    Bus::post(BUS_TOGGLE_DEBUG_MODE);
    settle();

    EXPECT_EQ(messageBoxes(), (std::vector<std::pair<std::string, std::int64_t>> { { row.message, kErrorBox } }));
    // The refusal comes before the question: with two servers the user sees the error alone.
    EXPECT_TRUE(questions.empty());
    EXPECT_FALSE(app->debugMode);
    EXPECT_EQ(app->clientDriver, nullptr);
    EXPECT_EQ(posted->count(BUS_SET_DRIVER_DEBUG_MODE), 0u);
}

INSTANTIATE_TEST_SUITE_P(Connections, DebugModeRefusalTest,
    ::testing::Values(
        RefusalRow {
            .name = "none", .connections = 0, .message = "Please connect to a server before using Debug Mode" },
        RefusalRow { .name = "two",
            .connections = 2,
            .message = "Please connect to only *one* server before using Debug Mode" }),
    [](const auto& info) { return info.param.name; });

TEST_F(DebugModeWireTest, onAndOffWithOneServerTracesThroughTheDriverAndCopiesItsTrace)
{
    connectServers(1);

    Bus::post(BUS_TOGGLE_DEBUG_MODE);
    settle();
    ASSERT_TRUE(app->debugMode);
    ASSERT_EQ(driverCalls->debugLevels.size(), 1u);
    const wxString marker = driverCalls->debugLevels[0].second;
    EXPECT_EQ(driverCalls->debugLevels[0].first, 1);
    // Microseconds since 1970: sixteen digits for a long while yet.
    EXPECT_EQ(marker.length(), 16u) << marker;
    EXPECT_TRUE(marker.IsNumber()) << marker;
    EXPECT_EQ(questions,
        (std::vector<std::string> {
            "Debug mode will log USB messages to disk for later analysis.\n\nWould you like to use Debug Mode?" }));
    ASSERT_EQ(styles.size(), 1u);
    EXPECT_TRUE(styles[0] & wxICON_QUESTION);

    // What the driver would have logged meanwhile, among other lines.
    const std::string m = marker.utf8_string();
    // The temporary stream closes at the end of the statement, so the whole log is on disk before
    // the second toggle. Of its five lines the copy keeps the three from the first marker line to
    // the second, both included; "other" and "later" fall outside.
    std::ofstream(systemLog) << "other\nqv " << m << ", 1\nbind 7\nqv " << m << ", 0\nlater\n";

    Bus::post(BUS_TOGGLE_DEBUG_MODE);
    settle();

    // Switching off asks nothing and hands the driver the same marker.
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_FALSE(app->debugMode);
    EXPECT_EQ(driverCalls->debugLevels, (std::vector<std::pair<int, wxString>> { { 1, marker }, { 0, marker } }));
    EXPECT_EQ(posted->count(BUS_DEBUG_MODE_FINISHED), 1u);
    EXPECT_EQ(finishWaits, (std::vector<std::chrono::milliseconds> { 1s }));
    EXPECT_EQ(readFile(extract), "qv " + m + ", 1\nbind 7\nqv " + m + ", 0\n");
    EXPECT_EQ(messageBoxes(),
        (std::vector<std::pair<std::string, std::int64_t>> {
            { "Debugging information can be found on this machine in " + extract.string(), kInformationBox } }));
}

// The answer stops everything after the question: no driver is made, no debug level is posted and
// no box is shown.
TEST_F(DebugModeWireTest, answeringNoLeavesItOffAndPostsNothing)
{
    connectServers(1);
    answer = wxNO;

    Bus::post(BUS_TOGGLE_DEBUG_MODE);
    settle();

    EXPECT_EQ(questions.size(), 1u);
    EXPECT_FALSE(app->debugMode);
    EXPECT_EQ(app->clientDriver, nullptr);
    EXPECT_EQ(posted->count(BUS_SET_DRIVER_DEBUG_MODE), 0u);
    EXPECT_TRUE(messageBoxes().empty());
}

TEST_F(DebugModeWireTest, aCopyThatFailsIsReportedAsTheFailure)
{
    connectServers(1);
    // The system log cannot be read.
    app->debugSystemLogPath = wxString((dir / "absent.log").string());

    Bus::post(BUS_TOGGLE_DEBUG_MODE);
    settle();
    Bus::post(BUS_TOGGLE_DEBUG_MODE);
    settle();

    // The failure still ends with the finished event, posted once, and leaves no empty extract
    // behind. The error box names the destination, while the reason after the colon comes from the
    // source, which is absent.
    EXPECT_EQ(posted->count(BUS_DEBUG_MODE_FINISHED), 1u);
    EXPECT_FALSE(std::filesystem::exists(extract));
    EXPECT_EQ(messageBoxes(),
        (std::vector<std::pair<std::string, std::int64_t>> {
            { "Debugging information could not be written to " + extract.string() + ": No such file or directory",
                kErrorBox } }));
}

} // namespace
