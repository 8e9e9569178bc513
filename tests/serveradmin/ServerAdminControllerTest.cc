// A server's administration session on a virtual display: packages
// enciphered by an encipherer written apart from the client's (Python),
// the password prompt and the package's dialog answered through the modal
// hook, the script's functions reached by the controls and by replies.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/filesys.h>
#include <wx/fs_mem.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>
#include <wx/xrc/xmlres.h>

#include "AdminCipher.h"
#include "AdminRecord.h"
#include "AdminSessionTest.h"
#include "Bus.h"
#include "BusSpy.h"
#include "CipherPeer.h"
#include "ConnectionEvent.h"
#include "LogCapture.h"
#include "MessageBoxEvent.h"
#include "ModalAnswerer.h"
#include "RemoteExecResponse.h"
#include "ScriptFileFunctions.h"
#include "ServerAdminController.h"
#include "StartServerAdminPayload.h"
#include "TempDir.h"

namespace {

using namespace std::chrono_literals;

constexpr std::int32_t kSessionConnection = 5;
const char* const kPassword = "admin-pw";

// The script reached by every control and reply throws a text made of its
// arguments, which the log then holds.
const char* const kScript = R"(
def buttonClicked(name) { throw("button " + name); }
def choiceSelected(name, item) { throw("choice " + name + " " + item); }
def checkClicked(name, checked) { if (checked) { throw("check " + name + " on"); } throw("check " + name + " off"); }
def radioButtonClicked(name) { throw("radio " + name); }
def onReply(output) { throw("reply1 " + output); }
def onReply(output, data) { throw("reply2 " + output + " " + data); }
)";

std::string dialogXml(const std::string& script, bool withDialog = true)
{
    std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<resource xmlns="http://www.wxwidgets.org/wxxrc" version="2.5.3.0">
)";
    if (withDialog)
        xml += R"(<object class="wxDialog" name="mainDialog">
  <title>Admin</title>
  <object class="wxBoxSizer">
    <orient>wxVERTICAL</orient>
    <object class="sizeritem"><object class="wxButton" name="applyButton"><label>Apply</label></object></object>
    <object class="sizeritem"><object class="wxChoice" name="modeChoice"><content><item>fast</item><item>safe</item></content></object></object>
    <object class="sizeritem"><object class="wxCheckBox" name="enableCheck"><label>Enable</label></object></object>
    <object class="sizeritem"><object class="wxRadioButton" name="radioA"><label>A</label></object></object>
  </object>
</object>
)";
    if (!script.empty())
        xml += "<object class=\"script\" name=\"script\"><![CDATA[" + script + "]]></object>\n";
    return xml + "</resource>\n";
}

// Enciphered by the other encipherer under the password's key.
std::vector<std::uint8_t> enciphered(const std::string& password, const std::string& text)
{
    return peerEncipher(password, text);
}

StartServerAdminPayload package(const std::vector<std::uint8_t>& data)
{
    StartServerAdminPayload request;
    request.data = data;
    request.connectionId = kSessionConnection;
    request.serverName = "Bench";
    return request;
}

class ServerAdminControllerTest : public AdminSessionTest {
protected:
    // Runs one session: the prompt answered with the password (or
    // cancelled), the package's dialog handed to inDialog.
    void runSession(const StartServerAdminPayload& request, const wxString& password,
        const std::function<void(wxDialog&)>& inDialog = {})
    {
        ModalAnswerer answerer([&](wxDialog& dialog) {
            if (dynamic_cast<wxPasswordEntryDialog*>(&dialog) != nullptr) {
                if (password.empty())
                    return static_cast<int>(wxID_CANCEL);
                EXPECT_TRUE(ModalAnswerer::typeInto(dialog, password));
                return static_cast<int>(wxID_OK);
            }
            dialogTitle = dialog.GetTitle();
            if (inDialog)
                inDialog(dialog);
            return static_cast<int>(wxID_CANCEL);
        });
        {
            ServerAdminController session(nullptr, request);
        }
        prompts = answerer.titles().size();
    }

