// An administration session whose script talks to a server over a real
// connection, with the program's own protocol handler, to the tests'
// stand-in server, which deciphers the requests with a cipher of its own,
// runs "commands" and answers under its administration password.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/textdlg.h>
#include <wx/xrc/xmlres.h>

#include "AdminSessionTest.h"
#include "BusSpy.h"
#include "CipherPeer.h"
#include "ConnectionEvent.h"
#include "FakeApplication.h"
#include "FakeServerConnection.h"
#include "LogCapture.h"
#include "MessageType.h"
#include "ModalAnswerer.h"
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

} // namespace
