/*
 * Drives the application's way out, from the exit request to the program started afterwards,
 * through real bus events. Each step of the chain posts the next: the driver is shut down, then
 * the connections, then the application itself, which flushes or deletes its configuration.
 * Recorders bound after the application watch the steps, and by not passing an event on they hold
 * the chain there, so a test can look at one step alone. The fixture supplies the question and the
 * driver factory, which keeps message boxes and real drivers out of the tests.
 */
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/icon.h>
#include <wx/log.h>

#include "AppExitRequestPayload.h"
#include "Bus.h"
#include "BusBindings.h"
#include "ClientDriver.h"
#include "ConfigurationStore.h"
#include "ConnectionManager.h"
#include "ConnectionEvent.h"
#include "ConsoleController.h"
#include "BusThrottle.h"
#include "DeviceEvent.h"
#include "FakeServerProcess.h"
#include "LocalApplication.h"
#include "LogCapture.h"
#include "LookupStateControlEvent.h"
#include "MessageBoxEvent.h"
#include "ManualLookupService.h"
#include "ProtocolHandler.h"
#include "ReadFile.h"
#include "ServerConfigChangedEvent.h"
#include "TempDir.h"
#include "TestClientDriver.h"
#include "WxLoopTest.h"

namespace {

using namespace std::chrono_literals;

// Records bus ids in arrival order. Bound after the application, so it sees
// each event first; it passes it on only when told to.
class BusIdRecorder : public wxEvtHandler {
public:
    // With passOn false the application's own handlers for these ids do not run, because the
    // recorder is called before them and keeps the event.
    BusIdRecorder(std::initializer_list<BusEventId> ids, bool passOn)
        : passOn_(passOn)
    {
        for (BusEventId id : ids)
            bindings_.bind(id, &BusIdRecorder::handle, this);
    }

    // Ids as plain ints, as GetId() gives them, so tests compare against a vector of int.
    std::vector<int> seen;
    std::vector<LookupStateControlEvent> controls;

private:
    void handle(wxThreadEvent& event)
    {
        seen.push_back(event.GetId());
        if (event.GetId() == BUS_LOOKUP_STATE_CONTROL)
            if (const auto control = Bus::payload<LookupStateControlEvent>(event))
                controls.push_back(*control);
        if (passOn_)
            event.Skip();
    }

    bool passOn_;
    // Declared last and so destroyed first, before the lists that handle() writes to.
    BusBindings bindings_;
};

// Holds one application per test, with its handlers not yet bound. Tests call
// bindApplicationHandlers() themselves, before they create a recorder, because the recorder has to
// be the later binding.
class LocalApplicationShutdownTest : public WxLoopTest {
protected:
    void SetUp() override
    {
        WxLoopTest::SetUp();
        app = makeApplication();
    }

    // The application with the fixture's question and driver factory,
    // which a test sets before the shut-down asks or the driver is made.
    std::unique_ptr<LocalApplication> makeApplication()
    {
        LocalApplicationServices services;
        // Looks at the fixture's member when the question is put, not when the application is
        // made, so a test can set ask after SetUp().
        services.ask = [this](bool serviceMode, const wxString& question, long style) {
            return ask ? ask(serviceMode, question, style) : LocalApplication::askQuestion(serviceMode, question, style);
        };
        services.clientDriverFactory = [this]() -> std::unique_ptr<ClientDriver> {
            return driverFactory ? driverFactory() : nullptr;
        };
        return std::make_unique<LocalApplication>(wxTheApp, services);
    }

    void TearDown() override
    {
        app.reset();
        WxLoopTest::TearDown();
    }

    // Starts from a file with just these contents. The temporary stream is closed at the end of
    // its statement, so the text is on disk before the store is made from the path.
    void openConfiguration(const std::string& contents = {})
    {
        std::ofstream(configFile) << contents;
        app->openConfiguration(std::make_unique<ConfigurationStore>(wxString(configFile.string())));
    }

