// The server properties dialog, constructed for a server item's record as
// the main window's command constructs it, and run modally; the steps of
// each test work in it while it is up.

#include <csignal>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/hyperlink.h>
#include <wx/settings.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include "AddressConnIdStringPayload.h"
#include "Bus.h"
#include "BusSpy.h"
#include "ChildProcess.h"
#include "ConnectionEvent.h"
#include "ConnectionTreeItemData.h"
#include "FakeServerConnection.h"
#include "GUIControllerTest.h"
#include "MainFrame.h"
#include "MessageBoxEvent.h"
#include "MessageType.h"
#include "ModalAnswerer.h"
#include "ModalDialogRun.h"
#include "RenameServerPayload.h"
#include "ServerConfigChangedEvent.h"
#include "ServerPropertiesController.h"
#include "ToggleSkylanePayload.h"
#include "UserInput.h"

namespace {

using namespace std::chrono_literals;

// Connection id of the record under test. Tests that need some other connection use kId + 1, and
// the record test expects the text "21" for it in the dialog.
constexpr std::uint16_t kId = 21;
// The wait for the rendezvous service's confirmation in the tests that
// see what its end does, not when it comes; how long a test waits to see
// that nothing more follows it; and a limit well past it.
constexpr auto kShortSkylaneWait = 200ms;
// With the 200 ms wait this comes to 600 ms, so a second expiry of the same wait would still fall
// inside the spell and be noticed.
constexpr auto kPastSkylaneWaitSpell = 3 * kShortSkylaneWait;
// The 200 ms wait plus 5 s of slack. It bounds a pumpUntil that normally ends much sooner, so a
// loaded machine does not fail the test.
constexpr auto kSkylaneWaitLimit = kShortSkylaneWait + 5s;

// The status answers of a running client for its connections.
class PeerApplication : public FakeApplication {
public:
    wxString getConnectionIpAsString(std::uint16_t) override { return "10.0.0.7"; }
    wxString getSSLPeerInfoString(std::uint16_t) override { return "CN=lab.example"; }
};

// The baseline record that the tests copy and then alter field by field. The defaults of RecordRow
// describe what the dialog shows for exactly this record, so a changed value here has to be
// carried over there.
ConnectionEvent loggedInServer()
{
    ConnectionEvent server;
    server.serverName = "Lab Server";
    server.interfaceName = "eth0";
    server.host = "192.168.1.20";
    server.port = 7575;
    server.serverSerial = "SER-0001";
    // The state is a set of bits. Connected together with hello handled is what the dialog reports
    // as "Logged in"; connected alone reads "Connected".
    server.state = ConnectionEvent::kStateConnected | ConnectionEvent::kStateHelloHandled;
    server.connectionId = kId;
    server.serverMajor = 3;
    server.serverMinor = 9;
    server.serverRevision = 0;
    // Puts the start of the connection 100 seconds back, which gives the expected first count of
    // "100 sec", or 101 if a second turns before the text is read.
    server.connectedTime = static_cast<std::int64_t>(std::time(nullptr)) - 100;
    return server;
}

template <class Control> Control& control(wxDialog& dialog, const char* name)
{
    // wxDynamicCast gives null both when no window has the id and when the window is of another
    // class, so the name added to the failure text covers the two cases.
    auto* found = wxDynamicCast(dialog.FindWindow(XRCID(name)), Control);
    EXPECT_NE(found, nullptr) << name;
    return *found;
}

std::string textOf(wxDialog& dialog, const char* name)
{
    return control<wxTextCtrl>(dialog, name).GetValue().utf8_string();
}

std::string labelOf(wxDialog& dialog, const char* name)
{
    return control<wxHyperlinkCtrl>(dialog, name).GetLabel().utf8_string();
}

bool shown(wxDialog& dialog, const char* name)
{
    // IsShown tells the window's own flag and does not ask whether its parents are visible, so
    // this reports what the dialog decided for that control.
    return dialog.FindWindow(XRCID(name))->IsShown();
}

// Shared ground for the dialog tests: openWith builds the controller on a record and runs the
// steps inside its modal loop, while links that would start a browser are collected in opened
// instead.
class ServerPropertiesDialogTest : public GUIControllerTest {
protected:
    void SetUp() override
    {
        // The base set-up and the started controller come first because openWith hands frame() to
        // the dialog as its parent, and some tests rely on the main window reacting to the posted
        // events.
        GUIControllerTest::SetUp();
        makeAndStartController();
        // The hook is a static member of the controller class, so it holds for each dialog made
        // until TearDown clears it. Returning true reports the page as opened.
        ServerPropertiesController::openInBrowser = [this](const wxString& url) {
            opened.push_back(url.utf8_string());
            return true;
        };
    }

    void TearDown() override
    {
        // The hook captures this fixture and would outlive it as a static, so it is cleared before
        // the fixture goes away.
        ServerPropertiesController::openInBrowser = nullptr;
        GUIControllerTest::TearDown();
    }

