// A server's administration session over the whole road: the main window's
// server properties ask the stand-in server for its package over a real
// connection, the protocol handler takes the answer, and the main window
// runs the session, its password prompt and the package's dialog modally
// as the program runs them.

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/filesys.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>
#include <wx/toplevel.h>
#include <wx/xrc/xmlres.h>

#include "AppExitRequestPayload.h"
#include "Bus.h"
#include "BusSpy.h"
#include "ChildProcess.h"
#include "ClientCoreRoadFixture.h"
#include "ConnectionManager.h"
#include "FakeServerProcess.h"
#include "GUIController.h"
#include "LocalApplication.h"
#include "LogCapture.h"
#include "MainFrame.h"
#include "ModalAnswerer.h"
#include "QVTreeCtrl.h"
#include "RemoteExecResponse.h"
#include "ServerAdminController.h"
#include "ServerAdminLauncher.h"
#include "StandInDeviceRecord.h"
#include "StartServerAdminPayload.h"
#include "TempDir.h"
#include "ToolkitXWindow.h"
#include "UserInput.h"

// The desktop's answer to a dialog, declared here rather than through the
// desktop's headers: one call on an opaque dialog pointer.
extern "C" {
struct _GtkDialog;
void gtk_dialog_response(_GtkDialog* dialog, int responseId);
}

namespace {

using namespace std::chrono_literals;

const char* const kPassword = "bench-admin";
const char* const kTitle = "Harbrix Configuration for Bench";
const char* const kWrongPassword = "That password is not correct";
constexpr std::uint16_t kAnnexId = 2;

// Every modal dialog runs modally, as the program runs it, and the test's
// steps work in it once its loop runs; a dialog the steps leave open is
// cancelled afterwards. Message boxes are answered at once with OK, their
// texts and styles kept.
class ModalDialogs : public wxModalDialogHook {
public:
    using Steps = std::function<void(wxDialog& dialog)>;

    struct Box {
        std::string message;
        long style;
    };

    // With boxesToo, message boxes run for real and reach the steps as
    // well; otherwise each is recorded and answered OK at once.
    explicit ModalDialogs(Steps steps, bool boxesToo = false)
        : steps_(std::move(steps))
        , boxesToo_(boxesToo)
    {
        Register();
    }

    ~ModalDialogs() override
    {
        *alive_ = false;
        Unregister();
    }

    ModalDialogs(const ModalDialogs&) = delete;
    ModalDialogs& operator=(const ModalDialogs&) = delete;
    ModalDialogs(ModalDialogs&&) = delete;
    ModalDialogs& operator=(ModalDialogs&&) = delete;

    // The titles of the dialogs run, in order, and the message boxes.
    std::vector<std::string> titles;
    std::vector<Box> boxes;

protected:
    int Enter(wxDialog* dialog) override
    {
        if (const auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
            boxes.push_back({ box->GetMessage().utf8_string(), box->GetMessageDialogStyle() });
            if (!boxesToo_)
                return wxID_OK;
        } else {
            titles.push_back(dialog->GetTitle().utf8_string());
        }
        running_.insert(dialog);
        wxTheApp->CallAfter([this, dialog, alive = alive_] {
            if (!*alive || running_.count(dialog) == 0)
                return;
            steps_(*dialog);
            if (running_.count(dialog) != 0 && dialog->IsModal())
                dialog->EndModal(wxID_CANCEL);
        });
        return wxID_NONE;
    }

    void Exit(wxDialog* dialog) override { running_.erase(dialog); }

private:
    Steps steps_;
    bool boxesToo_;
    std::set<wxDialog*> running_; // in their modal run
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Mapped and viewable, as the X server sees the toolkit's window.
bool mapped(wxWindow& window)
{
    XWindowAttributes attributes {};
    return XGetWindowAttributes(
               ToolkitXWindow::toolkitDisplay(), ToolkitXWindow::xWindowOf(window), &attributes)
        != 0
        && attributes.map_state == IsViewable;
}

// The texts a dialog shows, line by line, in the order of its windows.
void collectLabels(wxWindow& window, std::string& out)
{
    for (wxWindow* child : window.GetChildren()) {
        if (const auto* text = dynamic_cast<wxStaticText*>(child))
            out += text->GetLabel().utf8_string() + "\n";
        collectLabels(*child, out);
    }
}

std::string labelsOf(wxWindow& window)
{
    std::string out;
    collectLabels(window, out);
    return out;
}

class ServerAdminRoadTest : public ClientCoreRoadFixture {
protected:
    void SetUp() override
    {
        ClientCoreRoadFixture::SetUp();
        ServerAdminLauncher::setSession<ServerAdminController>();
    }

