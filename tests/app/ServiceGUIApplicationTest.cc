// The service front end as the toolkit's application object of this test
// process, on a virtual display, against the stand-in running instance:
// what it asks the service, what it shows and how it ends.

#include <unistd.h> // for geteuid

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml2.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include "AddressConnIdStringPayload.h"
#include "AppExitRequestPayload.h"
#include "Bus.h"
#include "BusHandlers.h"
#include "ChildProcess.h"
#include "ClientProgram.h"
#include "ConnectionEvent.h"
#include "Controller.h"
#include "DeviceEvent.h"
#include "FrontEndApplication.h"
#include "HostPortPayload.h"
#include "IgnoreDevicePayload.h"
#include "InstancePeer.h"
#include "Language.h"
#include "ListReverseClientsAckPayload.h"
#include "ModalAnswerer.h"
#include "OsDeviceBoundEventPayload.h"
#include "PrivilegedRunner.h"
#include "QualifiedAddressPayload.h"
#include "ReadFile.h"
#include "RenameServerPayload.h"
#include "ReversePayload.h"
#include "ScopedEnvironmentVariable.h"
#include "ServiceGUIApplication.h"
#include "SetDeviceNicknamePayload.h"
#include "StringPayload.h"
#include "TempDir.h"
#include "TestProgramHarness.h"
#include "ToggleAutoUsePayload.h"
#include "WxLoopTest.h"

namespace fs = std::filesystem;

namespace {

// Read once, while the program's globals are built. The poller test counts on this report holding
// two connections, three devices and one serial port, so a change to the golden file must be
// matched by the counts there.
const std::string kTwoServers = readFile(QV_APP_GOLDEN_DIR "/client-state-two-servers.xml");
// Long enough that the poller stays out of the tests that are not about it.
constexpr auto kNoPolling = std::chrono::hours { 1 };

// Everything queued here is queued from the main thread, so handling what
// is pending until nothing is left settles everything a step caused.
void settle()
{
    // One pass is not enough, because a handler may post further events while it runs, as a
    // forwarder does when it posts an acknowledgement. The loop ends when a pass leaves the queue
    // empty. It does not wait for other threads, so tests that depend on the poller use pumpUntil
    // instead.
    while (frontEnd().HasPendingEvents())
        frontEnd().ProcessPendingEvents();
}

// What became of the controllers the front end made.
struct ControllerRecord {
    wxString logPath;
    bool adminMode = false;
    bool started = false;
    bool stopped = false;
    bool deleted = false;
};

// Takes the place of the main window and only notes what is done to it. It writes through a
// reference, so its record must live until the controller is deleted. Tests that clear the records
// between rows do so after the front end has deleted its controller.
class RecordingController : public Controller {
public:
    RecordingController(const wxString& logPath, Application* application, bool adminMode, ControllerRecord& record)
        : Controller(logPath, application, adminMode)
        , record_(record)
    {
        record_.logPath = logPath;
        record_.adminMode = adminMode;
    }
    // The last write to the record. It is how a test learns that the front end deleted the
    // controller it was given, and not merely stopped it.
    ~RecordingController() override { record_.deleted = true; }
    void start() override { record_.started = true; }
    void stop() override { record_.stopped = true; }

private:
    ControllerRecord& record_;
};

// One message box as the user saw it.
struct Box {
    std::string caption;
    std::string text;
    // Only the icon bits of the dialog's style, so that a row can compare it with wxICON_WARNING
    // or wxICON_ERROR whatever buttons the box has.
    long icon = 0;
    // Taken inside the answering callback, so it tells which thread showed the box, not which
    // thread asked for it.
    bool onMainThread = true;
};

// Answers every message box with OK and keeps what it showed.
class BoxRecorder {
public:
    BoxRecorder()
        : answerer_([this](wxDialog& dialog) {
            // A dialog of another kind still gets recorded, with its title but without text or
            // icon. The test then fails on the comparison and does not hang on an open dialog.
            auto* box = dynamic_cast<wxMessageDialogBase*>(&dialog);
            boxes.push_back(Box { .caption = dialog.GetTitle().utf8_string(),
                .text = box ? box->GetMessage().utf8_string() : std::string(),
                .icon = box ? (box->GetMessageDialogStyle() & wxICON_MASK) : 0,
                .onMainThread = wxIsMainThread() });
            // Ends the modal dialog as if OK had been pressed, so the code that opened it goes on
            // without a user.
            return wxID_OK;
        })
    {
    }
    std::vector<Box> boxes;

private:
    // Declared after the vector, so it is built later and destroyed first. Its callback captures
    // this object and must not run once the vector is gone.
    ModalAnswerer answerer_;
};

// The replies of a service that accepts the front end and has settings of
// its own; a row adds or overrides pairs (an earlier pair of a request is
// answered first).
std::vector<std::string> acceptingService(const std::string& version, std::vector<std::string> more = {})
{
    // The caller's pairs go in front so that they win over the defaults below. With "GET LOG
    // PATH=@@HOLD" passed in, the ordinary log path pair further down is not the one that answers.
    std::vector<std::string> replies = more;
    // The answers differ from the defaults sent in the requests where that matters: the language
    // comes back as DE-DE for a default of EN-US, and two switches come back on for a default of
    // 0. A front end that used its defaults would be noticed. "1" and "TRUE" cover both spellings
    // of a set switch.
    for (std::string pair : { std::string("IS SERVICE=TRUE"), "VERSION=" + version,
             std::string("CONFIG_READ_STRING,/General/Language,EN-US=DE-DE"),
             std::string("CONFIG_READ_BOOL,/General/QualifyByName,0=1"),
             std::string("CONFIG_READ_BOOL,/General/QualifyByInterface,0=0"),
             std::string("CONFIG_READ_BOOL,/General/RDPMode,0=TRUE"), std::string("GET LOG PATH=/var/log/qv.log") })
        replies.push_back(pair);
    return replies;
}

// The complete conversation of an accepted start, in order. Tests compare it for equality after
// quitting too, which shows that the exit sent nothing more. That works only while the poll
// interval is long, since a poll would add its own request.
const std::vector<std::string> kStartRequests { "IS SERVICE", "VERSION",
    "CONFIG_READ_STRING,/General/Language,EN-US", "CONFIG_READ_BOOL,/General/QualifyByName,0",
    "CONFIG_READ_BOOL,/General/QualifyByInterface,0", "CONFIG_READ_BOOL,/General/RDPMode,0", "GET LOG PATH" };

// The ids the front end posts to itself, with their records, as the main
// window would receive them; passed on.
class BusRecorder : public wxEvtHandler {
public:
    // Binding starts with construction, so a recorder must exist before the step whose events it
    // is to count. In the poller test it is made before the front end starts.
    BusRecorder()
    {
        for (BusEventId id : kIds)
            BusHandlers::of(frontEnd()).Bind(wxEVT_THREAD, &BusRecorder::record, this, id);
    }
    ~BusRecorder() override
    {
        // Unbind has to name the same event type, method, object and id as Bind did, which is why
        // both loops run over one list of ids.
        for (BusEventId id : kIds)
            BusHandlers::instance().Unbind(wxEVT_THREAD, &BusRecorder::record, this, id);
    }
    // The bindings refer to this very object. A copy would receive no events, yet its destructor
    // would try to unbind them.
    BusRecorder(const BusRecorder&) = delete;
    BusRecorder& operator=(const BusRecorder&) = delete;