    // Constructs the controller for the record, which runs the dialog, and
    // works in it with the steps; the code the run ended with.
    int openWith(const ConnectionEvent& server, const ModalDialogRun::Steps& steps,
        std::chrono::milliseconds skylaneAnswerWait = ServerPropertiesController::kSkylaneAnswerWait)
    {
        // Has to exist before the controller, since the controller's constructor does not return
        // until the modal loop has ended and the steps can only run inside that loop.
        ModalDialogRun run(steps);
        {
            // The record is declared before the controller and so is destroyed after it. The inner
            // scope ends both before the outcome of the run is looked at.
            const ConnectionTreeItemData record(server);
            ServerPropertiesController properties(&application, &frame(), record, skylaneAnswerWait);
        }
        // An ASSERT that fails inside the steps returns from the steps' lambda only, and control
        // still comes back here, so the run is checked on its own.
        EXPECT_TRUE(run.finished());
        return run.returnCode();
    }

    PeerApplication application;
    // The addresses given to the browser hook, in the order of the clicks.
    std::vector<std::string> opened;
    UserInput user;
};

// One altered record and what the dialog must show for it. The defaults fit the unaltered
// loggedInServer record, so a row names just its differences. Rows use designated initialisers,
// which must follow the declaration order, so moving a field here breaks them.
struct RecordRow {
    std::string name;
    // Applied to a fresh copy of the baseline before the dialog is constructed; the default
    // changes nothing.
    std::function<void(ConnectionEvent&)> change = [](ConnectionEvent&) {};
    std::string state = "Logged in";
    bool serverLinks = true; // rename and latency
    std::string version = "3.9.0";
    bool counting = true;
    unsigned long firstCount = 100; // or one more, when a second turns meanwhile
    std::string serial = "SER-0001";
    std::string address = "192.168.1.20:7575";
    bool ignoredRow = true;
    bool configure = false;
    bool skylaneRow = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure messages
// instead of a dump of the object.
void PrintTo(const RecordRow& row, std::ostream* out)
{
    *out << row.name;
}

class ServerPropertiesRecordTest : public ServerPropertiesDialogTest, public ::testing::WithParamInterface<RecordRow> { };

TEST_P(ServerPropertiesRecordTest, showsTheRecord)
{
    const RecordRow& row = GetParam();
    ConnectionEvent server = loggedInServer();
    row.change(server);
    // Title, server name, connection id and interface are compared with fixed texts, because no
    // row alters them; the other expectations come from the row.
    openWith(server, [&](wxDialog& dialog) {
        EXPECT_EQ(dialog.GetTitle(), "Server Properties");
        EXPECT_EQ(textOf(dialog, "nameTextCtrl"), "Lab Server");
        EXPECT_EQ(textOf(dialog, "stateTextCtrl"), row.state);
        EXPECT_EQ(shown(dialog, "renameServerLink"), row.serverLinks);
        EXPECT_EQ(shown(dialog, "latencyLink"), row.serverLinks);
        EXPECT_EQ(textOf(dialog, "versionTextCtrl"), row.version);
        EXPECT_EQ(textOf(dialog, "serialNumberTextCtrl"), row.serial);
        EXPECT_EQ(textOf(dialog, "addressTextCtrl"), row.address);
        EXPECT_EQ(textOf(dialog, "connectionIdTextCtrl"), "21");
        EXPECT_EQ(textOf(dialog, "serverNetworkInterfaceTextCtrl"), "eth0");
        EXPECT_EQ(shown(dialog, "ignoredDevicesLabel"), row.ignoredRow);
        EXPECT_EQ(shown(dialog, "manageIgnoresLink"), row.ignoredRow);
        EXPECT_EQ(shown(dialog, "configureButton"), row.configure);
        EXPECT_EQ(shown(dialog, "skylaneTextCtrl"), row.skylaneRow);
        EXPECT_EQ(shown(dialog, "skylaneStatusLink"), row.skylaneRow);

        // The count goes on from the text shown, a second at a time.
        const std::string first = textOf(dialog, "connectedForTextCtrl");
        if (!row.counting) {
            EXPECT_EQ(first, "");
            // Longer than one second, so a counter running by mistake would have put a text into
            // the empty field by now.
            pumpFor(1200ms);
            EXPECT_EQ(textOf(dialog, "connectedForTextCtrl"), "");
            return;
        }
        // stoul reads the leading digits and stops at the blank, so "100 sec" gives 100.
        const unsigned long seconds = std::stoul(first);
        EXPECT_TRUE(seconds == row.firstCount || seconds == row.firstCount + 1) << first;
        // The next text is worked out from the one just read, so it does not matter which of the
        // two allowed values came first: after "101 sec" the wait is for "102 sec".
        EXPECT_TRUE(pumpUntil([&] { return textOf(dialog, "connectedForTextCtrl") == std::to_string(seconds + 1) + " sec"; }));
    });
}

// Each row starts again from the logged-in record. A connected time of 0 or kNoConnectedTime
// empties the version and the serial number as well as the count. A connected time 50 seconds
// ahead must start at 0 and go on to 1, not show a negative number.
INSTANTIATE_TEST_SUITE_P(Records, ServerPropertiesRecordTest,
    ::testing::Values(RecordRow { .name = "LoggedIn" },
        RecordRow { .name = "Connecting",
            .change = [](ConnectionEvent& s) { s.state = ConnectionEvent::kStateConnecting; },
            .state = "Connecting",
            .serverLinks = false },
        RecordRow { .name = "ConnectingWithError",
            .change = [](ConnectionEvent& s) {
                // Assigning the state replaces both bits of the baseline. The error flag is
                // separate from the state and adds " (error)" to whatever state text applies, as
                // the row for the logged-in state shows too.
                s.state = ConnectionEvent::kStateConnecting;
                s.error = true;
            },
            .state = "Connecting (error)",
            .serverLinks = false },
        RecordRow { .name = "Connected",
            .change = [](ConnectionEvent& s) { s.state = ConnectionEvent::kStateConnected; },
            .state = "Connected" },
        RecordRow { .name = "OtherStateWithError",
            .change = [](ConnectionEvent& s) { s.error = true; },
            .state = "Logged in (error)" },
        RecordRow { .name = "NotConnected",
            .change = [](ConnectionEvent& s) { s.connectedTime = 0; },
            .version = "",
            .counting = false,
            .serial = "" },
        RecordRow { .name = "UnknownConnectedTime",
            .change = [](ConnectionEvent& s) { s.connectedTime = ConnectionEvent::kNoConnectedTime; },
            .version = "",
            .counting = false,
            .serial = "" },
        RecordRow { .name = "ConnectedTimeAhead",
            .change = [](ConnectionEvent& s) { s.connectedTime = static_cast<std::int64_t>(std::time(nullptr)) + 50; },
            .firstCount = 0 },
        RecordRow { .name = "HostName",
            .change = [](ConnectionEvent& s) { s.host = "lab.example"; },
            .address = "lab.example:7575 (10.0.0.7:7575)" },
        RecordRow { .name = "Tls",
            .change = [](ConnectionEvent& s) { s.secure = true; },
            .address = "192.168.1.20:7575 (CN=lab.example)" },
        RecordRow { .name = "HostNameOverTls",
            .change = [](ConnectionEvent& s) {
                // With both a host name and TLS the two additions appear together, the resolved
                // address first and the peer's certificate subject after it.
                s.host = "lab.example";
                s.secure = true;
            },
            .address = "lab.example:7575 (10.0.0.7:7575) (CN=lab.example)" },
        RecordRow { .name = "ThroughItsOwnRendezvousId",
            .change = [](ConnectionEvent& s) {
                // The same host and TLS settings as the row before, but with skylaneId and
                // transportId holding equal bytes. The address then reads "via Skylane" in place
                // of host, port and resolved address, while the certificate subject is still
                // appended.
                s.host = "lab.example";
                s.secure = true;
                s.skylaneAvailable = true;
                s.skylaneId.fill(0x5a);
                s.transportId.fill(0x5a);
            },
            .address = "via Skylane (CN=lab.example)",
            .skylaneRow = true },
        RecordRow { .name = "Version389",
            .change = [](ConnectionEvent& s) {
                // 3.8.9 is the version just below the 3.9.0 of the baseline, and the
                // ignored-devices row is expected to vanish there.
                s.serverMinor = 8;
                s.serverRevision = 9;
            },
            .version = "3.8.9",
            .ignoredRow = false },
        RecordRow { .name = "Version400",
            .change = [](ConnectionEvent& s) {
                // Version 4.0.0 has a lower minor number than 3.9.0 but must keep the
                // ignored-devices row, so a comparison of the minor number without the major one
                // would fail here.
                s.serverMajor = 4;
                s.serverMinor = 0;
            },
            .version = "4.0.0" },
        RecordRow { .name = "RemoteAdmin",
            .change = [](ConnectionEvent& s) { s.remoteAdmin = true; },
            .configure = true }),
    [](const ::testing::TestParamInfo<RecordRow>& info) { return info.param.name; });

// What the Base58 encoder of the system's Python makes of each hex text, one
// line each.
std::vector<std::string> pythonBase58(const std::vector<std::string>& hexTexts)
{
    // With -c, Python puts the arguments that follow the program text into sys.argv[1:], so each
    // hex text arrives as one argument. The "B58 " prefix separates results from other output, and
    // END marks that the last one is out.
    std::vector<std::string> arguments { "/usr/bin/python3", "-c",
        "import sys, base58\n"
        "for h in sys.argv[1:]: print('B58 ' + base58.b58encode(bytes.fromhex(h)).decode())\n"
        "print('END')\n" };
    arguments.insert(arguments.end(), hexTexts.begin(), hexTexts.end());
    ChildProcess python(arguments);
    // The output is read only after END has been seen, or the last results could be cut off. When
    // the import fails no result line is printed, the returned list is empty, and the caller's
    // size check names the reason.
    EXPECT_TRUE(python.waitForOutput("END"));
    std::vector<std::string> texts;
    const std::string output = python.output();
    // Finds each prefix and takes the text up to the line end. In "B58 1111" the prefix is at 0
    // and the newline at 8, so four characters from position 4 are taken, and the search resumes
    // at the newline.
    for (std::size_t at = 0; (at = output.find("B58 ", at)) != std::string::npos;) {
        const std::size_t end = output.find('\n', at);
        texts.push_back(output.substr(at + 4, end - at - 4));
        at = end;
    }
    return texts;
}

// Writes two digits for each byte, the high half first, so 0x07 becomes "07". Python's
// bytes.fromhex needs both digits, and a dropped zero would shift the bytes after it.
std::string hexOf(const std::uint8_t* bytes, std::size_t count)
{
    static const char* const digits = "0123456789abcdef";
    std::string hex;
    for (std::size_t n = 0; n < count; ++n) {
        hex += digits[bytes[n] >> 4];
        hex += digits[bytes[n] & 15];
    }
    return hex;
}

// Compares the address text with the result of an independent encoder. skylaneAddress is a static
// function, so this is a plain TEST without fixture, window or display.
TEST(ServerPropertiesAddressTest, rendezvousAddressMatchesAnotherBase58Encoder)
{
    struct Case {
        std::string name;
        std::array<std::uint8_t, 16> id;
        std::array<std::uint8_t, 4> pin;
    };
    // Base58 writes each leading zero byte as the digit '1' and converts the rest as one large
    // number. The cases therefore vary the count of leading zeros in both id and PIN, and add the
    // largest values and an ordinary one.
    std::vector<Case> cases {
        { "AllZero", {}, {} },
        { "AllOnes", { 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff },
            { 0xff, 0xff, 0xff, 0xff } },
        { "LeadingZeroBytes", { 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13 }, { 0, 0, 0x12, 0x34 } },
        { "OneLeadingZero", { 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 }, { 0, 0, 0, 1 } },
        { "Ordinary", { 0x3c, 0x91, 0x07, 0xaa, 0x5e, 0x10, 0xc2, 0x44, 0x9f, 0x01, 0x6d, 0xe3, 0x28, 0x7b, 0xb0, 0x55 },
            { 0xde, 0xad, 0xbe, 0xef } },
    };
    // Id and PIN alternate in the list, so the results for case n are found at 2 * n and 2 * n +
    // 1.
    std::vector<std::string> hexTexts;
    for (const Case& c : cases) {
        hexTexts.push_back(hexOf(c.id.data(), c.id.size()));
        hexTexts.push_back(hexOf(c.pin.data(), c.pin.size()));
    }
    const std::vector<std::string> expected = pythonBase58(hexTexts);
    // Fatal, because the loop below indexes two results for each case and would read past the end
    // of a shorter list.
    ASSERT_EQ(expected.size(), 2 * cases.size()) << "the system's Python has no base58 module (python3-base58)";
    for (std::size_t n = 0; n < cases.size(); ++n) {
        SCOPED_TRACE(cases[n].name);
        EXPECT_EQ(ServerPropertiesController::skylaneAddress(cases[n].id, cases[n].pin).utf8_string(),
            expected[2 * n] + "-" + expected[2 * n + 1]);
    }
    // Checks the reference encoder itself: sixteen zero bytes give sixteen '1' digits and four
    // give four, so the leading zeros were not lost on the way to Python.
    EXPECT_EQ(expected[0], std::string(16, '1'));
    EXPECT_EQ(expected[1], std::string(4, '1'));
}

// One combination of the enabled and authorized flags with the look it must give. The rows are
// initialised by position, so the order of the members matters.
struct SkylaneRow {
    std::string name;
    bool enabled;
    std::uint8_t authorized;
    std::string tooltip;
    std::string toggleLabel;
    bool grey;
};

void PrintTo(const SkylaneRow& row, std::ostream* out)
{
    *out << row.name;
}

class ServerPropertiesSkylaneTest : public ServerPropertiesDialogTest,
                                    public ::testing::WithParamInterface<SkylaneRow> { };

TEST_P(ServerPropertiesSkylaneTest, showsTheRendezvousRowForItsState)
{
    const SkylaneRow& row = GetParam();
    ConnectionEvent server = loggedInServer();
    server.skylaneAvailable = true;
    server.skylaneEnabled = row.enabled;
    server.skylaneAuthorized = row.authorized;
    // Leading zero bytes in both the id and the PIN, so the text shown also depends on their being
    // kept.
    server.skylaneId = { 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13 };
    server.skylanePin = { 0, 0x12, 0x34, 0x56 };
    openWith(server, [&](wxDialog& dialog) {
        for (const char* name : { "skylaneTextCtrl", "skylaneLabelLink", "skylaneLink", "skylaneStatusLink" })
            EXPECT_TRUE(shown(dialog, name)) << name;
        auto& text = control<wxTextCtrl>(dialog, "skylaneTextCtrl");
        // The expected text comes from the controller's own function; whether that function
        // encodes correctly is settled by the comparison with the Python encoder.
        EXPECT_EQ(text.GetValue(), ServerPropertiesController::skylaneAddress(server.skylaneId, server.skylanePin));
        EXPECT_EQ(text.GetToolTipText().utf8_string(), row.tooltip);
        EXPECT_EQ(labelOf(dialog, "skylaneLink"), row.toggleLabel);
        // The dialog runs here with the controller's default answer wait, and the steps look at
        // once, so an unconfirmed state has not yet been reported as unavailable.
        EXPECT_EQ(labelOf(dialog, "skylaneStatusLink"), "");
        EXPECT_EQ(labelOf(dialog, "skylaneLabelLink"), "SKYLANE :");
        EXPECT_EQ(text.GetForegroundColour(),
            wxSystemSettings::GetColour(row.grey ? wxSYS_COLOUR_GRAYTEXT : wxSYS_COLOUR_WINDOWTEXT));
    });
}

// The four combinations of the two flags. Normal text colour belongs to enabled and confirmed
// alone. Enabled without confirmation offers no switch: its link stays shown, but with an empty
// label.
INSTANTIATE_TEST_SUITE_P(States, ServerPropertiesSkylaneTest,
    ::testing::Values(
        SkylaneRow { "EnabledAndConfirmed", true, 1,
            "Send this Skylane address to anyone and they can connect to this server", "(Disable)", false },
        SkylaneRow { "EnabledNotYetConfirmed", true, 0, "", "", true },
        SkylaneRow { "DisabledAndConfirmed", false, 1, "Skylane is disabled", "(Enable)", true },
        SkylaneRow { "DisabledNotConfirmed", false, 0, "", "(Enable)", true }),
    [](const ::testing::TestParamInfo<SkylaneRow>& info) { return info.param.name; });

TEST_F(ServerPropertiesDialogTest, aConfigChangeOfThisConnectionRefillsAndAnotherOnesDoesNot)
{
    // Bound before the dialog exists, and handlers bound later are called first. Once this spy
    // counts an event the dialog has already handled it, so the text can be checked straight after
    // the wait.
    BusSpy spy { BUS_SERVER_CONFIG_CHANGED };
    openWith(loggedInServer(), [&](wxDialog& dialog) {
        ServerConfigChangedEvent other;
        // Differs from the record by its connection id, and carries another name so that a wrongly
        // accepted event would be visible in the name field.
        other.connectionId = kId + 1;
        other.serverName = "Someone Else";
        Bus::post(BUS_SERVER_CONFIG_CHANGED, other);
        ASSERT_TRUE(pumpUntil([&] { return spy.count(BUS_SERVER_CONFIG_CHANGED) == 1; }));
        EXPECT_EQ(textOf(dialog, "nameTextCtrl"), "Lab Server");

        ServerConfigChangedEvent change;
        change.connectionId = kId;
        change.serverName = "Renamed Server";
        // The record started without a rendezvous row, so this event also has to make that row
        // appear, with the "(Enable)" label for the disabled state.
        change.skylaneAvailable = 1;
        change.skylaneEnabled = 0;
        change.skylaneAuthorized = 1;
        Bus::post(BUS_SERVER_CONFIG_CHANGED, change);
        ASSERT_TRUE(pumpUntil([&] { return spy.count(BUS_SERVER_CONFIG_CHANGED) == 2; }));
        EXPECT_EQ(textOf(dialog, "nameTextCtrl"), "Renamed Server");
        EXPECT_TRUE(shown(dialog, "skylaneLink"));
        EXPECT_EQ(labelOf(dialog, "skylaneLink"), "(Enable)");
        EXPECT_EQ(textOf(dialog, "skylaneTextCtrl"), std::string(16, '1') + "-" + std::string(4, '1'));
        EXPECT_TRUE(dialog.IsModal());
    });
}

TEST_F(ServerPropertiesDialogTest, theEndOfThisConnectionClosesItAndAnotherOnesDoesNot)
{
    // As the spy is bound before the dialog, a count of 2 means that the dialog has dealt with
    // both events, which makes the IsModal check after it meaningful.
    BusSpy spy { BUS_CONNECTION_EVENT };
    const int code = openWith(loggedInServer(), [&](wxDialog& dialog) {
        ConnectionEvent other = loggedInServer();
        other.connectionId = kId + 1;
        other.state = ConnectionEvent::kStateClosed;
        Bus::post(BUS_CONNECTION_EVENT, other);
        ConnectionEvent stillHere = loggedInServer();
        // The right connection id but a state other than closed: the id alone must not close the
        // dialog.
        stillHere.state = ConnectionEvent::kStateConnecting;
        Bus::post(BUS_CONNECTION_EVENT, stillHere);
        ASSERT_TRUE(pumpUntil([&] { return spy.count(BUS_CONNECTION_EVENT) == 2; }));
        EXPECT_TRUE(dialog.IsModal());

        ConnectionEvent gone = loggedInServer();
        gone.state = ConnectionEvent::kStateClosed;
        Bus::post(BUS_CONNECTION_EVENT, gone);
        EXPECT_TRUE(pumpUntil([&] { return !dialog.IsModal(); }));
    });
    // The steps press nothing, so this code comes from the dialog closing itself.
    EXPECT_EQ(code, wxID_OK);
}

TEST_F(ServerPropertiesDialogTest, renameAsksForTheNameAndPostsItWhileStayingOpen)
{
    BusSpy spy { BUS_RENAME_SERVER };
    openWith(loggedInServer(), [&](wxDialog& dialog) {
        std::vector<std::string> initial;
        int answers = 0;
        // Answers the name prompts while it is alive. It counts them, so the click that opens a
        // prompt can be waited for by its answer, and keeps their titles for the check below.
        ModalAnswerer prompt([&](wxDialog& entry) {
            initial.push_back(entry.GetTitle().utf8_string());
            // The first prompt is cancelled, the second answered.
            if (answers++ == 0)
                return static_cast<int>(wxID_CANCEL);
            EXPECT_TRUE(ModalAnswerer::typeInto(entry, "Bench Server"));
            return static_cast<int>(wxID_OK);
        });
        ASSERT_TRUE(user.click(*this, control<wxHyperlinkCtrl>(dialog, "renameServerLink")));
        ASSERT_TRUE(pumpUntil([&] { return answers == 1; }));
        // Time for a rename posted by mistake after the cancelled prompt to arrive; a count read
        // at once could be zero too early.
        pumpFor(100ms);
        EXPECT_EQ(spy.count(BUS_RENAME_SERVER), 0u);
        ASSERT_TRUE(user.click(*this, control<wxHyperlinkCtrl>(dialog, "renameServerLink")));
        ASSERT_TRUE(pumpUntil([&] { return spy.count(BUS_RENAME_SERVER) == 1; }));
        EXPECT_EQ(initial, std::vector<std::string>({ "Quorvane Client", "Quorvane Client" }));
        EXPECT_TRUE(dialog.IsModal());
    });
    const auto request = spy.payload<RenameServerPayload>(BUS_RENAME_SERVER);
    ASSERT_TRUE(request.has_value());
    // The request names the server by the serial number of the record, not by its connection id.
    EXPECT_EQ(request->serverSerial, "SER-0001");
    EXPECT_EQ(request->serverName, "Bench Server");
}

// A control to click and the event its click must post before the dialog closes.
struct ActionRow {
    std::string name;
    const char* control;
    BusEventId posted;
};

void PrintTo(const ActionRow& row, std::ostream* out)
{
    *out << row.name;
}

class ServerPropertiesActionTest : public ServerPropertiesDialogTest, public ::testing::WithParamInterface<ActionRow> { };

TEST_P(ServerPropertiesActionTest, postsAndClosesWithOk)
{
    const ActionRow& row = GetParam();
    ConnectionEvent server = loggedInServer();
    // Needed for the Configure row, since the button is shown only for a record with remote
    // administration; the other rows are not affected by it.
    server.remoteAdmin = true;
    BusSpy spy { row.posted };
    // The ignored-devices dialog that the main window opens on the post is
    // closed at once.
    ModalAnswerer later([](wxDialog& dialog) {
        // wxID_NONE leaves a dialog to run normally. The properties dialog itself passes through
        // this hook too and must not be answered.
        return static_cast<int>(dialog.GetTitle() == "Ignored Devices" ? wxID_OK : wxID_NONE);
    });
    const int code = openWith(server, [&](wxDialog& dialog) {
        // Taken as a plain window, because the rows mix hyperlinks and a button.
        ASSERT_TRUE(user.click(*this, *dialog.FindWindow(XRCID(row.control))));
        ASSERT_TRUE(pumpUntil([&] { return !dialog.IsModal(); }));
    });
    EXPECT_EQ(code, wxID_OK);
    // The dialog may have ended before the event is delivered, so its arrival is waited for
    // separately.
    ASSERT_TRUE(pumpUntil([&] { return spy.count(row.posted) == 1; }));
    if (row.posted == BUS_SHOW_MANAGE_IGNORES_DIALOG) {
        EXPECT_EQ(spy.payload<AddressConnIdStringPayload>(row.posted), AddressConnIdStringPayload(0, kId, ""));
    }
    if (row.posted == BUS_START_SERVER_ADMIN) {
        // This event carries the connection id as its plain integer, unlike the ignores event,
        // which has a payload object.
        EXPECT_EQ(spy.seen().front().integer, kId);
    }
}

INSTANTIATE_TEST_SUITE_P(Actions, ServerPropertiesActionTest,
    ::testing::Values(ActionRow { "Latency", "latencyLink", BUS_SHOW_STATISTICS_VIEWER },
        ActionRow { "Ignores", "manageIgnoresLink", BUS_SHOW_MANAGE_IGNORES_DIALOG },
        ActionRow { "Configure", "configureButton", BUS_START_SERVER_ADMIN }),
    [](const ::testing::TestParamInfo<ActionRow>& info) { return info.param.name; });

TEST_F(ServerPropertiesDialogTest, closeAndEscapeCloseWithOk)
{
    for (const bool escape : { false, true }) {
        const int code = openWith(loggedInServer(), [&](wxDialog& dialog) {
            auto& close = control<wxButton>(dialog, "closeButton");
            if (escape) {
                // The key press goes to the window that has the focus, so Escape is sent only
                // after the dialog has given the focus to its close button.
                ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == &close; }));
                ASSERT_TRUE(user.press(WXK_ESCAPE));
            } else {
                ASSERT_TRUE(user.click(*this, close));
            }
            ASSERT_TRUE(pumpUntil([&] { return !dialog.IsModal(); }));
        });
        EXPECT_EQ(code, wxID_OK) << (escape ? "Escape" : "button");
    }
}