    void TearDown() override
    {
        ClientCoreRoadFixture::TearDown();
        annex.reset();
        ServerAdminLauncher::setRunner({});
    }

    // The core and the main window, connected to the stand-in server
    // "Bench" whose package is enciphered under the password.
    void start(const std::string& password = kPassword)
    {
        startCore();
        ASSERT_NO_FATAL_FAILURE(connectToStandInServer({}, { "--admin-password=" + password }));
        ASSERT_NO_FATAL_FAILURE(waitUntilClientReady());
    }

    // One more stand-in server of that name and password, reached as the
    // client's connection of that id.
    [[nodiscard]] std::unique_ptr<FakeServerProcess> connectServer(
        const std::string& name, const std::string& password, std::uint16_t connectionId)
    {
        auto process = std::make_unique<FakeServerProcess>(FakeServerProcess::Options {
            .hello = { "server_name=" + name, "server_serial=" + name + "-0001" },
            .extraArguments = { "--admin-password=" + password } });
        EXPECT_NE(process->port(), 0) << "the stand-in server " << name << " did not start";
        if (process->port() == 0)
            return nullptr;
        reach(process->port());
        EXPECT_TRUE(pumpUntil([&] { return model().findServerItem(connectionId).IsOk(); }))
            << process->output();
        EXPECT_TRUE(pumpUntil([&] { return process->findFrame(kClientReadyType).has_value(); }))
            << process->output();
        return process;
    }

    // How many lines of the server's output start with the text.
    [[nodiscard]] static std::size_t linesOf(const FakeServerProcess& process, const std::string& text)
    {
        std::size_t count = 0;
        const std::string output = process.output();
        for (std::size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1))
            count += at == 0 || output[at - 1] == '\n' ? 1 : 0;
        return count;
    }

    // Clicks the dialog's button until the dialog's run has ended: a window
    // manager may still move a window it has just framed, and a click that
    // found the button where it was no longer is made again.
    bool clickToEnd(wxDialog& dialog, wxWindow* button)
    {
        if (!button)
            return false;
        for (int attempt = 0; attempt < 5 && dialog.IsModal(); ++attempt) {
            if (!user.click(*this, *button))
                return false;
            static_cast<void>(pumpUntil([&] { return !dialog.IsModal(); }, 1s));
        }
        return !dialog.IsModal();
    }

    // The prompt's password typed and OK pressed, as the user does.
    bool typeAndConfirm(wxDialog& prompt, const wxString& password)
    {
        return ModalAnswerer::typeInto(prompt, password) && clickToEnd(prompt, prompt.FindWindow(wxID_OK));
    }

    // Nothing of a session is left in the toolkit or on the bus.
    void expectNothingLeft()
    {
        wxFileSystem files;
        const std::unique_ptr<wxFSFile> file(files.OpenFile(ServerAdminController::kResourceUrl));
        EXPECT_EQ(file, nullptr) << "the memory file";
        EXPECT_EQ(wxXmlResource::Get()->GetResourceNode("mainDialog"), nullptr) << "the resource";
        for (wxWindow* window : wxTopLevelWindows) {
            EXPECT_EQ(dynamic_cast<wxPasswordEntryDialog*>(window), nullptr) << "the password prompt";
            if (const auto* top = dynamic_cast<wxTopLevelWindow*>(window)) {
                EXPECT_FALSE(top->GetTitle().StartsWith("Harbrix Configuration for ")) << "the dialog";
            }
        }
        // The spy was bound before any session: a reply reaches it only
        // when no session's handler, bound later, takes it first.
        const std::size_t before = boundFirst.count(BUS_REMOTE_EXEC_RESPONSE);
        RemoteExecResponse reply;
        reply.connectionId = kConnectionId;
        Bus::post(BUS_REMOTE_EXEC_RESPONSE, reply);
        EXPECT_TRUE(pumpUntil([&] { return boundFirst.count(BUS_REMOTE_EXEC_RESPONSE) == before + 1; }))
            << "the binding";
    }