    void record(wxThreadEvent& event)
    {
        // Without this the event would stop here, and handlers bound earlier would not see it.
        // Recording must not change what the front end does.
        event.Skip();
        switch (event.GetId()) {
        case BUS_CONNECTION_EVENT:
            ++connections;
            break;
        case BUS_DEVICE_EVENT:
            ++devices;
            break;
        case BUS_SERIAL_DEVICE_BOUND:
            ++serialPorts;
            break;
        case BUS_LIST_REVERSE_CLIENTS_ACK:
            // The record is read as an optional, so an event that does not carry this type of
            // record adds nothing to the list.
            if (const auto ack = Bus::payload<ListReverseClientsAckPayload>(event))
                acks.push_back(ack->serverSerial.utf8_string() + "=" + ack->list.utf8_string());
            break;
        default:
            break;
        }
    }

    // The counters rise with each event, not with each distinct server or device. Posting an
    // unchanged device again would therefore show up as a fourth device event.
    int connections = 0;
    int devices = 0;
    int serialPorts = 0;
    std::vector<std::string> acks;

private:
    static constexpr BusEventId kIds[]
        = { BUS_CONNECTION_EVENT, BUS_DEVICE_EVENT, BUS_SERIAL_DEVICE_BOUND, BUS_LIST_REVERSE_CLIENTS_ACK };
};

// The front end is one object for the whole process, so what a test sets on it stays set. SetUp
// puts back the paths, limits and replaceable functions before each test, and the fixture collects
// what those functions are called with.
class ServiceGUIApplicationTest : public WxLoopTest {
protected:
    // The front end is the application object, with its own main loop.
    void setMainLoop(wxEventLoopBase*) override { }

    void SetUp() override
    {
        WxLoopTest::SetUp();
        // Only the parent of the socket directory is made here. The directory that holds the
        // socket is left to whoever listens in it.
        fs::create_directories(dir / "tmp");
        ServiceGUIApplication& app = frontEnd();
        app.ipcPaths.socketDirectory = (dir / "tmp" / "qvclient_ipc").string();
        app.ipcPaths.serviceDirectory = (dir / "run" / "qvclient").string();
        app.replyLimit = ServiceGUIApplication::kReplyLimit;
        app.pollInterval = kNoPolling;
        app.restartAfterExit = false;
        // The record is added first and the controller then gets a reference to it. The controller
        // itself is handed over as a bare pointer, and the front end is expected to delete it,
        // which the record's deleted flag shows.
        app.makeController = [this](const wxString& logPath, Application* application, bool adminMode) {
            controllers.emplace_back();
            return new RecordingController(logPath, application, adminMode, controllers.back());
        };
        // Ending the process for real would end the test program with it. The status is kept
        // instead, and control returns to the front end's caller.
        app.endProcess = [this](int status) { endedWith = status; };
        // Nothing is run with raised rights. The arguments are kept for comparison and the start
        // is reported as successful, so the front end takes the same road as after a real start.
        app.startPrivileged = [this](const std::vector<std::string>& arguments) {
            privileged.push_back(arguments);
            CommandResult started;
            started.started = true;
            return started;
        };
    }

    // Matches the socket directory that SetUp gives the front end. Tests that use a directory for
    // each row build the path themselves and must change both sides together.
    [[nodiscard]] std::string socketPath() const { return (dir / "tmp" / "qvclient_ipc" / "socket").string(); }

    // Starts the front end against a stand-in that accepts it.
    void startAccepted(InstancePeer& peer)
    {
        ASSERT_TRUE(peer.listening());
        ASSERT_TRUE(frontEnd().OnInit());
        ASSERT_EQ(controllers.size(), 1U);
    }

    void quit()
    {
        // The post only queues the request. The exit happens inside settle, so the caller can
        // check its results as soon as this returns.
        Bus::post(BUS_APP_EXIT_REQUEST, AppExitRequestPayload {});
        settle();
    }