TEST_F(ServerPropertiesDialogTest, theInformationLinkOpensTheRendezvousPage)
{
    ConnectionEvent server = loggedInServer();
    // Makes the rendezvous row, with the link to be clicked, part of the dialog.
    server.skylaneAvailable = true;
    openWith(server, [&](wxDialog& dialog) {
        ASSERT_TRUE(user.click(*this, control<wxHyperlinkCtrl>(dialog, "skylaneLabelLink")));
        ASSERT_TRUE(pumpUntil([&] { return opened.size() == 1; }));
        EXPECT_TRUE(dialog.IsModal());
    });
    EXPECT_EQ(opened, std::vector<std::string>({ ServerPropertiesController::kSkylaneInfoUrl }));
}

TEST_F(ServerPropertiesDialogTest, theServiceFrontEndHidesLatencyAndRefusesWithMessages)
{
    // Set before the dialog is constructed, because the latency link is checked as soon as the
    // steps begin.
    application.serviceFrontEnd = true;
    ConnectionEvent server = loggedInServer();
    server.remoteAdmin = true;
    server.skylaneAvailable = true;
    // Enabled and confirmed is the state with the "(Disable)" label, so the click below asks for a
    // stop, which the first message refuses.
    server.skylaneEnabled = true;
    server.skylaneAuthorized = 1;
    // Listens for the two requests as well as for the messages. The id list checked at the end
    // then proves that neither request was posted beside the refusals.
    BusSpy spy { BUS_DISPLAY_SINGLE_MESSAGE_BOX, BUS_TOGGLE_SKYLANE, BUS_START_SERVER_ADMIN };
    openWith(server, [&](wxDialog& dialog) {
        // The window shows each refusal in a box of its own, answered as
        // the user would.
        ModalAnswerer messageBoxes([](wxDialog&) { return wxID_OK; });
        EXPECT_FALSE(shown(dialog, "latencyLink"));
        ASSERT_TRUE(user.click(*this, control<wxHyperlinkCtrl>(dialog, "skylaneLink")));
        ASSERT_TRUE(pumpUntil([&] { return spy.count(BUS_DISPLAY_SINGLE_MESSAGE_BOX) == 1; }));
        ASSERT_TRUE(user.click(*this, control<wxButton>(dialog, "configureButton")));
        ASSERT_TRUE(pumpUntil([&] { return spy.count(BUS_DISPLAY_SINGLE_MESSAGE_BOX) == 2; }));
        EXPECT_TRUE(dialog.IsModal());
        EXPECT_TRUE(shown(dialog, "skylaneLink"));
    });
    EXPECT_EQ(spy.ids(), std::vector<BusEventId>({ BUS_DISPLAY_SINGLE_MESSAGE_BOX, BUS_DISPLAY_SINGLE_MESSAGE_BOX }));
    const auto toggle = spy.payload<MessageBoxEvent>(BUS_DISPLAY_SINGLE_MESSAGE_BOX, 0);
    const auto configure = spy.payload<MessageBoxEvent>(BUS_DISPLAY_SINGLE_MESSAGE_BOX, 1);
    ASSERT_TRUE(toggle && configure);
    EXPECT_EQ(toggle->message, "Cannot stop Skylane when running the client as a service");
    EXPECT_EQ(toggle->style, 260);
    EXPECT_EQ(configure->message, "Currently unavailable when running the client as a service");
    EXPECT_EQ(configure->style, 260);
}