    // Everything queued before this call has been handled when it returns,
    // and whatever those handlers queued in turn.
    void drain()
    {
        // In the first round the marker is queued behind what was already waiting; what those
        // handlers post lands behind it, and the second marker goes behind that. An exit request,
        // for example, is handled in round one and the step it posts in round two. A third
        // generation of events is not waited for.
        for (int round = 0; round < 2; ++round) {
            BusIdRecorder marker({ BUS_APP_NOOP }, true);
            Bus::post(BUS_APP_NOOP);
            ASSERT_TRUE(pumpUntil([&] { return !marker.seen.empty(); }));
        }
    }

    // The harness pumps the loop itself and has no main loop to leave, so
    // the shut-down's request to leave it is the toolkit's one complaint.
    void expectOnlyTheRequestToLeaveTheMainLoop()
    {
        // Taking the assertions also clears the way for the base class. Every one must name
        // ScheduleExit; an empty list passes too.
        for (const std::string& assertion : takeAssertions())
            EXPECT_NE(assertion.find("ScheduleExit"), std::string::npos) << assertion;
    }

    // Gives the application a driver the way the first use does, holding
    // that many devices; its record outlives it.
    std::shared_ptr<TestClientDriver::Calls> makeDriver(std::size_t boundDevices)
    {
        // The counters are shared between the test and the driver, so shutdowns and destroyed can
        // still be read after the application has deleted the driver.
        auto calls = std::make_shared<TestClientDriver::Calls>();
        calls->boundDevices = boundDevices;
        driverFactory = [calls] { return std::make_unique<TestClientDriver>(true, calls); };
        app->createClientDriver();
        return calls;
    }

    // A confirm of 1 lets the application ask first if devices are in use; 0 goes ahead without
    // asking.
    static void postExitRequest(std::uint8_t confirm)
    {
        AppExitRequestPayload request;
        request.confirm = confirm;
        Bus::post(BUS_APP_EXIT_REQUEST, request);
    }