    TempDir dir;
    // A list and not a vector: each controller holds a reference to its record, and adding another
    // record must not move the earlier ones.
    std::list<ControllerRecord> controllers;
    // Empty means that the front end has not ended, which an exit status of 0 could not express.
    std::optional<int> endedWith;
    std::vector<std::vector<std::string>> privileged;
};

// One instance to meet at the start and what must come of it. The requests are compared as a whole
// and in order, so a row also proves that the front end stopped asking at the gate that refused
// it.
struct GateRow {
    std::string name;
    bool instance = true;
    std::vector<std::string> replies {};
    std::vector<std::string> requests {};
    // An empty value asks for no box at all, and the test then checks that none was shown.
    std::optional<Box> box {};
    bool accepted = false;
    // Looked at only for accepted rows. The default is the path that acceptingService replies
    // with.
    wxString logPath = "/var/log/qv.log";
    // Ends the exchanges early: for the rows whose instance hangs.
    std::chrono::milliseconds replyLimit = ServiceGUIApplication::kReplyLimit;
};

// The text goes on with the version as the front end understood it, not as the service sent it, so
// the refused rows also check the parsing.
const char* const kUpgrade
    = "You need to upgrade your client/service to at least version 3.9.7 to use the service GUI. The service is "
      "running ";

// Versions are compared piece by piece as numbers: 3.10.0 passes because 10 is greater than 9,
// although it would sort before 3.9.7 as text. Text without digits reads as 0.0.0. An empty piece
// counts as zero and a fourth piece is dropped, so "3..9.7" becomes 3.0.9 and is refused. A lone
// "4" is enough.
std::vector<GateRow> gateRows()
{
    return {
        GateRow { .name = "noInstance",
            .instance = false,
            .box = Box { "Quorvane Client",
                "The Quorvane Client service is not currently running.\n\nPlease install/start the service first",
                wxICON_WARNING } },
        GateRow { .name = "aWindowedClientIsShown",
            .replies = { "IS SERVICE=FALSE", "SHOW=OK" },
            .requests = { "IS SERVICE", "SHOW" } },
        GateRow { .name = "aServiceWithoutTheVersionCommand",
            .replies = { "IS SERVICE=TRUE" },
            .requests = { "IS SERVICE", "VERSION" },
            .box = Box { "Quorvane Client",
                "You need to upgrade your client/service to at least version 3.9.7 to use the service GUI "
                "(ERROR: Unknown IPC request \"VERSION\")",
                wxICON_ERROR } },
        GateRow { .name = "version396",
            .replies = { "IS SERVICE=TRUE", "VERSION=3.9.6" },
            .requests = { "IS SERVICE", "VERSION" },
            .box = Box { "Quorvane Client", std::string(kUpgrade) + "3.9.6", wxICON_ERROR } },
        GateRow { .name = "versionWithoutDigits",
            .replies = { "IS SERVICE=TRUE", "VERSION=unknown" },
            .requests = { "IS SERVICE", "VERSION" },
            .box = Box { "Quorvane Client", std::string(kUpgrade) + "0.0.0", wxICON_ERROR } },
        GateRow { .name = "emptyPiecesCount",
            .replies = { "IS SERVICE=TRUE", "VERSION=3..9.7" },
            .requests = { "IS SERVICE", "VERSION" },
            .box = Box { "Quorvane Client", std::string(kUpgrade) + "3.0.9", wxICON_ERROR } },
        GateRow { .name = "version397", .replies = acceptingService("3.9.7"), .requests = kStartRequests, .accepted = true },
        GateRow { .name = "version4", .replies = acceptingService("4"), .requests = kStartRequests, .accepted = true },
        GateRow {
            .name = "version3100", .replies = acceptingService("3.10.0"), .requests = kStartRequests, .accepted = true },
        GateRow {
            .name = "version598", .replies = acceptingService("5.9.8"), .requests = kStartRequests, .accepted = true },
        GateRow { .name = "aHungServiceIsGivenUp",
            .replies = { "IS SERVICE=TRUE", "VERSION=@@HOLD" },
            .requests = { "IS SERVICE", "VERSION" },
            .box = Box { "Quorvane Client",
                "There was an error communicating with the service, please restart the service (IPC AF_UNIX "
                "client got no complete reply within 300 ms)",
                wxICON_WARNING },
            .replyLimit = std::chrono::milliseconds { 300 } },
        GateRow { .name = "aLogPathThatDoesNotComeIsService",
            .replies = acceptingService("3.9.7", { "GET LOG PATH=@@HOLD" }),
            .requests = kStartRequests,
            .accepted = true,
            .logPath = "service",
            .replyLimit = std::chrono::milliseconds { 300 } },
    };
}

// Each gate of the start as the Part of the user sees it: the box, or the
// main window, and what the service was asked.
TEST_F(ServiceGUIApplicationTest, startGatesShowTheirBoxOrTheWindow)
{
    for (const GateRow& row : gateRows()) {
        SCOPED_TRACE(row.name);
        // A new directory for each row, so that no socket from an earlier row can be found. The
        // row without an instance depends on this.
        TempDir rowDir;
        frontEnd().ipcPaths.socketDirectory = (rowDir / "qvclient_ipc").string();
        frontEnd().replyLimit = row.replyLimit;
        // Safe to drop here because an accepted row has quit by its end, which deletes the
        // controller that refers to its record.
        controllers.clear();
        endedWith.reset();
        std::optional<InstancePeer> peer;
        if (row.instance) {
            peer.emplace((rowDir / "qvclient_ipc" / "socket").string(), row.replies);
            ASSERT_TRUE(peer->listening());
        }
        BoxRecorder boxes;
        EXPECT_EQ(frontEnd().OnInit(), row.accepted);
        settle();
        if (row.box) {
            // This must stop the test on failure, since the next lines read the first element.
            ASSERT_EQ(boxes.boxes.size(), 1U);
            EXPECT_EQ(boxes.boxes[0].caption, row.box->caption);
            EXPECT_EQ(boxes.boxes[0].text, row.box->text);
            EXPECT_EQ(boxes.boxes[0].icon, row.box->icon);
        } else {
            EXPECT_TRUE(boxes.boxes.empty());
        }
        if (peer) {
            EXPECT_EQ(peer->requests(), row.requests);
        }
        // A refused start must not have made a window, and there is nothing to quit, so the row is
        // done.
        if (!row.accepted) {
            EXPECT_TRUE(controllers.empty());
            continue;
        }
        ASSERT_EQ(controllers.size(), 1U);
        const ControllerRecord& made = controllers.front();
        EXPECT_EQ(made.logPath, row.logPath);
        // The front end asks for administrator mode on its window without having asked the service
        // about it.
        EXPECT_TRUE(made.adminMode);
        EXPECT_TRUE(made.started);
        EXPECT_EQ(currentLanguage(), "DE-DE");
        EXPECT_TRUE(frontEnd().qualifyByName);
        EXPECT_FALSE(frontEnd().qualifyByInterface);
        EXPECT_TRUE(frontEnd().rdpMode);
        EXPECT_TRUE(frontEnd().serviceFrontEnd);

        // Quitting stops the window and ends the process, and tells the
        // service nothing: its devices stay in use.
        quit();
        EXPECT_TRUE(made.stopped);
        EXPECT_TRUE(made.deleted);
        EXPECT_EQ(frontEnd().controller, nullptr);
        EXPECT_EQ(endedWith, 0);
        EXPECT_TRUE(privileged.empty());
        // The same list as before the exit: neither an "EXIT" nor a request to stop using a device
        // was sent.
        EXPECT_EQ(peer->requests(), row.requests);
    }
}

struct OperationRow {
    std::string name;
    std::function<std::string()> run;
    std::string answered; // the result against the stand-in's replies below
    std::string failed; // the result when the exchange fails
};

std::string yesNo(bool value)
{
    return value ? "true" : "false";
}

std::vector<OperationRow> operationRows()
{
    // This names the front end of the whole process, not a local object, so the closures can still
    // use it after the function has returned.
    auto& app = frontEnd();
    // The order has to follow the reply list, because the requests are compared in sequence. The
    // rows also fix the reading rules: configReadBool takes "1" or "true" in any case, while
    // hasCmdLineArg takes only "TRUE". After a failed exchange the caller's default is not used:
    // "/a" has the default true and still gives false.
    return {
        { "readBoolTrueLowerCase", [&] { return yesNo(app.configReadBool("/a", true)); }, "true", "false" },
        { "readBoolTrueMixedCase", [&] { return yesNo(app.configReadBool("/b", false)); }, "true", "false" },
        { "readBoolOne", [&] { return yesNo(app.configReadBool("/c", false)); }, "true", "false" },
        { "readBoolZero", [&] { return yesNo(app.configReadBool("/d", true)); }, "false", "false" },
        { "readBoolOtherWord", [&] { return yesNo(app.configReadBool("/e", true)); }, "false", "false" },
        { "hasArgumentOnlyForTrueInCapitals", [&] { return yesNo(app.hasCmdLineArg("x")); }, "false", "false" },
        { "hasArgument", [&] { return yesNo(app.hasCmdLineArg("y")); }, "true", "false" },
        { "readLongWithTrailingText",
            [&] {
                // 99 is neither the reply nor the default of 5, so the result shows who wrote the
                // variable. The reply "12abc" stores 12 but returns false for the text left over.
                // A failed exchange leaves 99 in place.
                std::int64_t value = 99;
                const bool whole = app.configReadLong("/n", &value, 5);
                return yesNo(whole) + " " + std::to_string(value);
            },
            "false 12", "false 99" },
        { "readLongWhole",
            [&] {
                // The counterpart to the row above: "-42" is consumed to its end, so the call
                // returns true, and the sign is kept.
                std::int64_t value = 99;
                const bool whole = app.configReadLong("/m", &value, 5);
                return yesNo(whole) + " " + std::to_string(value);
            },
            "true -42", "false 99" },
        { "readLongLeadingNumber", [&] { return std::to_string(app.configReadLong("/n", 5)); }, "12", "0" },
        { "readIntLeadingNumber", [&] { return std::to_string(app.configReadInt("/i", 7)); }, "33", "0" },
        { "readStringWithDefault",
            [&] { return app.configReadString("/s", wxString("d,e")).utf8_string(); }, "a,b", "" },
        { "readStringIntoPlace",
            [&] {
                // The reply replaces this word, and a failed exchange must leave it as it is.
                wxString value = "kept";
                const bool read = app.configReadString("/t", &value);
                return yesNo(read) + " " + value.utf8_string();
            },
            "true value", "false kept" },
        { "readStringIntoPlaceWithDefault",
            [&] {
                // The default travels in the command and comes back as the service's reply. When
                // the exchange fails it is not filled in locally, so the variable keeps its old
                // value.
                wxString value = "kept";
                const bool read = app.configReadString("/t", &value, "dflt");
                return yesNo(read) + " " + value.utf8_string();
            },
            "true dflt", "false kept" },
        { "writeString", [&] { return yesNo(app.configWriteString("/w", "x,y")); }, "true", "false" },
        { "writeBool", [&] { return yesNo(app.configWriteBool("/v", true)); }, "true", "false" },
        { "writeInt", [&] { return yesNo(app.configWriteInt("/z", -3, false)); }, "true", "false" },
        { "connectionAddress", [&] { return app.getConnectionIpAsString(3).utf8_string(); }, "10.0.0.1", "" },
        { "peerCertificate", [&] { return app.getSSLPeerInfoString(3).utf8_string(); }, "CN=server", "" },
        { "logPath", [&] { return app.getLogPath().utf8_string(); }, "/var/log/qv.log", "" },
    };
}

// Each pair is split at its first equals sign, so a reply may hold more of them:
// "GET_SSL_PEER_INFO_STRING,3" is answered with "CN=server". Commas inside a value or default are
// sent as they are, as in "/s,d,e". Switches are sent as 1 or 0, which also goes for the last
// argument of the integer write.
const std::vector<std::string> kOperationReplies { "CONFIG_READ_BOOL,/a,1=true", "CONFIG_READ_BOOL,/b,0=True",
    "CONFIG_READ_BOOL,/c,0=1", "CONFIG_READ_BOOL,/d,1=0", "CONFIG_READ_BOOL,/e,1=yes", "HAS CMDLINE ARG,x=true",
    "HAS CMDLINE ARG,y=TRUE", "CONFIG_READ_LONG,/n,5=12abc", "CONFIG_READ_LONG,/m,5=-42",
    "CONFIG_READ_INT,/i,7=33 seconds", "CONFIG_READ_STRING,/s,d,e=a,b", "CONFIG_READ_STRING,/t=value",
    "CONFIG_READ_STRING,/t,dflt=dflt", "CONFIG_WRITE_STRING,/w,x,y=", "CONFIG_WRITE_BOOL,/v,1=OK",
    "CONFIG_WRITE_INT,/z,-3,0=OK", "GET_CONNECTION_IP_AS_STRING,3=10.0.0.1", "GET_SSL_PEER_INFO_STRING,3=CN=server",
    "GET LOG PATH=/var/log/qv.log" };

// Each operation is one command with its formats; its result is read from
// the reply as its row says, and a failed exchange gives the failure value.
TEST_F(ServiceGUIApplicationTest, operationsSendOneCommandAndReadTheReplyOrGiveTheFailureValue)
{
    {
        InstancePeer peer(socketPath(), kOperationReplies);
        ASSERT_TRUE(peer.listening());
        for (const OperationRow& row : operationRows()) {
            SCOPED_TRACE(row.name);
            EXPECT_EQ(row.run(), row.answered);
        }
        // The expected requests are derived from the reply pairs. There are nineteen pairs for
        // twenty rows, as "/n" is read by two rows but answered by one pair. Its second request
        // belongs after "/m", at index 9. A pair added before that point moves the index.
        std::vector<std::string> sent;
        for (const std::string& pair : kOperationReplies)
            sent.push_back(pair.substr(0, pair.find('=')));
        // Two rows read the same key.
        sent.insert(sent.begin() + 9, "CONFIG_READ_LONG,/n,5");
        EXPECT_EQ(peer.requests(), sent);
    }
    // Nothing listens any more.
    for (const OperationRow& row : operationRows()) {
        SCOPED_TRACE(row.name);
        // Each call must return its failure value by itself, since no reply comes that could be
        // read.
        EXPECT_EQ(row.run(), row.failed);
    }
}

// A user outside the service's administrators is told once, on the main
// thread, why the change was not made.
TEST_F(ServiceGUIApplicationTest, aRefusedCommandIsShownOnceNamingTheAdministratorSetting)
{
    // The reply is a refusal in words, delivered by an exchange that worked. It does not name the
    // setting that the box is expected to mention.
    InstancePeer peer(socketPath(),
        { "CONFIG_WRITE_BOOL,/General/AutoFind,1=ERROR: \"CONFIG_WRITE_BOOL\" is not permitted for this user; it "
          "needs root, the user running the client or a member of group \"admin\"" });
    ASSERT_TRUE(peer.listening());
    BoxRecorder boxes;
    // Both writes return true, because the result tells that the service replied and not that it
    // made the change. The refusal reaches the user through the box alone.
    EXPECT_TRUE(frontEnd().configWriteBool("/General/AutoFind", true));
    EXPECT_TRUE(frontEnd().configWriteBool("/General/AutoFind", true));
    // The boxes are counted only after the queue is empty, so a second box queued by the second
    // write would be counted as well.
    settle();
    ASSERT_EQ(boxes.boxes.size(), 1U);
    EXPECT_NE(boxes.boxes[0].text.find("/General/IPCAdminGroup"), std::string::npos) << boxes.boxes[0].text;
    EXPECT_EQ(boxes.boxes[0].caption, "Quorvane Client");
}

struct ExitRow {
    std::string name;
    bool uninstall = false;
    bool restart = false;
    // The full command lines expected, program first. An empty list asks that nothing was started.
    std::vector<std::vector<std::string>> started {};
};

// The service entry removes the service once the front end has gone; a
// restart the settings asked for restarts it; a plain quit starts nothing.
TEST_F(ServiceGUIApplicationTest, quittingStartsTheAdministratorCommandTheUserAskedFor)
{
    const std::vector<ExitRow> rows {
        { .name = "plainQuit" },
        { .name = "restart", .restart = true, .started = { { "/opt/qv/program", "-w" } } },
        // Last: in the program the process ends here, so nothing clears it.
        { .name = "uninstall", .uninstall = true, .started = { { "/opt/qv/program", "-u" } } },
    };
    // Gives the command a fixed first argument to compare with, in place of the path of this test
    // program.
    frontEnd().executablePathOverride = "/opt/qv/program";
    for (const ExitRow& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir rowDir;
        frontEnd().ipcPaths.socketDirectory = (rowDir / "qvclient_ipc").string();
        InstancePeer peer((rowDir / "qvclient_ipc" / "socket").string(), acceptingService("3.9.7"));
        controllers.clear();
        privileged.clear();
        endedWith.reset();
        startAccepted(peer);
        // Set for each row, also to false, so that the restart of one row does not carry over into
        // the next. It is set after the start, as the settings would do in a running front end.
        frontEnd().restartAfterExit = row.restart;
        // Here the service entry leads to removal: the front end reacts to this id by starting the
        // program with "-u" and then ends without a separate exit request.
        if (row.uninstall)
            Bus::post(BUS_INSTALL_SERVICE);
        else
            Bus::post(BUS_APP_EXIT_REQUEST, AppExitRequestPayload {});
        settle();
        EXPECT_EQ(privileged, row.started);
        EXPECT_EQ(endedWith, 0);
        EXPECT_TRUE(controllers.front().deleted);
        EXPECT_EQ(peer.requests(), kStartRequests);
    }
    // SetUp does not reset the override, so it is cleared here for the tests that follow.
    frontEnd().executablePathOverride.clear();
}

TEST_F(ServiceGUIApplicationTest, anAdministratorCommandThatCannotStartIsReportedAndTheFrontEndEndsAnyway)
{
    InstancePeer peer(socketPath(), acceptingService("3.9.7"));
    startAccepted(peer);
    // Replaces the fixture's recorder with a start that fails. The started flag stays at its
    // default and only the error number is filled in, which the message below shows as 2 with its
    // system text.
    frontEnd().startPrivileged = [](const std::vector<std::string>&) {
        CommandResult failed;
        failed.error = ENOENT;
        return failed;
    };
    Bus::post(BUS_INSTALL_SERVICE);
    ::testing::internal::CaptureStderr();
    // The request was only queued before, so the handler runs here and its message falls between
    // the start and the end of the capture.
    settle();
    const std::string said = ::testing::internal::GetCapturedStderr();
    // Searched for and not compared as a whole, since other output may surround it on the error
    // stream.
    EXPECT_NE(said.find("Error 2 restarting service, then restarting client, No such file or directory\n"),
        std::string::npos)
        << said;
    EXPECT_EQ(endedWith, 0);
}

TEST_F(ServiceGUIApplicationTest, theTerminationQueryEndsAtOnceTellingNobody)
{
    InstancePeer peer(socketPath(), acceptingService("3.9.7"));
    startAccepted(peer);
    wxCloseEvent query(wxEVT_QUERY_END_SESSION);
    // Handled directly and not through the queue, so the result can be checked on the next line
    // without settling.
    frontEnd().ProcessEvent(query);
    EXPECT_EQ(endedWith, 0);
    // Nothing stopped, nothing told.
    EXPECT_FALSE(controllers.front().stopped);
    EXPECT_EQ(peer.requests(), kStartRequests);
    // The query left the window alive. It is taken down here, while the record that the window
    // refers to still exists.
    quit();
}

// The uninstall entry for real: the program runs with "-u" through the
// administrator runner and the service manager's stand-in forgets the
// service.
TEST_F(ServiceGUIApplicationTest, theUninstallEntryRemovesTheInstalledService)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "installing the daemon hands its list to root, which needs the superuser";
    const fs::path& root = dir.path();
    // Child processes inherit this variable, so both the install and the later uninstall work
    // below the temporary directory. The scoped object takes the setting back when the test ends.
    ScopedEnvironmentVariable platformRoot("QV_PLATFORM_ROOT", root.string());
    fs::create_directories(root / "Applications");
    fs::create_directories(root / "Library" / "LaunchDaemons");
    fs::create_directories(root / "etc");
    // The smallest user and group files with a root user and group 0, for the program to look up
    // names below the temporary root.
    std::ofstream(root / "etc" / "passwd") << "root:*:0:0:System Administrator:/var/root:/bin/sh\n";
    std::ofstream(root / "etc" / "group") << "wheel:*:0:root\n";
    // The program is copied into a bundle layout below the root, so that what gets installed is a
    // file of this test and not the build's own program.
    const fs::path program = root / "build" / "QuorvaneUniversal.app" / "Contents" / "MacOS" / "QuorvaneUniversal";
    fs::create_directories(program.parent_path());
    fs::copy_file(kClient, program);
    const fs::path config = root / "qvui.ini";
    std::ofstream(config) << "[General]\n";
    const fs::path plist = root / "Library" / "LaunchDaemons" / "com.quorvane.client.plist";
    {
        ChildProcess install({ program.string(), "-i", "-c", config.string() });
        ASSERT_EQ(install.wait(), 0) << install.output();
        // Without this check, a missing list at the end would prove nothing about the uninstall.
        ASSERT_TRUE(fs::exists(plist));
    }

