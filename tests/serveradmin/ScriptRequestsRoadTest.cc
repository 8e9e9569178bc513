// An administration session whose script talks to a server over a real
// connection, with the program's own protocol handler, to the tests'
// stand-in server, which deciphers the requests with a cipher of its own,
// runs "commands" and answers under its administration password.

#include <cstdint>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/textdlg.h>
#include <wx/xrc/xmlres.h>

#include "AdminSessionTest.h"
#include "BusSpy.h"
#include "CipherPeer.h"
#include "ConnectionEvent.h"
#include "CountedLines.h"
#include "FakeApplication.h"
#include "FakeServerConnection.h"
#include "AdminCipher.h"
#include "AdminRecord.h"
#include "Bus.h"
#include "LimitedLog.h"
#include "LogCapture.h"
#include "MessageType.h"
#include "ModalAnswerer.h"
#include "RemoteExecResponse.h"
#include "ScriptFileFunctions.h"
#include "ServerAdminController.h"
#include "StartServerAdminPayload.h"

namespace {

constexpr std::uint16_t kRoadConnection = 7;
const char* const kRoadPassword = "old-pw";

std::string hexText(const std::string& text)
{
    static const char* const digits = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        out += digits[static_cast<unsigned char>(c) >> 4];
        out += digits[static_cast<unsigned char>(c) & 0x0F];
    }
    return out;
}

std::string packageXml(const std::string& script)
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<resource xmlns="http://www.wxwidgets.org/wxxrc" version="2.5.3.0">
<object class="wxDialog" name="mainDialog">
  <title>Admin</title>
  <object class="wxBoxSizer">
    <orient>wxVERTICAL</orient>
    <object class="sizeritem"><object class="wxButton" name="applyButton"><label>Apply</label></object></object>
  </object>
</object>
<object class="script" name="script"><![CDATA[)"
        + script + "]]></object>\n</resource>\n";
}

class ScriptRequestsRoadTest : public AdminSessionTest {
protected:
    void SetUp() override
    {
        AdminSessionTest::SetUp();
        ASSERT_TRUE(link.open(*this, application, kRoadConnection));
        ASSERT_TRUE(link.server().command(std::string("admin-password ") + kRoadPassword));
    }

    // Runs a session of the script on the link's connection; inDialog runs
    // while its dialog is open.
    void runSession(const std::string& script, const std::function<void(wxDialog&)>& inDialog)
    {
        StartServerAdminPayload request;
        request.data = peerEncipher(kRoadPassword, packageXml(script));
        request.connectionId = kRoadConnection;
        request.serverName = "Stand-in server";
        ModalAnswerer answerer([&](wxDialog& dialog) {
            if (dynamic_cast<wxPasswordEntryDialog*>(&dialog) != nullptr) {
                EXPECT_TRUE(ModalAnswerer::typeInto(dialog, kRoadPassword));
                return static_cast<int>(wxID_OK);
            }
            inDialog(dialog);
            return static_cast<int>(wxID_CANCEL);
        });
        ServerAdminController session(nullptr, request);
    }

    // Pumps until the server has printed the line.
    bool serverSaid(const std::string& line)
    {
        return pumpUntil([&] { return link.server().output().find(line + "\n") != std::string::npos; });
    }

    FakeApplication application;
    FakeServerConnection link;
};

TEST_F(ScriptRequestsRoadTest, repliesReachTheCallbacksTheirRequestsNamed)
{
    // Each callback sends what it got back as a command without callback,
    // which the server prints.
    const std::string script = R"(
def onReply(output) { RemoteExec("one " + output); }
def onReply(output, data) { RemoteExec("two " + output + " " + data); }
RemoteExec("uname", "onReply");
RemoteExec("df", "onReply", "disk");
RemoteExec("reboot");
)";
    runSession(script, [&](wxDialog&) {
        EXPECT_TRUE(serverSaid(
            "ADMIN EXEC command=" + hexText("uname") + " callback=" + hexText("onReply") + " data="));
        EXPECT_TRUE(serverSaid("ADMIN EXEC command=" + hexText("one ran uname") + " callback= data="));
        EXPECT_TRUE(serverSaid("ADMIN EXEC command=" + hexText("two ran df disk") + " callback= data="));
        EXPECT_TRUE(serverSaid("ADMIN EXEC command=" + hexText("reboot") + " callback= data="));
    });
    EXPECT_EQ(link.received(MSG_REMOTE_EXEC).size(), 5U);
    // "uname" alone: 12 + 5 + 7 bytes.
    EXPECT_EQ(link.received(MSG_REMOTE_EXEC).front().payloadLength, 24U);
    EXPECT_EQ(link.server().output().find("ADMIN UNREADABLE"), std::string::npos);
}