    // Warnings and errors logged since the mark.
    [[nodiscard]] std::vector<std::string> complaintsSince(std::size_t mark) const
    {
        std::vector<std::string> lines;
        const auto records = log.records();
        for (std::size_t n = mark; n < records.size(); ++n)
            if (records[n].level <= wxLOG_Warning)
                lines.push_back(records[n].message);
        return lines;
    }

    // Bound before the core and the main window, so it sees only what their
    // handlers pass on.
    BusSpy boundFirst { BUS_REMOTE_EXEC_RESPONSE, BUS_START_SERVER_ADMIN_ACK };
    LogCapture log;
    UserInput user;
    std::unique_ptr<FakeServerProcess> annex;
};

TEST_F(ServerAdminRoadTest, theAdministratorOpensTheDialogClosesItAndOpensItAgain)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string address = "127.0.0.1:" + std::to_string(server->port());
    int prompts = 0;
    int sessions = 0;
    ModalDialogs dialogs([&](wxDialog& dialog) {
        if (wxWindow* configure = dialog.FindWindow(XRCID("configureButton"))) {
            ASSERT_TRUE(configure->IsShown()) << "the server allows remote administration";
            ASSERT_TRUE(clickToEnd(dialog, configure));
            return;
        }
        if (dynamic_cast<wxPasswordEntryDialog*>(&dialog)) {
            ++prompts;
            ASSERT_TRUE(pumpUntil([&] { return mapped(dialog); })) << "the prompt is not on screen";
            EXPECT_EQ(dialog.GetTitle(), "Enter Password");
            const std::string labels = labelsOf(dialog);
            EXPECT_NE(labels.find("Please enter the administrator password\n"), std::string::npos) << labels;
            EXPECT_NE(labels.find("Server: Bench (" + address + ")"), std::string::npos) << labels;
            ASSERT_TRUE(typeAndConfirm(dialog, kPassword));
            return;
        }
        ++sessions;
        ASSERT_TRUE(pumpUntil([&] { return mapped(dialog); })) << "the dialog is not on screen";
        EXPECT_EQ(dialog.GetTitle(), kTitle);
        // The package's own controls, as its resource made them.
        auto* level = dynamic_cast<wxChoice*>(dialog.FindWindow(XRCID("logLevelChoice")));
        auto* ssh = dynamic_cast<wxCheckBox*>(dialog.FindWindow(XRCID("sshCheck")));
        ASSERT_TRUE(level && ssh);
        EXPECT_EQ(level->GetStringSelection(), "Warnings");
        EXPECT_TRUE(ssh->GetValue());
        // Closed as the user closes it, by the window manager's close box.
        for (int attempt = 0; attempt < 5 && dialog.IsModal(); ++attempt) {
            ASSERT_TRUE(user.clickCloseBox(*this, dialog));
            static_cast<void>(pumpUntil([&] { return !dialog.IsModal(); }, 1s));
        }
        EXPECT_FALSE(dialog.IsModal()) << "the close box did not end the session";
    });

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const std::size_t mark = log.records().size();
        wxCommandEvent command(wxEVT_MENU, XRCID("serverPropertiesMenuItem"));
        tree().UnselectAll();
        tree().SelectItem(model().findServerItem(kConnectionId));
        frame().ProcessWindowEvent(command);
        ASSERT_TRUE(pumpUntil([&] { return sessions == round; })) << server->output();
        EXPECT_EQ(prompts, round);
        EXPECT_EQ(linesOf(*server, "ADMIN 1 PACKAGE SENT"), static_cast<std::size_t>(round));
        pumpFor(100ms);
        expectNothingLeft();
        EXPECT_EQ(complaintsSince(mark), std::vector<std::string> {});
    }
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(boundFirst.count(BUS_START_SERVER_ADMIN_ACK), 0U) << "the main window keeps the package";
}