    TempDir dir;
    // Its initializer uses dir, so it has to be declared after it.
    std::filesystem::path configFile = dir / "client.ini";
    // What the application asks with; empty, the program's own question.
    std::function<int(bool serviceMode, const wxString& question, long style)> ask;
    // What the application's driver factory makes; empty, nothing.
    std::function<std::unique_ptr<ClientDriver>()> driverFactory;
    // Declared after the two functions above because the application's services call them through
    // the fixture.
    std::unique_ptr<LocalApplication> app;
};

TEST_F(LocalApplicationShutdownTest, theWholeChainReleasesTheDevicesClosesBothServersAndTakesTheClientDown)
{
    FakeServerProcess first;
    FakeServerProcess second;
    ASSERT_NE(first.port(), 0);
    ASSERT_NE(second.port(), 0);
    openConfiguration("[Settings]\nManualHubs=127.0.0.1:" + std::to_string(first.port()) + ",127.0.0.1:"
        + std::to_string(second.port()) + "\n");

    // The running client as the start-up builds it, without taking over
    // the test's log target.
    app->bindApplicationHandlers();
    // The controller and the connection manager are handed over as raw pointers. The test deletes
    // neither; it expects the shut-down to do away with them and leave both pointers null.
    app->controller = new ConsoleController(wxEmptyString, app.get(), false);
    ConnectionManager::Options options;
    options.connection.createMessageHandler = ProtocolHandler::factory();
    app->connectionManager = new ConnectionManager(app.get(), &app->driverSink, options);
    // The lookup service is in the list before the refresh thread starts, so the list is not
    // changed while that thread may be using it.
    app->connectionManager->lookupServices.push_back(std::make_unique<ManualLookupService>(app.get(), 0ms));
    app->connectionManager->startRefreshThread();
    app->controller->start();
    app->startHidWatcher();

    constexpr int kClientReady = 9;
    // Both servers must have received this frame before the exit begins; otherwise there might be
    // no session yet for the shut-down to close.
    ASSERT_TRUE(pumpUntil([&] { return first.findFrame(kClientReady) && second.findFrame(kClientReady); }));

    // Devices are in use through the driver, which takes its own step.
    const auto driver = makeDriver(2);
    ASSERT_NE(app->clientDriver, nullptr);

    std::vector<std::string> questions;
    std::vector<long> styles;
    // Stands in for the message box, keeps what was asked and how, and answers yes so that the
    // chain goes on.
    ask = [&](bool serviceMode, const wxString& question, long style) {
        questions.push_back(question.utf8_string());
        styles.push_back(style);
        return wxYES;
    };
    // Kept in memory only until the shut-down flushes it.
    app->configWriteInt("/General/MainFrameX", 42, false);

    // Passes every event on, so it records the chain without holding it up.
    BusIdRecorder chain({ BUS_APP_EXIT_REQUEST, BUS_SHUTDOWN_DRIVER, BUS_SHUTDOWN_CONNECTIONS,
                            BUS_CONNECTIONS_SHUT_DOWN, BUS_SHUTDOWN_APPLICATION },
        true);
    postExitRequest(1);
    // The configuration is null only after the last step, which makes it the sign that the chain
    // is through. The longer limit leaves room for both servers to be closed.
    ASSERT_TRUE(pumpUntil([&] { return app->configuration() == nullptr; }, 30s));
    expectOnlyTheRequestToLeaveTheMainLoop();

    EXPECT_EQ(chain.seen,
        (std::vector<int> { BUS_APP_EXIT_REQUEST, BUS_SHUTDOWN_DRIVER, BUS_SHUTDOWN_CONNECTIONS,
            BUS_CONNECTIONS_SHUT_DOWN, BUS_SHUTDOWN_APPLICATION }));
    EXPECT_EQ(questions,
        (std::vector<std::string> { "You are currently using USB devices.\n\nAre you sure you want to quit?" }));
    // Asserted before styles[0] is read, which would be out of bounds if no question had been
    // asked.
    ASSERT_EQ(styles.size(), 1u);
    EXPECT_TRUE(styles[0] & wxICON_WARNING);
    EXPECT_TRUE(styles[0] & wxNO_DEFAULT);
    EXPECT_EQ(driver->shutdowns, 1);
    EXPECT_EQ(driver->destroyed, 1);
    EXPECT_EQ(app->clientDriver, nullptr);
    EXPECT_EQ(app->connectionManager, nullptr);
    EXPECT_EQ(app->controller, nullptr);
    // Checked from the servers' side: each must have seen its session end in an orderly way, not
    // just lost the connection.
    EXPECT_TRUE(first.waitForLine("SESSION 1 CLOSED clean")) << first.output();
    EXPECT_TRUE(second.waitForLine("SESSION 1 CLOSED clean")) << second.output();
    EXPECT_NE(readFile(configFile).find("MainFrameX=42"), std::string::npos) << readFile(configFile);

    // Nothing of the application answers any more: another exit request
    // starts no chain.
    chain.seen.clear();
    // Without confirmation an application still bound would go straight to its next step, and that
    // id would show up in the recorder after the request's own.
    postExitRequest(0);
    drain();
    EXPECT_EQ(chain.seen, (std::vector<int> { BUS_APP_EXIT_REQUEST }));
}

// Dropping goes by what an event is and by the throttle it came through. Device events are dropped
// even when posted without a throttle, while a message box or a configuration change is dropped
// only if its throttle was made with AtExit::Dropped.
TEST_F(LocalApplicationShutdownTest, onceTheExitIsAcceptedServersNewsIsDroppedAndEverythingElseStillArrives)
{
    app->bindApplicationHandlers();
    BusIdRecorder seen({ BUS_DEVICE_EVENT, BUS_DISPLAY_SINGLE_MESSAGE_BOX, BUS_SERVER_CONFIG_CHANGED,
                           BUS_CONNECTION_EVENT },
        true);
    // As a connection posts what its server sends, and as the rest of the
    // process posts through a throttle of its own.
    const auto serverNews = std::make_shared<BusThrottle>(1000, BusThrottle::AtExit::Dropped);
    // Made without an exit rule, so what goes through it still arrives after the exit.
    const auto ownNews = std::make_shared<BusThrottle>(1000);
    Bus::post(BUS_DEVICE_EVENT, DeviceEvent());
    ASSERT_TRUE(Bus::postThrottled(BUS_DISPLAY_SINGLE_MESSAGE_BOX, MessageBoxEvent("notice", 0), serverNews));
    drain();
    ASSERT_EQ(seen.seen, (std::vector<int> { BUS_DEVICE_EVENT, BUS_DISPLAY_SINGLE_MESSAGE_BOX }))
        << "before the exit, a server's news arrives";

    // News queued ahead of the exit request's steps, and more after.
    seen.seen.clear();
    // Queued ahead of the 100 rounds below, so the exit is already accepted when the first of
    // those 300 events is handled. Of everything posted here, just the last three may reach the
    // recorder.
    postExitRequest(0);
    for (int i = 0; i < 100; ++i) {
        Bus::post(BUS_DEVICE_EVENT, DeviceEvent());
        // Posting still succeeds, since dropping happens on delivery: the 200 events waiting in
        // this throttle stay below its limit of 1000.
        ASSERT_TRUE(Bus::postThrottled(BUS_DISPLAY_SINGLE_MESSAGE_BOX, MessageBoxEvent("notice", 0), serverNews));
        ASSERT_TRUE(Bus::postThrottled(BUS_SERVER_CONFIG_CHANGED, ServerConfigChangedEvent(), serverNews));
    }
    Bus::post(BUS_DISPLAY_SINGLE_MESSAGE_BOX, MessageBoxEvent("the client's own", 0));
    ASSERT_TRUE(Bus::postThrottled(BUS_SERVER_CONFIG_CHANGED, ServerConfigChangedEvent(), ownNews));
    Bus::post(BUS_CONNECTION_EVENT, ConnectionEvent());
    drain();
    EXPECT_EQ(seen.seen,
        (std::vector<int> { BUS_DISPLAY_SINGLE_MESSAGE_BOX, BUS_SERVER_CONFIG_CHANGED, BUS_CONNECTION_EVENT }));
    // Dropped events gave their places back.
    EXPECT_EQ(serverNews->waiting(), 0U);
}

// One exit request and what must follow: the driver's state, the answer given if asked, whether a
// question is expected and which step is posted. In boundDevices, 0 means a driver with nothing in
// use, which is not the same as no driver.
struct QuitRow {
    std::string name {};
    std::uint8_t confirm = 0;
    std::optional<std::size_t> boundDevices {}; // no driver when absent
    int answer = wxYES;
    bool asked = false;
    std::vector<int> posted {}; // the next step, or nothing
};

void PrintTo(const QuitRow& row, std::ostream* out)
{
    *out << row.name;
}

class QuitRequestTest : public LocalApplicationShutdownTest, public ::testing::WithParamInterface<QuitRow> { };

TEST_P(QuitRequestTest, asksOnlyWhenDevicesAreInUseAndStartsTheChainAtTheRightStep)
{
    const QuitRow& row = GetParam();
    // Tests whether a number is given, not its value, so a row with 0 devices still gets a driver.
    if (row.boundDevices)
        makeDriver(*row.boundDevices);
    int asked = 0;
    ask = [&](bool, const wxString&, long) {
        ++asked;
        return row.answer;
    };
    app->bindApplicationHandlers();
    // Keeps the first step from the application, so the shut-down itself never runs and next.seen
    // holds only where the chain would have started.
    BusIdRecorder next({ BUS_SHUTDOWN_DRIVER, BUS_SHUTDOWN_CONNECTIONS }, false);

    postExitRequest(row.confirm);
    drain();

    EXPECT_EQ(asked, row.asked ? 1 : 0);
    EXPECT_EQ(next.seen, row.posted);
    // The chain was held before the driver's step, so the driver still exists and is removed by
    // hand. The sink is cleared first and the pointer last, so neither is left naming a deleted
    // driver. In rows without a driver the delete does nothing.
    app->driverSink.set(nullptr);
    delete app->clientDriver;
    app->clientDriver = nullptr;
}

// The first step depends on whether there is a driver, the question on confirm and on devices in
// use. With 3 devices and the answer no, nothing is posted and the client stays; with confirm 0
// and 2 devices, the driver's step follows without a question.
INSTANTIATE_TEST_SUITE_P(Cases, QuitRequestTest,
    ::testing::Values(
        QuitRow { .name = "confirmWithoutDriver", .confirm = 1, .posted = { BUS_SHUTDOWN_CONNECTIONS } },
        QuitRow { .name = "confirmWithIdleDriver",
            .confirm = 1,
            .boundDevices = 0,
            .posted = { BUS_SHUTDOWN_DRIVER } },
        QuitRow { .name = "confirmWithDevicesAnsweredYes",
            .confirm = 1,
            .boundDevices = 1,
            .answer = wxYES,
            .asked = true,
            .posted = { BUS_SHUTDOWN_DRIVER } },
        QuitRow { .name = "confirmWithDevicesAnsweredNo",
            .confirm = 1,
            .boundDevices = 3,
            .answer = wxNO,
            .asked = true,
            .posted = {} },
        QuitRow { .name = "noConfirmWithDevices", .confirm = 0, .boundDevices = 2, .posted = { BUS_SHUTDOWN_DRIVER } }),
    [](const auto& info) { return info.param.name; });

// Leaves ask empty, so the fixture falls back to the program's own askQuestion(), which in service
// mode logs the question with its default answer and returns yes.
TEST_F(LocalApplicationShutdownTest, inServiceModeTheQuestionIsLoggedAndAnsweredYes)
{
    LogCapture log;
    makeDriver(1);
    app->serviceMode = true;
    app->bindApplicationHandlers();
    BusIdRecorder next({ BUS_SHUTDOWN_DRIVER, BUS_SHUTDOWN_CONNECTIONS }, false);

    postExitRequest(1);
    drain();

    EXPECT_EQ(next.seen, (std::vector<int> { BUS_SHUTDOWN_DRIVER }));
    EXPECT_TRUE(log.contains("You are currently using USB devices.\n\nAre you sure you want to quit? -> defaulting "
                             "to YES because client is running as a service"));
    app->driverSink.set(nullptr);
    delete app->clientDriver;
    app->clientDriver = nullptr;
}

// wxWidgets buffers what other threads log until the main thread flushes it. The line therefore
// reaches the target only if handleShutdown() flushes before it returns, as the loop does not run
// again in this test.
TEST_F(LocalApplicationShutdownTest, linesThreadsLoggedOnTheirWayOutAreInTheLogWhenTheLoopIsLeft)
{
    // Takes what the toolkit hands it and nothing more: unlike the
    // harness's capture, reading it flushes no worker thread's records.
    class PlainLog : public wxLog {
    public:
        PlainLog()
            : previous_(wxLog::SetActiveTarget(this))
        {
        }
        // Restores the harness's target; otherwise wxWidgets would go on logging to an object that
        // has left the stack.
        ~PlainLog() override { wxLog::SetActiveTarget(previous_); }
        // A copy would restore the previous target a second time, when it is destroyed itself.
        PlainLog(const PlainLog&) = delete;
        PlainLog& operator=(const PlainLog&) = delete;

        std::vector<std::string> texts;

    protected:
        // Overrides the record level, below which wxWidgets would add a time stamp and level
        // prefix, so texts holds the bare messages.
        void DoLogRecord(wxLogLevel, const wxString& message, const wxLogRecordInfo&) override
        {
            texts.push_back(message.utf8_string());
        }

    private:
        wxLog* previous_;
    } log;
    // A connection's last line, logged by its thread just before the
    // shut-down joined it.
    std::thread connection([] { wxLogInfo("Connection 1 remotely disconnected gracefully (rx)"); });
    // After the join the line is certainly buffered, so the result does not depend on thread
    // timing.
    connection.join();

    wxThreadEvent shutdown;
    // Called directly instead of through the bus, so no turn of the loop can flush the log on the
    // handler's behalf.
    app->handleShutdown(shutdown);
    // Read before the loop runs again, as the program leaves it: the
    // toolkit then deletes its log target.
    EXPECT_EQ(log.texts, (std::vector<std::string> { "Connection 1 remotely disconnected gracefully (rx)" }));
    expectOnlyTheRequestToLeaveTheMainLoop();
}

// Both rounds start at the last step of the chain and write a fresh file, so the file is there
// before the second round expects it to be deleted.
TEST_F(LocalApplicationShutdownTest, deleteConfigurationOnExitRemovesTheFileAndOtherwiseItIsFlushed)
{
    for (const bool deleteOnExit : { false, true }) {
        SCOPED_TRACE(deleteOnExit ? "delete on exit" : "keep");
        // The new application is built before the assignment destroys the old one, and its
        // handlers are bound only further down.
        app = makeApplication();
        openConfiguration("[General]\nLanguage=EN-US\n");
        // Changed in memory only, so finding MainFrameY=7 in the file shows that the shut-down
        // wrote it.
        app->configWriteInt("/General/MainFrameY", 7, false);
        app->deleteConfigurationOnExit = deleteOnExit;
        app->bindApplicationHandlers();

        Bus::post(BUS_SHUTDOWN_APPLICATION);
        ASSERT_TRUE(pumpUntil([&] { return app->configuration() == nullptr; }));
        expectOnlyTheRequestToLeaveTheMainLoop();

        if (deleteOnExit) {
            EXPECT_FALSE(std::filesystem::exists(configFile));
        } else {
            EXPECT_NE(readFile(configFile).find("MainFrameY=7"), std::string::npos);
        }
    }
}

// What is to happen after the exit and the arguments the started program must report. CONFIG in
// that list stands for the configuration path, which is known only once the test has its temporary
// folder.
struct AfterExitRow {
    std::string name {};
    bool install = false;
    bool restart = false;
    std::vector<std::string> arguments {}; // of the program started
};

void PrintTo(const AfterExitRow& row, std::ostream* out)
{
    *out << row.name;
}

class AfterExitTest : public LocalApplicationShutdownTest, public ::testing::WithParamInterface<AfterExitRow> { };

TEST_P(AfterExitTest, startsTheProgramWithItsOwnArgumentVector)
{
    const AfterExitRow& row = GetParam();
    // A configuration path a shell would misread.
    configFile = dir / "it's $(my) config.ini";
    openConfiguration();
    app->configPath = wxString::FromUTF8(configFile.string());

    // The program started writes its arguments, one a line, and moves the
    // file into place once complete.
    const auto output = dir / "arguments";
    const auto program = dir / "program";
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << output.string() << ".part'\nmv '"
                           << output.string() << ".part' '" << output.string() << "'\n";
    // The script needs the execute bit to be started as a program.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    // Makes the application start the script in place of its own executable.
    app->executablePathOverride = wxString::FromUTF8(program.string());
    app->installServiceOnExit = row.install;
    app->restartAfterExit = row.restart;
    app->bindApplicationHandlers();

    Bus::post(BUS_SHUTDOWN_APPLICATION);
    // Waits for the file, not for the configuration to go, because the started program is a
    // process of its own and may finish later than the shut-down.
    ASSERT_TRUE(pumpUntil([&] { return std::filesystem::exists(output); }));
    expectOnlyTheRequestToLeaveTheMainLoop();

    std::vector<std::string> arguments;
    std::ifstream in(output);
    // One line is one argument. A path split at its spaces would come back as several lines and
    // fail the comparison.
    for (std::string line; std::getline(in, line);)
        arguments.push_back(line);
    std::vector<std::string> expected = row.arguments;
    for (auto& argument : expected)
        if (argument == "CONFIG")
            argument = configFile.string();
    EXPECT_EQ(arguments, expected);
}

// If both flags are set, the program must be started with the installation's arguments. A plain
// restart passes none, not even the configuration path.
INSTANTIATE_TEST_SUITE_P(Cases, AfterExitTest,
    ::testing::Values(AfterExitRow { .name = "installService",
                          .install = true,
                          .restart = false,
                          .arguments = { "-i", "-c", "CONFIG" } },
        // The installation restarts nothing itself.
        AfterExitRow {
            .name = "installWinsOverRestart", .install = true, .restart = true, .arguments = { "-i", "-c", "CONFIG" } },
        // printf prints one empty line when it has no arguments.
        AfterExitRow { .name = "restart", .install = false, .restart = true, .arguments = { "" } }),
    [](const auto& info) { return info.param.name; });

// One request to install the service: with no driver, an idle one or one in use, and whether the
// installation goes ahead.
struct InstallRow {
    std::string name {};
    std::optional<std::size_t> boundDevices {}; // no driver when absent
    bool installs = false;
};

void PrintTo(const InstallRow& row, std::ostream* out)
{
    *out << row.name;
}

class InstallServiceTest : public LocalApplicationShutdownTest, public ::testing::WithParamInterface<InstallRow> { };

// Installing happens on the way out, so the request sets installServiceOnExit and posts an exit
// request. With devices in use it does neither and posts a message box event instead.
TEST_P(InstallServiceTest, quitsWithoutAQuestionUnlessDevicesAreInUse)
{
    const InstallRow& row = GetParam();
    if (row.boundDevices)
        makeDriver(*row.boundDevices);
    int asked = 0;
    ask = [&](bool, const wxString&, long) {
        ++asked;
        return wxYES;
    };
    app->bindApplicationHandlers();
    // Holds the exit request back from the application, so asked counts only questions put while
    // the install request itself is handled, and no message box event gets through either.
    BusIdRecorder next({ BUS_APP_EXIT_REQUEST, BUS_DISPLAY_SINGLE_MESSAGE_BOX }, false);

    Bus::post(BUS_INSTALL_SERVICE);
    drain();

    EXPECT_EQ(app->installServiceOnExit, row.installs);
    EXPECT_EQ(next.seen,
        (std::vector<int> { row.installs ? BUS_APP_EXIT_REQUEST : BUS_DISPLAY_SINGLE_MESSAGE_BOX }));
    EXPECT_EQ(asked, 0);
    app->driverSink.set(nullptr);
    delete app->clientDriver;
    app->clientDriver = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Cases, InstallServiceTest,
    ::testing::Values(InstallRow { .name = "withoutDriver", .installs = true },
        InstallRow { .name = "withIdleDriver", .boundDevices = 0, .installs = true },
        InstallRow { .name = "withDevicesInUse", .boundDevices = 1, .installs = false }),
    [](const auto& info) { return info.param.name; });

// The request carries its sender as the event object, and the reply must go to that handler
// directly, with the application as its own event object.
TEST_F(LocalApplicationShutdownTest, anEchoIsAnsweredToItsSenderAlone)
{
    app->bindApplicationHandlers();
    BusIdRecorder onTheApplication({ BUS_ECHO_REPLY }, true);
    struct Sender : wxEvtHandler {
        // Does not skip the reply. wxWidgets offers an event its handler skipped to the
        // application object next, which could make it show up in the recorder.
        void OnEcho(wxThreadEvent& event)
        {
            ++replies;
            from = event.GetEventObject();
        }
        int replies = 0;
        wxObject* from = nullptr;
    } sender;
    sender.Bind(wxEVT_THREAD, &Sender::OnEcho, &sender, BUS_ECHO_REPLY);

    auto* request = new wxThreadEvent(wxEVT_THREAD, BUS_ECHO_REQUEST);
    request->SetEventObject(&sender);
    // QueueEvent() takes ownership of the event, which is why it is made with new and not deleted
    // here.
    wxTheApp->QueueEvent(request);
    ASSERT_TRUE(pumpUntil([&] { return sender.replies == 1; }));
    // Gives a reply wrongly sent to the application as well the time to arrive before the recorder
    // is checked.
    drain();

    EXPECT_EQ(sender.from, wxTheApp);
    EXPECT_TRUE(onTheApplication.seen.empty());
}

} // namespace