    // Listens at the socket below the same root that the child processes use, so the uninstalling
    // program finds it as the running instance. The extra pair lets its "EXIT" be accepted.
    InstancePeer peer(socketPath(), acceptingService("3.9.7", { "EXIT=OK" }));
    startAccepted(peer);
    // Undoes the fixture's replacement, so this test really starts a process.
    frontEnd().startPrivileged = &PrivilegedRunner::start;
    frontEnd().executablePathOverride = program.string();
    Bus::post(BUS_INSTALL_SERVICE);
    settle();
    EXPECT_EQ(endedWith, 0);
    // The uninstall runs in the background, after the front end is gone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds { 30 };
    // Both traces have to go, the service's list and the mark that it is loaded. The deadline ends
    // the wait if one of them stays, and the checks below then report which.
    while ((fs::exists(plist) || fs::exists(root / "var" / "db" / "qv-service-control" / "loaded" / "com.quorvane.client"))
        && std::chrono::steady_clock::now() < deadline)
        peer.requests(); // a round trip to the stand-in: waits without sleeping
    EXPECT_FALSE(fs::exists(plist));
    EXPECT_FALSE(fs::exists(root / "var" / "db" / "qv-service-control" / "loaded" / "com.quorvane.client"));
    // It asked whatever runs to let go first.
    EXPECT_EQ(peer.requests().back(), "EXIT");
    frontEnd().executablePathOverride.clear();
}