TEST_F(ScriptRequestsRoadTest, aNewPasswordKeysTheNextRequestAndItsReply)
{
    const std::string script = R"(
def changed(output) {
  SetAdminPassword("new-pw");
  RemoteExec("after " + GetAdminPassword(), "done");
}
def done(output) { RemoteExec("finished " + output); }
RemoteExec("before", "changed");
)";
    runSession(script, [&](wxDialog&) {
        EXPECT_TRUE(serverSaid("ADMIN PASSWORD old=" + hexText(kRoadPassword) + " new=" + hexText("new-pw")));
        EXPECT_TRUE(
            serverSaid("ADMIN EXEC command=" + hexText("finished ran after new-pw") + " callback= data="));
    });
    const auto change = link.received(MSG_SET_ADMIN_PASSWORD);
    ASSERT_EQ(change.size(), 1U);
    EXPECT_EQ(change[0].payloadLength, 7U) << "one byte longer than the password";
    EXPECT_EQ(change[0].payload, peerEncipher(kRoadPassword, std::string("new-pw\0", 7)));
    EXPECT_EQ(link.server().output().find("ADMIN UNREADABLE"), std::string::npos);
}

TEST_F(ScriptRequestsRoadTest, onceTheConnectionIsGoneThePasswordCannotChange)
{
    const std::string script = R"(
def buttonClicked(name) { SetAdminPassword("never"); }
RemoteExec("hello");
)";
    LogCapture log;
    runSession(script, [&](wxDialog& dialog) {
        EXPECT_TRUE(serverSaid("ADMIN EXEC command=" + hexText("hello") + " callback= data="));
        BusSpy connectionEvents({ BUS_CONNECTION_EVENT });
        ASSERT_TRUE(link.server().command("close"));
        ASSERT_TRUE(pumpUntil([&] {
            for (std::size_t n = 0; n < connectionEvents.count(BUS_CONNECTION_EVENT); ++n) {
                const auto event = connectionEvents.payload<ConnectionEvent>(BUS_CONNECTION_EVENT, n);
                if (event && event->connectionId == kRoadConnection
                    && (event->state & ConnectionEvent::kStateClosed) != 0)
                    return true;
            }
            return false;
        }));
        wxButton* button = XRCCTRL(dialog, "applyButton", wxButton);
        ASSERT_NE(button, nullptr);
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        button->ProcessWindowEvent(click);
    });
    EXPECT_TRUE(log.contains("the server's connection has closed; the password stays"));
    EXPECT_TRUE(link.received(MSG_SET_ADMIN_PASSWORD).empty());
}

// A package written for the whole language, as a server writes it: its
// dialog opens, and what its script computes leaves for the server as a
// command the server prints.
TEST_F(ScriptRequestsRoadTest, aScriptOfTheWholeLanguageOpensItsDialogAndReportsToItsServer)
{
    const std::string script = R"(
class Setting {
  attr name
  attr value
  def Setting(n, v) { this.name = n; this.value = v; }
  def shown() { return this.name + "=" + this.value; }
}
def size_class(x) : x > 2 { return "big"; }
def size_class(x) { return "small"; }
def spelled(n) {
  var out = "";
  switch (n) {
    case (1) { out = "one"; break; }
    case (2) { out = "two"; }
    default { out += "+more"; }
  }
  return out;
}
var parts = [];
try {
  var setting = Setting("host", trim("  nas.lan  "));
  parts.push_back(setting.shown());
  parts.push_back(size_class(5) + "," + size_class(1));
  parts.push_back(spelled(1) + "," + spelled(2));
  var squares = map(filter([1..10], fun(x) { return x % 2 == 0; }), fun(x) { return to_string(x * x); });
  parts.push_back(join(squares, "+"));
  var path = "/etc/qv/admin.conf";
  parts.push_back(path.substr(path.rfind("/") + 1, path.size()));
} finally {
  parts.push_back("finally");
}
RemoteExec(join(parts, ";"));
)";
    bool opened = false;
    LogCapture log;
    runSession(script, [&](wxDialog& dialog) {
        opened = dialog.GetName() == "mainDialog";
        EXPECT_TRUE(serverSaid("ADMIN EXEC command="
            + hexText("host=nas.lan;big,small;one,two+more;4+16+36+64+100;admin.conf;finally")
            + " callback= data="))
            << link.server().output();
    });
    EXPECT_TRUE(opened);
    EXPECT_EQ(log.messages(wxLOG_Error), std::vector<std::string> {});
}