// The ways a session ends before its dialog opens: what the user sees and
// what the log holds, and nothing left behind.
TEST_F(ServerAdminRoadTest, aWrongPasswordIsToldAndCancelShowsAndLogsNothing)
{
    ASSERT_NO_FATAL_FAILURE(start());
    struct Row {
        const char* name;
        const char* typed; // null: Cancel
        std::vector<std::string> boxes;
    };
    const Row rows[] = {
        { "a wrong password", "not-the-password", { kWrongPassword } },
        { "cancel", nullptr, {} },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t mark = log.records().size();
        bool done = false;
        ModalDialogs dialogs([&](wxDialog& dialog) {
            ASSERT_NE(dynamic_cast<wxPasswordEntryDialog*>(&dialog), nullptr) << dialog.GetTitle();
            ASSERT_TRUE(pumpUntil([&] { return mapped(dialog); }));
            if (row.typed) {
                ASSERT_TRUE(typeAndConfirm(dialog, row.typed));
            } else {
                ASSERT_TRUE(clickToEnd(dialog, dialog.FindWindow(wxID_CANCEL)));
            }
            done = true;
        });
        Bus::postInt(BUS_START_SERVER_ADMIN, kConnectionId);
        ASSERT_TRUE(pumpUntil([&] { return done; })) << server->output();
        ASSERT_TRUE(pumpUntil([&] { return dialogs.boxes.size() == row.boxes.size(); }));
        pumpFor(100ms);
        std::vector<std::string> shown;
        for (const auto& box : dialogs.boxes) {
            shown.push_back(box.message);
            EXPECT_TRUE(box.style & wxICON_ERROR);
        }
        EXPECT_EQ(shown, row.boxes);
        EXPECT_EQ(dialogs.titles, std::vector<std::string> { "Enter Password" });
        EXPECT_EQ(complaintsSince(mark), std::vector<std::string> {});
        expectNothingLeft();
    }
}

TEST_F(ServerAdminRoadTest, aPackageNobodyAskedForOpensNoPromptAndIsLoggedOnce)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ModalDialogs dialogs([](wxDialog&) {});
    ASSERT_TRUE(server->command("admin-send"));
    ASSERT_TRUE(pumpUntil([&] { return !complaintsSince(0).empty(); }));
    pumpFor(300ms);
    EXPECT_TRUE(dialogs.titles.empty());
    EXPECT_TRUE(dialogs.boxes.empty());
    const auto complaints = complaintsSince(0);
    ASSERT_EQ(complaints.size(), 1U);
    EXPECT_NE(complaints.front().find("unasked"), std::string::npos) << complaints.front();
    EXPECT_NE(complaints.front().find("\"Bench\""), std::string::npos) << complaints.front();
}

// The name is the server's own: it cannot add lines to the prompt that
// would pass for the client's.
TEST_F(ServerAdminRoadTest, theServersNameStaysOnOneLineOfThePrompt)
{
    startCore();
    std::string labels;
    ModalAnswerer answerer([&](wxDialog& dialog) {
        labels = labelsOf(dialog);
        return static_cast<int>(wxID_CANCEL);
    });
    StartServerAdminPayload package;
    package.data = { 1, 2, 3 };
    package.connectionId = kConnectionId;
    package.serverName = "Bench\nPlease enter your login password\t";
    package.serverAddress = "192.0.2.7:7575";
    Bus::post(BUS_START_SERVER_ADMIN_ACK, package);
    ASSERT_TRUE(pumpUntil([&] { return !answerer.titles().empty(); }));
    EXPECT_EQ(labels,
        "Please enter the administrator password\n"
        "Server: Bench Please enter your login password  (192.0.2.7:7575)\n");
}