struct PollerRow {
    std::string name;
    // The replies to "GET CLIENT STATE", in turn.
    std::vector<std::string> reports;
    // The box the front end ends with; none when it runs on.
    std::string box {};
    // For a message whose end depends on timing, so that only its beginning can be fixed.
    bool boxIsPrefix = false;
    // Ends the stand-in once the report came in.
    bool stopService = false;
};

// Gets the error number from the XML library at run time, so the expected box does not depend on
// how the library numbers its errors.
std::string xmlError(const std::string& text)
{
    tinyxml2::XMLDocument document;
    return std::to_string(static_cast<int>(document.Parse(text.c_str())));
}

// The poller's roads to its end, each box shown on the main thread and
// followed by the front end's exit.
TEST_F(ServiceGUIApplicationTest, thePollerToleratesThreeEmptyRepliesAndEndsTheFrontEndOnItsFailures)
{
    // Repeated pairs for one request are used up in order, and the last one goes on answering. The
    // first row relies on that when it keeps polling. The good report behind a failure must not be
    // reached: its events would mean that the front end had carried on.
    const std::vector<PollerRow> rows {
        { .name = "threeEmptyRepliesThenAGoodOne", .reports = { "", "", "", kTwoServers } },
        { .name = "fourEmptyReplies",
            .reports = { "", "", "", "", kTwoServers },
            .box = "Lost contact with service, shutting down the GUI now" },
        { .name = "aReplyThatIsNotXml",
            .reports = { "no report", kTwoServers },
            .box = "Error " + xmlError("no report") + " parsing polling xml failed (no report)" },
        { .name = "aStoppedService",
            .reports = { kTwoServers },
            // Refused at the connect, or, when the poll had connected just
            // before the service went, at the write: the same end.
            .box = "Polling service failed (IPC ",
            .boxIsPrefix = true,
            .stopService = true },
    };
    for (const PollerRow& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir rowDir;
        frontEnd().ipcPaths.socketDirectory = (rowDir / "qvclient_ipc").string();
        std::vector<std::string> more;
        for (const std::string& report : row.reports)
            more.push_back("GET CLIENT STATE=" + report);
        // Optional, so that one row can take the service away while the front end is still
        // running.
        std::optional<InstancePeer> peer;
        peer.emplace((rowDir / "qvclient_ipc" / "socket").string(), acceptingService("3.9.7", more));
        controllers.clear();
        endedWith.reset();
        BoxRecorder boxes;
        BusRecorder posted;
        // Set before the start, in place of the fixture's hour, so that the reports of a row are
        // fetched quickly.
        frontEnd().pollInterval = std::chrono::milliseconds { 20 };
        startAccepted(*peer);
        if (row.stopService) {
            ASSERT_TRUE(pumpUntil([&] { return posted.devices == 3; }));
            peer.reset();
        }
        if (row.box.empty()) {
            ASSERT_TRUE(pumpUntil([&] { return posted.devices == 3; }));
            EXPECT_EQ(posted.connections, 2);
            EXPECT_EQ(posted.serialPorts, 1);
            // Polls go on, and post nothing while nothing changes.
            const std::size_t asked = peer->requests().size();
            // Three further requests mean that the unchanged report was fetched again, so the
            // counts below say something about repeated polls and not merely about a pause.
            ASSERT_TRUE(pumpUntil([&] { return peer->requests().size() >= asked + 3; }));
            EXPECT_EQ(posted.devices, 3);
            EXPECT_TRUE(boxes.boxes.empty());
            EXPECT_FALSE(endedWith.has_value());
            quit();
            continue;
        }
        // The poller works on its own thread, so the loop has to be pumped until its failure has
        // gone through the box to the exit.
        ASSERT_TRUE(pumpUntil([&] { return endedWith.has_value(); }));
        // Even after a failure the front end ends with status 0.
        EXPECT_EQ(endedWith, 0);
        EXPECT_TRUE(controllers.front().deleted);
        // One box only: a poller that went on after its failure would add more.
        ASSERT_EQ(boxes.boxes.size(), 1U);
        const Box& box = boxes.boxes.front();
        if (row.boxIsPrefix) {
            EXPECT_TRUE(box.text.starts_with(row.box)) << box.text;
        } else {
            EXPECT_EQ(box.text, row.box);
        }
        EXPECT_EQ(box.caption, "Quorvane Client");
        EXPECT_EQ(box.icon, wxICON_ERROR);
        EXPECT_TRUE(box.onMainThread);
    }
}