// A hostile script under the session's own limits: every reply adds a
// megabyte to what its globals hold. The engine's budget for all its data
// ends that with a script error long before a thousand replies, and the
// session stays open and answers the replies after it.
TEST_F(ScriptRequestsRoadTest, aReplyCallbackThatHoardsAMegabyteEachTimeReachesTheBudget)
{
    constexpr int kReplies = 1000;
    constexpr std::size_t kMegabyte = std::size_t { 1 } << 20;
    const std::string script = R"(
global chunk = "x";
while (chunk.size() < 1048576) { chunk += chunk; }
global hoard = [];
def hoardIt(output) { hoard.push_back(chunk); }
def reportHoard(output) { RemoteExec("held " + to_string(hoard.size())); }
)";
    LogCapture log;
    runSession(script, [&](wxDialog&) {
        for (int n = 0; n < kReplies; ++n) {
            const AdminRecord record { .first = "", .second = n + 1 < kReplies ? "hoardIt" : "reportHoard", .third = "" };
            RemoteExecResponse response;
            response.connectionId = kRoadConnection;
            response.data = *AdminCipher::apply(kRoadPassword, AdminCipher::Direction::Encipher, record.encode());
            Bus::post(BUS_REMOTE_EXEC_RESPONSE, response);
            // Each one dispatched at once, as replies come in one by one.
            wxTheApp->ProcessPendingEvents();
        }
        EXPECT_TRUE(pumpUntil([&] { return link.server().output().find("ADMIN EXEC command=" + hexText("held ")) != std::string::npos; }))
            << "the session no longer answers";
    });
    const std::size_t budget = ScriptFileFunctions::engineLimits().maxLiveBytes;
    for (const std::string& line : log.messages(wxLOG_Error)) {
        EXPECT_NE(line.find("handleRemoteExecResponse script failed"), std::string::npos) << line;
        EXPECT_NE(line.find("exceeds the budget of " + std::to_string(budget)), std::string::npos) << line;
    }
    // Refused from the reply that would pass the budget on. The failures'
    // lines are rate-limited: those left out are counted once their second
    // is over.
    const std::size_t held = budget / kMegabyte;
    // Each failure is one kind of line: the reply that would pass the
    // budget. How far past it says may differ by a few bytes from one
    // failure to the next (what a failed run's error takes is counted
    // where the allocator counts every block), so that figure is left out.
    const auto ofOneKind = [](std::vector<std::string> lines) {
        static const std::regex kFigure("script data of [0-9]+ bytes");
        for (std::string& line : lines)
            line = std::regex_replace(line, kFigure, "script data of N bytes");
        return lines;
    };
    const std::vector<std::string> errors = ofOneKind(log.messages(wxLOG_Error));
    ASSERT_FALSE(errors.empty());
    const std::string failureLine = errors.front();
    CountedLines failures;
    EXPECT_TRUE(pumpUntil([&] {
        LimitedLog::sweep();
        failures = CountedLines::of(ofOneKind(log.messages(wxLOG_Error)), failureLine);
        return failures.total() + held + 1 >= static_cast<std::size_t>(kReplies - 1);
    })) << failures.written << " written, " << failures.counted << " counted";
    EXPECT_GT(failures.written, 0U);
    // What the script still holds after the last reply: within the budget.
    const std::string output = link.server().output();
    const std::string marker = "ADMIN EXEC command=";
    const auto at = output.find(marker + hexText("held "));
    ASSERT_NE(at, std::string::npos);
    const std::string heldHex = output.substr(at + marker.size(), output.find(' ', at + marker.size()) - at - marker.size());
    std::string heldText;
    for (std::size_t n = 0; n + 1 < heldHex.size(); n += 2)
        heldText += static_cast<char>(std::stoi(heldHex.substr(n, 2), nullptr, 16));
    EXPECT_LE(std::stoul(heldText.substr(5)), held);
}

// A package whose script calls Log in a loop as it starts, far faster than
// the rate: the log keeps the first lines of it and says how many more
// like them there were. (An endless loop ends only at the step limit,
// which the sanitized build takes some twenty seconds to reach; a shorter
// loop shows the same.)
TEST_F(ScriptRequestsRoadTest, aScriptLoggingInATightLoopLeavesItsFirstLinesAndACount)
{
    LogCapture log;
    runSession("var n = 0;\nwhile (n < 20000) { Log(\"spin\"); n = n + 1; }\n", [](wxDialog&) {});
    CountedLines spins;
    EXPECT_TRUE(pumpUntil([&] {
        LimitedLog::sweep();
        spins = CountedLines::of(log.messages(wxLOG_Message), "spin");
        return spins.countLines != 0;
    })) << spins.written << " written";
    EXPECT_FALSE(spins.countedFirst);
    EXPECT_GE(spins.written, LogRateLimiter::kLinesPerWindow);
    EXPECT_LE(spins.written, (spins.countLines + 1) * LogRateLimiter::kLinesPerWindow);
    EXPECT_GT(spins.counted, spins.written);
}

} // namespace