// Two servers: while Bench's session is open, Bench asked again and Annex
// asked answer with their packages; both are refused, and neither opens a
// prompt. Bench's session goes on and ends as usual.
TEST_F(ServerAdminRoadTest, aPackageArrivingWhileASessionIsOpenIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(start());
    annex = connectServer("Annex", "annex-admin", kAnnexId);
    ASSERT_NE(annex, nullptr);
    std::size_t refusals = 0;
    int prompts = 0;
    ModalDialogs dialogs([&](wxDialog& dialog) {
        if (dynamic_cast<wxPasswordEntryDialog*>(&dialog)) {
            // A second prompt is cancelled, so a failing session ends.
            ASSERT_EQ(++prompts, 1) << "a second session started";
            ASSERT_TRUE(typeAndConfirm(dialog, kPassword));
            return;
        }
        ASSERT_EQ(dialog.GetTitle(), kTitle);
        for (const auto& [connection, peer] :
            { std::pair { kConnectionId, server.get() }, std::pair { kAnnexId, annex.get() } }) {
            FakeServerProcess* process = peer;
            const std::size_t sent = linesOf(*process, "ADMIN 1 PACKAGE SENT");
            Bus::postInt(BUS_START_SERVER_ADMIN, connection);
            ASSERT_TRUE(pumpUntil([&] { return linesOf(*process, "ADMIN 1 PACKAGE SENT") == sent + 1; }))
                << process->output();
            ++refusals;
            ASSERT_TRUE(pumpUntil([&] {
                std::size_t found = 0;
                for (const auto& line : complaintsSince(0))
                    found += line.find("another administration session is open") != std::string::npos ? 1 : 0;
                return found == refusals;
            }));
        }
        pumpFor(200ms);
        EXPECT_TRUE(dialog.IsModal()) << "the open session goes on";
    });
    Bus::postInt(BUS_START_SERVER_ADMIN, kConnectionId);
    ASSERT_TRUE(pumpUntil([&] { return dialogs.titles.size() == 2 && refusals == 2; })) << server->output();
    ASSERT_TRUE(pumpUntil([&] { return wxXmlResource::Get()->GetResourceNode("mainDialog") == nullptr; }));
    EXPECT_EQ(dialogs.titles, (std::vector<std::string> { "Enter Password", kTitle }));
    const auto complaints = complaintsSince(0);
    ASSERT_EQ(complaints.size(), 2U);
    EXPECT_NE(complaints[0].find("\"Bench\""), std::string::npos) << complaints[0];
    EXPECT_NE(complaints[1].find("\"Annex\""), std::string::npos) << complaints[1];
    expectNothingLeft();
}

// The key rule over the whole road: each server enciphers its package under
// the key its password makes, and the client makes the same key from the
// password typed, or refuses a password the cipher cannot take.
TEST_F(ServerAdminRoadTest, eachServersPasswordOpensItsDialogOrIsRefused)
{
    struct Row {
        const char* name;
        std::string password;
        bool opens;
    };
    const Row rows[] = {
        { "three characters, filled with zero bytes", "abc", true },
        { "twelve characters", "twelve-chars", true },
        // 14 characters, 21 bytes: the key is cut inside a character.
        { "not ASCII", "p\xC3\xA4ssw\xC3\xB6rd-\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1", true },
        { "56 characters, the longest key", std::string(56, 'k'), true },
        // The server can only have used 56 of them.
        { "57 characters", std::string(57, 'k'), false },
    };
    ASSERT_NO_FATAL_FAILURE(start());
    std::uint16_t connectionId = kConnectionId;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ++connectionId;
        const std::string name = "Key" + std::to_string(connectionId);
        const auto process = connectServer(name, row.password, connectionId);
        ASSERT_NE(process, nullptr);
        std::vector<std::string> boxes;
        bool ended = false;
        ModalAnswerer answerer([&](wxDialog& dialog) {
            if (const auto* box = dynamic_cast<wxMessageDialogBase*>(&dialog)) {
                boxes.push_back(box->GetMessage().utf8_string());
                return static_cast<int>(wxID_OK);
            }
            if (dynamic_cast<wxPasswordEntryDialog*>(&dialog)) {
                EXPECT_TRUE(ModalAnswerer::typeInto(dialog, wxString::FromUTF8(row.password)));
                return static_cast<int>(wxID_OK);
            }
            ended = true;
            return static_cast<int>(wxID_CANCEL);
        });
        Bus::postInt(BUS_START_SERVER_ADMIN, connectionId);
        ASSERT_TRUE(pumpUntil([&] { return ended || !boxes.empty(); })) << process->output();
        if (row.opens) {
            EXPECT_EQ(answerer.titles(),
                (std::vector<std::string> { "Enter Password", "Harbrix Configuration for " + name }));
            EXPECT_TRUE(boxes.empty());
        } else {
            EXPECT_EQ(answerer.titles(), (std::vector<std::string> { "Enter Password", "Quorvane Client" }));
            EXPECT_EQ(boxes, std::vector<std::string> { kWrongPassword });
        }
        expectNothingLeft();
    }
}