struct ForwardRow {
    std::string name;
    BusEventId id;
    std::function<void(BusEventId)> post;
    // The command the service receives; for "EVT" the record's element and
    // its "eventId" are checked.
    std::string command;
};

// The closure keeps its own copy of the record, so a row can be posted after the function that
// built it has returned. The id is passed in later, which lets one record serve several ids.
template <class Payload> std::function<void(BusEventId)> withRecord(Payload payload)
{
    return [payload](BusEventId id) { Bus::post(id, payload); };
}

std::function<void(BusEventId)> bare()
{
    return [](BusEventId id) { Bus::post(id); };
}

// Builds just the beginning of the command, up to the closing quote of the id. With the quote
// included, an id cannot match a longer one that starts with the same digits. The other attributes
// are not checked.
std::string evt(const std::string& element, BusEventId id)
{
    return "EVT,<" + element + " eventId=\"" + std::to_string(static_cast<int>(id)) + "\"";
}

std::vector<ForwardRow> forwardRows()
{
    const QualifiedAddressPayload device(5, 1);
    AddressConnIdStringPayload password;
    password.address = 5;
    password.connectionId = 1;
    password.string = "secret";
    const StringPayload text("alpha");
    std::vector<ForwardRow> rows;
    // These ids share one record type, so the id inside the command is all that tells the service
    // which action is meant.
    for (BusEventId id : { BUS_USE_DEVICE, BUS_STOP_USING_DEVICE, BUS_PERFORM_STOP_USING_DEVICE })
        rows.push_back({ "qualifiedAddress", id, withRecord(device), evt("QualifiedAddressPayload", id) });
    for (BusEventId id : { BUS_USE_DEVICE_WITH_PASSWORD, BUS_UPDATE_PRESAVED_PASSWORD, BUS_CUSTOM_EVENT })
        rows.push_back({ "addressAndText", id, withRecord(password), evt("AddressConnIdStringPayload", id) });
    for (BusEventId id : { BUS_CUSTOM_COMMAND, BUS_ADD_SKYLANE_HUB, BUS_REMOVE_SKYLANE_HUB })
        rows.push_back({ "text", id, withRecord(text), evt("StringPayload", id) });
    rows.push_back({ "ignore", BUS_IGNORE_DEVICE, withRecord(IgnoreDevicePayload {}),
        evt("IgnoreDevicePayload", BUS_IGNORE_DEVICE) });
    rows.push_back({ "nickname", BUS_SET_DEVICE_NICKNAME, withRecord(SetDeviceNicknamePayload {}),
        evt("SetDeviceNicknamePayload", BUS_SET_DEVICE_NICKNAME) });
    for (BusEventId id : { BUS_TOGGLE_AUTO_USE_HUB, BUS_TOGGLE_AUTO_USE_PORT, BUS_TOGGLE_AUTO_USE_DEVICE,
             BUS_TOGGLE_AUTO_USE_DEVICE_PORT })
        rows.push_back({ "autoUse", id, withRecord(ToggleAutoUsePayload {}), evt("ToggleAutoUsePayload", id) });
    rows.push_back({ "renameServer", BUS_RENAME_SERVER, withRecord(RenameServerPayload {}),
        evt("RenameServerPayload", BUS_RENAME_SERVER) });
    for (BusEventId id : { BUS_ADD_MANUAL_HUB, BUS_REMOVE_MANUAL_HUB })
        rows.push_back({ "manualServer", id, withRecord(HostPortPayload {}), evt("HostPortPayload", id) });
    for (BusEventId id : { BUS_ADD_REVERSE_CLIENT, BUS_REMOVE_REVERSE_CLIENT })
        rows.push_back({ "reverseClient", id, withRecord(ReversePayload {}), evt("ReversePayload", id) });
    // These switches carry no record, and the service gets a plain command instead of an "EVT"
    // one. As the test compares beginnings, "REVERSE" cannot be mistaken for "SSLREVERSE".
    rows.push_back({ "autoFind", BUS_TOGGLE_AUTO_FIND, bare(), "AUTOFIND" });
    rows.push_back({ "autoUseAll", BUS_TOGGLE_AUTO_USE_ALL, bare(), "AUTO USE ALL" });
    rows.push_back({ "reverseLookup", BUS_TOGGLE_REVERSE_LOOKUP, bare(), "REVERSE" });
    rows.push_back({ "tlsReverseLookup", BUS_TOGGLE_SSL_REVERSE_LOOKUP, bare(), "SSLREVERSE" });
    rows.push_back({ "reverseClientsList", BUS_LIST_REVERSE_CLIENTS, withRecord(StringPayload("SER-1")),
        "LIST REVERSE,SER-1" });
    return rows;
}