// Against the stand-in server: what reaches a real server from the dialog's
// rendezvous handling.
class ServerPropertiesRendezvousTest : public ServerPropertiesDialogTest {
protected:
    void SetUp() override
    {
        ServerPropertiesDialogTest::SetUp();
        // Writing to a socket whose other end has closed raises SIGPIPE, which by default would
        // end the whole test process; ignored, the write just returns an error.
        std::signal(SIGPIPE, SIG_IGN);
    }

    // Connects to a server with these rendezvous settings and gives the
    // record the connection reported.
    ConnectionEvent connect(bool enabled, int authorized)
    {
        // Bound before the connection is opened, so that no state posted early on is missed.
        BusSpy states { BUS_CONNECTION_EVENT };
        link = std::make_unique<FakeServerConnection>(std::vector<std::string> { "server-serial=SER-0001",
            "skylane-available=1", std::string("skylane-enabled=") + (enabled ? "1" : "0"),
            "skylane-authorized=" + std::to_string(authorized), "server-version=3.9.0" });
        EXPECT_TRUE(link->open(*this, application, kId));
        // The record of the logged-in state carries the hello reply's
        // fields; the connection posts it from its own thread, so it may
        // come after the server has the client's ready message.
        ConnectionEvent loggedIn;
        EXPECT_TRUE(pumpUntil([&] {
            // Goes through the records from the first on each turn, because the wanted one need
            // not be the latest. The bit is tested with a mask, since the state may hold other
            // bits beside it.
            for (std::size_t n = 0; n < states.count(BUS_CONNECTION_EVENT); ++n) {
                const auto record = states.payload<ConnectionEvent>(BUS_CONNECTION_EVENT, n);
                if (record && (record->state & ConnectionEvent::kStateHelloHandled) != 0) {
                    loggedIn = *record;
                    return true;
                }
            }
            return false;
        }));
        return loggedIn;
    }