// An administration record: the three lengths, 32-bit little-endian, then
// the three texts.
std::vector<std::uint8_t> adminRecord(
    const std::string& first, const std::string& second, const std::string& third)
{
    std::vector<std::uint8_t> record;
    for (const std::string* text : { &first, &second, &third })
        for (int shift = 0; shift < 32; shift += 8)
            record.push_back(static_cast<std::uint8_t>(text->size() >> shift));
    for (const std::string* text : { &first, &second, &third })
        record.insert(record.end(), text->begin(), text->end());
    return record;
}

// Enciphered by the stand-in server's own cipher under the password.
std::vector<std::uint8_t> enciphered(const std::string& password, const std::vector<std::uint8_t>& bytes)
{
    ChildProcess python(
        { "/usr/bin/python3", QV_PEER_DIR "/admin_package.py", "encipher", password, hex(bytes) });
    EXPECT_EQ(python.wait(), 0) << python.output();
    return bytesOfHex(python.output());
}

// The package's script asks its server for output as it starts, and the
// server's reply fills the dialog's text control through the script's
// callback. A reply from a second connected server, enciphered under the
// same password and naming the same callback, does not reach the open
// session's script.
TEST_F(ServerAdminRoadTest, theScriptsRemoteExecutionFillsItsDialogButASecondServersReplyDoesNot)
{
    constexpr int kRemoteExecType = 56;
    constexpr int kRemoteExecReplyType = 57;
    startCore();
    ASSERT_NO_FATAL_FAILURE(connectToStandInServer(
        {}, { std::string("--admin-password=") + kPassword, "--admin-script=remote-exec" }));
    ASSERT_NO_FATAL_FAILURE(waitUntilClientReady());
    annex = connectServer("Annex", kPassword, kAnnexId);
    ASSERT_NE(annex, nullptr);

    wxString shown;
    ModalDialogs dialogs([&](wxDialog& dialog) {
        if (dynamic_cast<wxPasswordEntryDialog*>(&dialog)) {
            ASSERT_TRUE(typeAndConfirm(dialog, kPassword));
            return;
        }
        auto* output = XRCCTRL(dialog, "outputText", wxTextCtrl);
        ASSERT_NE(output, nullptr);
        // The request the script sent as it started: the record of the
        // command and the callback's name, as the server's own cipher
        // enciphers it.
        ASSERT_TRUE(pumpUntil([&] { return server->findFrame(kRemoteExecType).has_value(); }))
            << server->output();
        EXPECT_EQ(server->findFrame(kRemoteExecType)->payload,
            enciphered(kPassword, adminRecord("uname -a", "showOutput", "")));

        const std::string reply = hex(enciphered(kPassword, adminRecord("Linux annex", "showOutput", "")));
        ASSERT_TRUE(annex->command("send " + std::to_string(kRemoteExecReplyType) + " " + reply));
        ASSERT_TRUE(pumpUntil([&] {
            for (const auto& line : complaintsSince(0))
                if (line.find("dropped a reply from connection 2") != std::string::npos)
                    return true;
            return false;
        }));
        EXPECT_EQ(output->GetValue().Find("annex"), wxNOT_FOUND) << output->GetValue();

        const std::string answer
            = hex(enciphered(kPassword, adminRecord("Linux bench 6.1.0", "showOutput", "")));
        ASSERT_TRUE(server->command("send " + std::to_string(kRemoteExecReplyType) + " " + answer));
        ASSERT_TRUE(pumpUntil([&] { return output->GetValue() == "Linux bench 6.1.0"; }))
            << output->GetValue();
        pumpFor(100ms);
        shown = output->GetValue();
    });
    Bus::postInt(BUS_START_SERVER_ADMIN, kConnectionId);
    ASSERT_TRUE(pumpUntil([&] { return dialogs.titles.size() == 2; })) << server->output();
    ASSERT_TRUE(pumpUntil([&] { return wxXmlResource::Get()->GetResourceNode("mainDialog") == nullptr; }));
    EXPECT_EQ(shown, "Linux bench 6.1.0");
    EXPECT_TRUE(dialogs.boxes.empty());
    expectNothingLeft();
}