// Each request the main window posts reaches the service as its command;
// the reverse-clients list comes back as the acknowledgement.
TEST_F(ServiceGUIApplicationTest, forwardersSendEachRequestAsItsCommand)
{
    InstancePeer peer(socketPath(),
        acceptingService("3.9.7", { "LIST REVERSE,SER-1=10.0.0.1:7575,10.0.0.2:7575", "LIST REVERSE,SER-2=@@HOLD" }));
    startAccepted(peer);
    BusRecorder posted;
    std::size_t seen = kStartRequests.size();
    for (const ForwardRow& row : forwardRows()) {
        SCOPED_TRACE(row.name + " " + std::to_string(static_cast<int>(row.id)));
        row.post(row.id);
        settle();
        const std::vector<std::string> requests = peer.requests();
        // Exactly one more request for each event. A forwarder that sent nothing or sent twice
        // stops the test here, before the last request is taken for the row's own.
        ASSERT_EQ(requests.size(), seen + 1);
        EXPECT_TRUE(requests.back().starts_with(row.command)) << requests.back();
        seen = requests.size();
    }
    // Of all the rows only the list request brings an answer back to the window, so a single
    // acknowledgement is expected, with the serial from the request in front of the list.
    EXPECT_EQ(posted.acks, std::vector<std::string> { "SER-1=10.0.0.1:7575,10.0.0.2:7575" });

    // A list that does not come leaves the dialog's list as it is.
    frontEnd().replyLimit = std::chrono::milliseconds { 300 };
    Bus::post(BUS_LIST_REVERSE_CLIENTS, StringPayload("SER-2"));
    settle();
    EXPECT_EQ(posted.acks.size(), 1U);
    ++seen;

    // What only a windowed client's own parts answer stays here.
    for (BusEventId id : { BUS_TOGGLE_DEBUG_MODE, BUS_START_SERVER_ADMIN, BUS_TOGGLE_SKYLANE,
             BUS_LIST_IGNORED_DEVICES, BUS_UNIGNORE_DEVICE, BUS_GET_DEVICE_IN_USE_TIME, BUS_POWER_CYCLE_PORT })
        Bus::post(id);
    settle();
    // An unchanged total shows that none of the seven events above was sent on.
    EXPECT_EQ(peer.requests().size(), seen);
    quit();
}

} // namespace

// The tests run inside a started toolkit whose application object is the front end itself. The
// cast gives the lambda the base pointer as its return type.
int main(int argc, char** argv)
{
    return TestProgramHarness::runWithApplication(
        argc, argv, [] { return static_cast<wxAppConsole*>(new ServiceGUIApplication); },
        "the windowed toolkit failed to start (no display?)\n");
}