    // Nothing of a session is left in the toolkit.
    void expectNothingLeft()
    {
        wxFileSystem files;
        const std::unique_ptr<wxFSFile> file(files.OpenFile(ServerAdminController::kResourceUrl));
        EXPECT_EQ(file, nullptr) << "the memory file";
        EXPECT_EQ(wxXmlResource::Get()->GetResourceNode("mainDialog"), nullptr) << "the resource";
        // A reply finds no session: it reaches the handlers bound before.
        BusSpy spy({ BUS_REMOTE_EXEC_RESPONSE });
        RemoteExecResponse reply;
        reply.connectionId = kSessionConnection;
        Bus::post(BUS_REMOTE_EXEC_RESPONSE, reply);
        EXPECT_TRUE(pumpUntil([&] { return spy.count(BUS_REMOTE_EXEC_RESPONSE) == 1; })) << "the binding";
    }

    wxString dialogTitle;
    std::size_t prompts = 0;
};

TEST_F(ServerAdminControllerTest, everyWayASessionEndsLeavesNothingBehind)
{
    struct Row {
        const char* name;
        std::string password; // empty: cancelled
        std::string text;
        bool wrongPassword;
        const char* logged; // the error line, if any
        bool dialogShown;
    };
    const Row rows[] = {
        { "cancelled", "", dialogXml(kScript), false, nullptr, false },
        { "a wrong password", "not-it", dialogXml(kScript), true, nullptr, false },
        { "a password too long for a key", std::string(57, 'p'), dialogXml(kScript), true, nullptr, false },
        { "no xml at all", kPassword, "just some bytes", true, nullptr, false },
        { "xml that does not load", kPassword, "<?xml version=\"1.0\"?><resource><object", true,
            "serverAdmin failed to load, did you enter the correct password?", false },
        { "no main dialog", kPassword, dialogXml(kScript, false), false,
            "No serverAdminDialog found in admin script!", false },
        { "no script", kPassword, dialogXml(""), false, "There is no script associated with this admin gui!",
            false },
        { "a script with a syntax error", kPassword, dialogXml("def broken( {"), false,
            "scriptDialogSetup caught script exception", false },
        { "a good package", kPassword, dialogXml(kScript), false, nullptr, true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Enciphered under the right password; the prompt gets the row's.
        const StartServerAdminPayload request = package(enciphered(kPassword, row.text));
        LogCapture log;
        BusSpy spy({ BUS_DISPLAY_SINGLE_MESSAGE_BOX });
        dialogTitle.clear();
        runSession(request, row.password);
        EXPECT_EQ(prompts, row.dialogShown ? 2U : 1U);
        if (row.dialogShown) {
            EXPECT_EQ(dialogTitle, "Harbrix Configuration for Bench");
        }
        pumpFor(100ms);
        EXPECT_EQ(spy.count(BUS_DISPLAY_SINGLE_MESSAGE_BOX), row.wrongPassword ? 1U : 0U);
        if (const auto box = spy.payload<MessageBoxEvent>(BUS_DISPLAY_SINGLE_MESSAGE_BOX)) {
            EXPECT_EQ(box->message, "That password is not correct");
            EXPECT_EQ(box->style, 516);
        }
        if (row.logged != nullptr) {
            EXPECT_TRUE(log.contains(row.logged)) << row.logged;
        }
        expectNothingLeft();
    }
}

TEST_F(ServerAdminControllerTest, theServerScriptsKnownFaultsAreMendedEverywhere)
{
    const std::string faults
        = "var freeSpace = to_int(result); freeSpace *= 1024; sysupgrade /tmp/firmware.bin";
    const std::string script = std::string(kScript) + "def shown() { return \"" + faults + "|" + faults
        + "\"; }\n" + "throw(shown());\n";
    LogCapture log;
    runSession(package(enciphered(kPassword, dialogXml(script))), kPassword);
    const std::string mended = "var freeSpaceInt = to_int(result); var freeSpace = freeSpaceInt * 1024ull; "
                               "sysupgrade -F /tmp/firmware.bin";
    EXPECT_TRUE(log.contains(mended + "|" + mended)) << "both of each";

    // Without them the text is as it came.
    LogCapture plain;
    runSession(package(enciphered(kPassword, dialogXml("throw(\"left as it was\");"))), kPassword);
    EXPECT_TRUE(plain.contains("left as it was"));
}

TEST_F(ServerAdminControllerTest, theControlsAndTheRepliesReachTheScriptWithTheirArguments)
{
    const auto reply = [](std::uint16_t connection, const std::string& output, const std::string& name,
                           const std::string& data) {
        AdminRecord record { .first = output, .second = name, .third = data };
        const std::vector<std::uint8_t> clear = record.encode();
        RemoteExecResponse response;
        response.connectionId = connection;
        response.data = *AdminCipher::apply(kPassword, AdminCipher::Direction::Encipher, clear);
        Bus::post(BUS_REMOTE_EXEC_RESPONSE, response);
        wxTheApp->ProcessPendingEvents();
    };
    LogCapture log;
    runSession(package(enciphered(kPassword, dialogXml(kScript))), kPassword, [&](wxDialog& dialog) {
        const auto fire = [](wxWindow* control, wxEventType type, int value, const wxString& text) {
            ASSERT_NE(control, nullptr);
            wxCommandEvent event(type, control->GetId());
            event.SetEventObject(control);
            event.SetInt(value);
            event.SetString(text);
            control->ProcessWindowEvent(event);
        };
        fire(XRCCTRL(dialog, "applyButton", wxButton), wxEVT_BUTTON, 0, "");
        fire(XRCCTRL(dialog, "modeChoice", wxChoice), wxEVT_CHOICE, 1, "safe");
        // Beyond ASCII: through the locale's multibyte conversion.
        fire(XRCCTRL(dialog, "modeChoice", wxChoice), wxEVT_CHOICE, 0, wxString::FromUTF8("s\xC3\xBBr"));
        fire(XRCCTRL(dialog, "enableCheck", wxCheckBox), wxEVT_CHECKBOX, 1, "");
        fire(XRCCTRL(dialog, "enableCheck", wxCheckBox), wxEVT_CHECKBOX, 0, "");
        fire(XRCCTRL(dialog, "radioA", wxRadioButton), wxEVT_RADIOBUTTON, 1, "");
        reply(kSessionConnection, "done", "onReply", "");
        reply(kSessionConnection, "done", "onReply", "extra");
        reply(kSessionConnection, "ignored", "", "");
        reply(kSessionConnection, "never run", "onReply(1)", "");
        reply(kSessionConnection + 1, "from elsewhere", "onReply", "");
        reply(kSessionConnection, "missing", "noSuchFunction", "");
    });
    const std::vector<std::string> errors = log.messages(wxLOG_Error);
    const auto logged = [&](const std::string& text) {
        for (const std::string& line : errors)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(logged("buttonClicked (applyButton) script failed,") && logged("button applyButton"));
    EXPECT_TRUE(
        logged("choiceSelected(modeChoice, safe) script failed,") && logged("choice modeChoice safe"));
    EXPECT_TRUE(logged("choice modeChoice s\xC3\xBBr"));
    EXPECT_TRUE(logged("checkClicked(enableCheck, 1) script failed,") && logged("check enableCheck on"));
    EXPECT_TRUE(logged("checkClicked(enableCheck, 0) script failed,") && logged("check enableCheck off"));
    EXPECT_TRUE(logged("radioButtonClicked(radioA) script failed,") && logged("radio radioA"));
    EXPECT_TRUE(logged("handleRemoteExecResponse script failed,") && logged("reply1 done"));
    EXPECT_TRUE(logged("reply2 done extra"));
    EXPECT_FALSE(logged("never run")) << "a name that is not one is never evaluated";
    EXPECT_TRUE(logged("handleRemoteExecResponse dropped a reply naming no function"));
    EXPECT_FALSE(logged("from elsewhere"));
    EXPECT_TRUE(logged("handleRemoteExecResponse dropped a reply from connection 6"));
    EXPECT_TRUE(logged("noSuchFunction"));
    EXPECT_FALSE(logged("ignored"));
}

TEST_F(ServerAdminControllerTest, aMalformedReplyIsDroppedWithOneLine)
{
    LogCapture log;
    runSession(package(enciphered(kPassword, dialogXml(kScript))), kPassword, [&](wxDialog&) {
        RemoteExecResponse response;
        response.connectionId = kSessionConnection;
        response.data = *AdminCipher::apply(
            kPassword, AdminCipher::Direction::Encipher, std::vector<std::uint8_t>(5, 1));
        Bus::post(BUS_REMOTE_EXEC_RESPONSE, response);
        wxTheApp->ProcessPendingEvents();
    });
    EXPECT_TRUE(log.contains("handleRemoteExecResponse dropped a malformed reply of 5 bytes"));
}

// Posts the server's reply, enciphered under the session's password, and
// dispatches it.
void postReply(std::uint16_t connection, const std::string& output, const std::string& name,
    const std::string& data = {})
{
    const AdminRecord record { .first = output, .second = name, .third = data };
    RemoteExecResponse response;
    response.connectionId = connection;
    response.data = *AdminCipher::apply(kPassword, AdminCipher::Direction::Encipher, record.encode());
    Bus::post(BUS_REMOTE_EXEC_RESPONSE, response);
    wxTheApp->ProcessPendingEvents();
}

// A server's reply names the function its output goes to: it may name only
// what the script defined, never an entry of the script API nor of the
// engine, though the script itself may call them. The user chose a file
// for the script, so the file entries would reach it.
TEST_F(ServerAdminControllerTest, aReplyCallsOnlyAFunctionTheScriptDefined)
{
    TempDir dir;
    const std::filesystem::path file = dir / "settings.conf";
    std::ofstream(file, std::ios::binary) << "keep me";
    const std::string script = std::string(R"(
var chosen = SelectFileForOpen("*")
def onReply(output) { Log("own " + output) }
def onReply(output, data) { Log("own " + output + " " + data) }
def DeleteFile(path, why) { Log("never") }
var kept = fun(output) { Log("lambda " + output) }
var named = Log
)");
    LogCapture log;
    BusSpy spy({ BUS_SET_ADMIN_PASSWORD, BUS_REMOTE_EXEC });
    std::vector<std::string> others;
    ModalAnswerer answerer([&](wxDialog& dialog) {
        if (dynamic_cast<wxPasswordEntryDialog*>(&dialog) != nullptr) {
            EXPECT_TRUE(ModalAnswerer::typeInto(dialog, kPassword));
            return static_cast<int>(wxID_OK);
        }
        if (auto* chooser = dynamic_cast<wxFileDialog*>(&dialog)) {
            const wxString path = wxString::FromUTF8(file.string());
            chooser->SetPath(path);
            EXPECT_TRUE(pumpUntil([&] { return chooser->GetPath() == path; }));
            return static_cast<int>(wxID_OK);
        }
        if (dialog.GetName() != "mainDialog") {
            others.push_back(dialog.GetTitle().utf8_string());
            return static_cast<int>(wxID_CANCEL);
        }
        struct Row {
            const char* output;
            const char* name;
            const char* data;
        };
        const Row refused[] = {
            { file.c_str(), "DeleteFile", "" },
            { file.c_str(), "DeleteFile", "because" },
            { file.c_str(), "AppendFile", "00ff" },
            { "taken-over", "SetAdminPassword", "" },
            { "Your password:", "GetTextInput", "" },
            { "Your password:", "GetTextInput", "x" },
            { "uname", "RemoteExec", "" },
            { "from the server", "Log", "" },
            { "from the server", "named", "" },
        };
        for (const Row& row : refused)
            postReply(kSessionConnection, row.output, row.name, row.data);
        postReply(kSessionConnection, "one", "onReply");
        postReply(kSessionConnection, "two", "onReply", "more");
        postReply(kSessionConnection, "three", "kept");
        return static_cast<int>(wxID_CANCEL);
    });
    {
        ServerAdminController session(nullptr, package(enciphered(kPassword, dialogXml(script))));
    }
    for (const char* name : { "DeleteFile", "AppendFile", "SetAdminPassword", "GetTextInput", "RemoteExec",
             "Log", "named" }) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(log.contains(std::string("handleRemoteExecResponse dropped a reply naming ") + name
            + ", which is not the script's own"));
    }
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
    EXPECT_EQ(spy.count(BUS_SET_ADMIN_PASSWORD), 0U);
    EXPECT_EQ(spy.count(BUS_REMOTE_EXEC), 0U);
    EXPECT_TRUE(others.empty()) << others.front();
    const std::vector<std::string> information = log.messages(wxLOG_Message);
    EXPECT_EQ(information, (std::vector<std::string> { "own one", "own two more", "lambda three" }));
}

// The session's connection closed: its id may be taken by the next server
// the client connects to, whose replies are not for this script.
TEST_F(ServerAdminControllerTest, aReplyOnAConnectionThatClosedIsDroppedThoughItsIdIsBack)
{
    const std::string script = "def onReply(output) { Log(\"reached \" + output) }\n";
    LogCapture log;
    runSession(package(enciphered(kPassword, dialogXml(script))), kPassword, [&](wxDialog&) {
        postReply(kSessionConnection, "before", "onReply");
        for (const std::int32_t state : { ConnectionEvent::kStateClosed,
                 ConnectionEvent::kStateConnected | ConnectionEvent::kStateHelloHandled }) {
            ConnectionEvent event;
            event.connectionId = kSessionConnection;
            event.state = state;
            Bus::post(BUS_CONNECTION_EVENT, event);
        }
        wxTheApp->ProcessPendingEvents();
        postReply(kSessionConnection, "after", "onReply");
    });
    EXPECT_EQ(log.messages(wxLOG_Message), std::vector<std::string> { "reached before" });
    EXPECT_TRUE(log.contains(
        "handleRemoteExecResponse dropped a reply from connection 5, which has closed since the session began"));
}

// A package whose dialog nests its elements past the limit is refused as
// one without a dialog, before anything walks it; one at the limit opens.
TEST_F(ServerAdminControllerTest, aDialogNestedTooDeepIsRefusedWithItsLine)
{
    const auto nested = [](const std::string& open, const std::string& close, int levels) {
        std::string inner;
        for (int n = 0; n < levels; ++n)
            inner += open;
        for (int n = 0; n < levels; ++n)
            inner += close;
        std::string xml = dialogXml(kScript);
        const std::string title = "<title>Admin</title>";
        xml.insert(xml.find(title) + title.size(), inner);
        return xml;
    };
    struct Row {
        const char* name;
        std::string text;
        bool opens;
    };
    const Row rows[] = {
        { "10,000 levels of plain elements", nested("<deep>", "</deep>", 10'000), false },
        { "10,000 levels of unknown objects", nested("<object class=\"unknown\">", "</object>", 10'000),
            false },
        { "the dialog and 255 levels below it", nested("<deep>", "</deep>", 255), true },
        { "one level more", nested("<deep>", "</deep>", 256), false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        dialogTitle.clear();
        // Too long for the other encipherer's command line; the cipher is
        // not what this tests.
        const std::vector<std::uint8_t> clear(row.text.begin(), row.text.end());
        runSession(package(*AdminCipher::apply(kPassword, AdminCipher::Direction::Encipher, clear)), kPassword);
        EXPECT_EQ(prompts, row.opens ? 2U : 1U);
        EXPECT_EQ(log.contains(
                      "No serverAdminDialog found in admin script! Its \"mainDialog\" nests deeper than 256 levels"),
            !row.opens);
        expectNothingLeft();
    }
}

// A file the user chose, read whole by the package's script through the
// session's own engine: up to the largest file the entry reads, its text
// (five characters a byte) comes back, however many steps it costs beyond
// the limit; a byte more is refused, and the script may catch that.
TEST_F(ServerAdminControllerTest, aChosenFileUpToTheLargestIsReadWhole)
{
    TempDir dir;
    const std::filesystem::path file = dir / "firmware.bin";
    const std::string script = R"(
var chosen = SelectFileForOpen("*")
try {
    Log("read " + to_string(GetFileData(chosen).size()))
} catch (e) {
    Log("refused: " + e.what())
}
)";
    struct Row {
        const char* name;
        std::uint64_t size;
        std::string logged;
    };
    const std::uint64_t largest = ScriptFileFunctions::kMaxFileDataBytes;
    const Row rows[] = {
        { "16 MiB", std::uint64_t { 16 } << 20, "read " + std::to_string((std::uint64_t { 16 } << 20) * 5) },
        { "128 MiB", largest, "read " + std::to_string(largest * 5) },
        { "128 MiB and one byte", largest + 1,
            "refused: GetFileData refused \"" + file.string() + "\": it is larger than 134217728 bytes" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Sparse: its bytes read as zeros.
        {
            std::ofstream(file, std::ios::binary);
        }
        std::filesystem::resize_file(file, row.size);
        LogCapture log;
        ModalAnswerer answerer([&](wxDialog& dialog) {
            if (dynamic_cast<wxPasswordEntryDialog*>(&dialog) != nullptr) {
                EXPECT_TRUE(ModalAnswerer::typeInto(dialog, kPassword));
                return static_cast<int>(wxID_OK);
            }
            if (auto* chooser = dynamic_cast<wxFileDialog*>(&dialog)) {
                const wxString path = wxString::FromUTF8(file.string());
                chooser->SetPath(path);
                EXPECT_TRUE(pumpUntil([&] { return chooser->GetPath() == path; }));
                return static_cast<int>(wxID_OK);
            }
            return static_cast<int>(wxID_CANCEL);
        });
        {
            ServerAdminController session(nullptr, package(enciphered(kPassword, dialogXml(script))));
        }
        EXPECT_EQ(log.messages(wxLOG_Message), std::vector<std::string> { row.logged });
        EXPECT_FALSE(log.contains("scriptDialogSetup caught script exception"));
    }
}

// The typed password is kept in the session's wiped store alone: the
// prompt, alive on the session's stack while the dialog runs, holds no
// copy of it, in its value or in its entry.
TEST_F(ServerAdminControllerTest, thePromptKeepsNoCopyOfThePassword)
{
    std::vector<std::string> held;
    runSession(package(enciphered(kPassword, dialogXml(kScript))), kPassword, [&](wxDialog&) {
        for (wxWindow* window : wxTopLevelWindows) {
            auto* prompt = dynamic_cast<wxPasswordEntryDialog*>(window);
            if (prompt == nullptr)
                continue;
            held.push_back(prompt->GetValue().utf8_string());
            for (wxWindow* child : prompt->GetChildren()) {
                if (auto* entry = dynamic_cast<wxTextCtrl*>(child))
                    held.push_back(entry->GetValue().utf8_string());
            }
        }
    });
    ASSERT_EQ(prompts, 2U) << "the dialog was shown";
    ASSERT_GE(held.size(), 2U) << "the prompt and its entry, still there";
    for (const std::string& text : held)
        EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
}

} // namespace