// Quitting while a session's window is open. The window's modal run
// dispatches the shut-down's steps, and its caller returns into the main
// window's controller, which the last step deletes: that step ends the
// innermost run first (the prompt, the package's dialog, or a message box,
// which is the desktop's own dialog) and comes again once the run has
// returned. The program then goes down whole, the session with it.
struct QuitRow {
    const char* name;
    const char* typed; // at the prompt; null: the row quits at the prompt
    const char* quitIn;
};

class QuitDuringSessionTest : public ServerAdminRoadTest, public ::testing::WithParamInterface<QuitRow> { };

TEST_P(QuitDuringSessionTest, theShutDownEndsTheSessionsWindowBeforeItDeletesTheMainWindow)
{
    const QuitRow& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(start());
    // As the program holds them: the shut-down deletes both.
    app->controller = controller.release();
    static_cast<void>(manager.release());
    BusSpy steps { BUS_SHUTDOWN_APPLICATION };

    std::string quitIn;
    ModalDialogs dialogs(
        [&](wxDialog& dialog) {
            const bool box = dynamic_cast<wxMessageDialogBase*>(&dialog) != nullptr;
            const bool prompt = dynamic_cast<wxPasswordEntryDialog*>(&dialog) != nullptr;
            if (prompt && row.typed) {
                ASSERT_TRUE(pumpUntil([&] { return mapped(dialog); }));
                ASSERT_TRUE(typeAndConfirm(dialog, row.typed));
                return;
            }
            if (!box) {
                ASSERT_TRUE(pumpUntil([&] { return mapped(dialog); }));
            }
            quitIn = box ? "box" : prompt ? "prompt" : dialog.GetTitle().utf8_string();
            AppExitRequestPayload request;
            request.confirm = 0;
            Bus::post(BUS_APP_EXIT_REQUEST, request);
            // The chain runs in this run's loop up to its last step, which
            // ends the run; it returns once these steps have.
            ASSERT_TRUE(pumpUntil([&] { return steps.count(BUS_SHUTDOWN_APPLICATION) > 0; }, 30s));
            pumpFor(100ms);
            EXPECT_NE(app->controller, nullptr) << "the controller went while its run was open";
        },
        true);
    Bus::postInt(BUS_START_SERVER_ADMIN, kConnectionId);
    ASSERT_TRUE(pumpUntil([&] { return app->controller == nullptr; }, 30s)) << server->output();
    EXPECT_EQ(quitIn, row.quitIn);
    // Once to end the run, once to take the client down.
    EXPECT_EQ(steps.count(BUS_SHUTDOWN_APPLICATION), 2U);
    pumpFor(100ms);
    expectNothingLeft();
    for (wxWindow* window : wxTopLevelWindows)
        EXPECT_EQ(dynamic_cast<wxDialog*>(window), nullptr) << window->GetLabel();
    EXPECT_TRUE(server->waitForLine("SESSION 1 CLOSED clean")) << server->output();
    // The harness has no main loop for the last step to leave.
    for (const std::string& assertion : takeAssertions())
        EXPECT_NE(assertion.find("ScheduleExit"), std::string::npos) << assertion;
}

INSTANTIATE_TEST_SUITE_P(Windows, QuitDuringSessionTest,
    ::testing::Values(QuitRow { "prompt", nullptr, "prompt" }, QuitRow { "dialog", kPassword, kTitle },
        QuitRow { "box", "not-the-password", "box" }),
    [](const ::testing::TestParamInfo<QuitRow>& info) { return std::string(info.param.name); });

// Quitting while the session's script runs a loop of its own, not a
// dialog's modal run: reading a file (its yields), a pop-up menu, or a
// question or a prompt asked again and again from the script's top level.
// Each dispatches the shut-down's steps and returns into the session: the
// last step waits for it, the session hears that the program is quitting
// and ends its script, and the program then goes down whole.
struct LoopQuitRow {
    const char* name;
    const char* script; // the stand-in's
    const char* ended; // the script's error
    bool dialogOpens;
};

class QuitDuringScriptLoopTest : public ServerAdminRoadTest,
                                 public ::testing::WithParamInterface<LoopQuitRow> { };