    void TearDown() override
    {
        // The connection was opened on this fixture and its application, so it has to end before
        // the base class takes down what it uses.
        link.reset();
        ServerPropertiesDialogTest::TearDown();
    }

    std::unique_ptr<FakeServerConnection> link;
};

TEST_F(ServerPropertiesRendezvousTest, anUnconfirmedRendezvousIsOnlyReportedNeverSwitchedOff)
{
    const ConnectionEvent server = connect(true, 0);
    // Confirms that the settings travelled from the server's hello into the record, without which
    // the checks below would prove nothing.
    ASSERT_TRUE(server.skylaneAvailable && server.skylaneEnabled);
    ASSERT_EQ(server.skylaneAuthorized, 0);
    BusSpy spy { BUS_TOGGLE_SKYLANE, BUS_RESEND_SKYLANE_TOGGLE };
    openWith(server, [&](wxDialog& dialog) {
        EXPECT_TRUE(pumpUntil([&] { return labelOf(dialog, "skylaneStatusLink") == "Skylane unavailable from this server"; },
            kSkylaneWaitLimit));
        // Keeps the dialog open for three more waits, in which a switch-off that merely came late
        // would show.
        pumpFor(kPastSkylaneWaitSpell);
    }, kShortSkylaneWait);
    EXPECT_TRUE(spy.seen().empty());
    // Gives a message already on its way time to reach the server before its list is found empty.
    pumpFor(200ms);
    EXPECT_TRUE(link->received(MSG_TOGGLE_SKYLANE).empty());
}