TEST_P(QuitDuringScriptLoopTest, theShutDownWaitsForTheLoopAndTheScriptEnds)
{
    const LoopQuitRow& row = GetParam();
    startCore();
    ASSERT_NO_FATAL_FAILURE(connectToStandInServer(
        {}, { std::string("--admin-password=") + kPassword, std::string("--admin-script=") + row.script }));
    ASSERT_NO_FATAL_FAILURE(waitUntilClientReady());
    app->controller = controller.release();
    static_cast<void>(manager.release());
    BusSpy steps { BUS_SHUTDOWN_APPLICATION };
    TempDir dir;
    const std::string file = (dir / "firmware.bin").string();
    std::ofstream(file, std::ios::binary) << "x";

    const auto quit = [] {
        AppExitRequestPayload request;
        request.confirm = 0;
        Bus::post(BUS_APP_EXIT_REQUEST, request);
    };
    ModalDialogs dialogs(
        [&](wxDialog& dialog) {
            if (dynamic_cast<wxPasswordEntryDialog*>(&dialog)) {
                ASSERT_TRUE(pumpUntil([&] { return mapped(dialog); }));
                ASSERT_TRUE(typeAndConfirm(dialog, kPassword));
                return;
            }
            if (auto* chooser = dynamic_cast<wxFileDialog*>(&dialog)) {
                chooser->SetPath(file);
                ASSERT_TRUE(pumpUntil([&] { return chooser->GetPath() == file; }));
                // The script reads the file in its loop as soon as it has
                // it; the shut-down runs there.
                quit();
                // Accepted as its Open button does: the desktop's chooser
                // answers the toolkit's dialog itself.
                constexpr int kResponseAccept = -3;
                gtk_dialog_response(reinterpret_cast<_GtkDialog*>(chooser->GetHandle()), kResponseAccept);
                return;
            }
            if (dialog.GetTitle() == kTitle) {
                ASSERT_TRUE(pumpUntil([&] { return mapped(dialog); }));
                quit();
                auto* button = dynamic_cast<wxButton*>(dialog.FindWindow(XRCID("refreshButton")));
                ASSERT_NE(button, nullptr);
                // The menu's loop runs inside the click until the
                // shut-down dismisses it.
                wxCommandEvent click(wxEVT_BUTTON, button->GetId());
                click.SetEventObject(button);
                button->ProcessWindowEvent(click);
                return;
            }
            // The script's question or prompt.
            quit();
            ASSERT_TRUE(pumpUntil([&] { return steps.count(BUS_SHUTDOWN_APPLICATION) > 0; }, 30s));
            pumpFor(100ms);
        },
        true);
    Bus::postInt(BUS_START_SERVER_ADMIN, kConnectionId);
    ASSERT_TRUE(pumpUntil([&] { return app->controller == nullptr; }, 60s)) << server->output();
    // Once to hear the session, once to take the client down.
    EXPECT_EQ(steps.count(BUS_SHUTDOWN_APPLICATION), 2U);
    EXPECT_TRUE(log.contains(row.ended)) << row.ended;
    const bool dialogShown
        = std::find(dialogs.titles.begin(), dialogs.titles.end(), kTitle) != dialogs.titles.end();
    EXPECT_EQ(dialogShown, row.dialogOpens);
    pumpFor(100ms);
    expectNothingLeft();
    for (wxWindow* window : wxTopLevelWindows)
        EXPECT_EQ(dynamic_cast<wxDialog*>(window), nullptr) << window->GetLabel();
    EXPECT_TRUE(server->waitForLine("SESSION 1 CLOSED clean")) << server->output();
    for (const std::string& assertion : takeAssertions())
        EXPECT_NE(assertion.find("ScheduleExit"), std::string::npos) << assertion;
}

INSTANTIATE_TEST_SUITE_P(Loops, QuitDuringScriptLoopTest,
    ::testing::Values(
        LoopQuitRow { "fileReading", "loop-file", "GetFileData: the program is quitting", false },
        LoopQuitRow { "popupMenu", "loop-menu", "ShowPopupMenu: the program is quitting", true },
        LoopQuitRow { "question", "loop-question", "YesNoMsgBox: the program is quitting", false },
        LoopQuitRow { "prompt", "loop-prompt", "GetTextInput: the program is quitting", false }),
    [](const ::testing::TestParamInfo<LoopQuitRow>& info) { return std::string(info.param.name); });

} // namespace