TEST_F(ServerPropertiesRendezvousTest, anUnansweredSwitchIsAskedForOnceMoreWithTheSameState)
{
    const ConnectionEvent server = connect(true, 1);
    BusSpy spy { BUS_TOGGLE_SKYLANE };
    // Kept outside the steps, because the resend spy lives only as long as they do.
    std::size_t resends = 0;
    openWith(server, [&](wxDialog& dialog) {
        // Bound after the dialog's handler, so it sees the request first.
        BusSpy resend { BUS_RESEND_SKYLANE_TOGGLE };
        ASSERT_TRUE(user.click(*this, control<wxHyperlinkCtrl>(dialog, "skylaneLink")));
        // Waits for the message at the server and not merely for the bus event, so the path
        // through the connection is covered as well.
        ASSERT_TRUE(pumpUntil([&] { return link->received(MSG_TOGGLE_SKYLANE).size() == 1; }));
        EXPECT_EQ(textOf(dialog, "skylaneTextCtrl"), "Please wait...");
        EXPECT_FALSE(shown(dialog, "skylaneLink"));
        EXPECT_FALSE(shown(dialog, "skylaneLabelLink"));
        // The server gives no confirmation here, so after the 200 ms wait the same request must
        // arrive a second time.
        ASSERT_TRUE(pumpUntil([&] { return link->received(MSG_TOGGLE_SKYLANE).size() == 2; }, kSkylaneWaitLimit));
        // Once only.
        pumpFor(kPastSkylaneWaitSpell);
        resends = resend.count(BUS_RESEND_SKYLANE_TOGGLE);
    }, kShortSkylaneWait);
    EXPECT_EQ(resends, 1u);
    const auto toggles = link->received(MSG_TOGGLE_SKYLANE);
    ASSERT_EQ(toggles.size(), 2u);
    // Both messages carry the single byte 0 for off. A resend that flipped the state again would
    // have sent 1.
    EXPECT_EQ(toggles[0].payload, std::vector<std::uint8_t>({ 0 }));
    EXPECT_EQ(toggles[1].payload, std::vector<std::uint8_t>({ 0 }));
    EXPECT_EQ(spy.ids(), std::vector<BusEventId>({ BUS_TOGGLE_SKYLANE, BUS_TOGGLE_SKYLANE }));
    for (std::size_t n = 0; n < 2; ++n) {
        const auto request = spy.payload<ToggleSkylanePayload>(BUS_TOGGLE_SKYLANE, n);
        ASSERT_TRUE(request.has_value());
        EXPECT_FALSE(request->on);
        EXPECT_EQ(request->serverSerial, "SER-0001");
    }
}

} // namespace
