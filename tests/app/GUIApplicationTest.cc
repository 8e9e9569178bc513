// Runs with the windowed application itself as the toolkit's application
// object, on a virtual display, so activation and windows are real.

#include <memory>
#include <vector>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/log.h>
#include <wx/modalhook.h>
#include <wx/textdlg.h>

#include "Bus.h"
#include "BusHandlers.h"
#include "ChildProcess.h"
#include "ConfigurationStore.h"
#include "GUIApplication.h"
#include "GetPasswordPayload.h"
#include "Mutex.h"
#include "TCPTransport.h"
#include "TempDir.h"
#include "TestPki.h"
#include "TestProgramHarness.h"

namespace {

// The downcast is unchecked. It holds because main's factory makes a GUIApplication the toolkit's
// application object, so nothing here may be called before runWithApplication has created it.
GUIApplication& application()
{
    return *static_cast<GUIApplication*>(wxApp::GetInstance());
}

// Records the ids posted on the bus that the application answers, and
// passes each on to the application's own handler.
class BusTrace : public wxEvtHandler {
public:
    // The toolkit tries the handler bound last first, so a trace made after the application's own
    // handlers sees each event ahead of them.
    BusTrace()
    {
        for (BusEventId id : kIds)
            BusHandlers::of(application()).Bind(wxEVT_THREAD, &BusTrace::record, this, id);
    }
    ~BusTrace() override
    {
        // Unbind finds an entry only by the same event type, id, method and sink, so these
        // arguments must stay in step with those of the constructor.
        for (BusEventId id : kIds)
            BusHandlers::instance().Unbind(wxEVT_THREAD, &BusTrace::record, this, id);
    }
    void record(wxThreadEvent& event)
    {
        seen.push_back(static_cast<BusEventId>(event.GetId()));
        // Without Skip the search for handlers would end here, and the application's own handler
        // for the id would not run.
        event.Skip();
    }
    std::vector<BusEventId> seen;

private:
    // Only these two ids are recorded, so an empty trace says nothing about other bus events.
    static constexpr BusEventId kIds[] = { BUS_APP_ACTIVATED, BUS_SHOW_MAIN_WINDOW };
};

// Every event here is queued from the main thread, so handling what is
// pending until nothing is left settles everything a step caused.
void settle()
{
    while (application().HasPendingEvents())
        application().ProcessPendingEvents();
}

void activate(bool active)
{
    // ProcessEvent runs the activation handlers at once, while what they post on the bus stays
    // queued until settle handles it. A trace is therefore complete when this returns.
    wxActivateEvent event(wxEVT_ACTIVATE_APP, active);
    application().ProcessEvent(event);
    settle();
}

// The window travels over the bus like any other request. Settling before the return makes sure
// the application has taken it in by the time a test activates or asks for the id.
void remember(wxWindow* window)
{
    Bus::postObject(BUS_SET_ACTIVATION_WINDOW, window);
    settle();
}

TEST(GUIApplicationTest, activationWithoutARememberedWindowAsksForTheMainWindow)
{
    BusTrace trace;
    activate(true);
    EXPECT_EQ(trace.seen, std::vector<BusEventId>({ BUS_APP_ACTIVATED, BUS_SHOW_MAIN_WINDOW }));
}

TEST(GUIApplicationTest, deactivationPostsNothing)
{
    BusTrace trace;
    activate(false);
    EXPECT_TRUE(trace.seen.empty());
}

TEST(GUIApplicationTest, activationBringsTheRememberedWindowBackInsteadOfTheMainWindow)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "viewer");
    remember(frame);
    EXPECT_EQ(application().activationWindowId(), frame->GetId());
    // The frame has to start hidden, or its being shown later would not prove that the activation
    // did it.
    ASSERT_FALSE(frame->IsShown());

    BusTrace trace;
    activate(true);
    EXPECT_EQ(trace.seen, std::vector<BusEventId>({ BUS_APP_ACTIVATED }));
    EXPECT_TRUE(frame->IsShown());
    frame->Destroy();
    settle();
}

TEST(GUIApplicationTest, activationAfterTheRememberedWindowWasDestroyedAsksForTheMainWindow)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "viewer");
    remember(frame);
    // A plain delete ends the window at once, where Destroy on a top-level window puts the
    // deletion off. The activation below thus surely finds no window.
    delete frame;

    BusTrace trace;
    activate(true);
    EXPECT_EQ(trace.seen, std::vector<BusEventId>({ BUS_APP_ACTIVATED, BUS_SHOW_MAIN_WINDOW }));
}

TEST(GUIApplicationTest, anEventWithoutAWindowLeavesTheRememberedOneAlone)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "viewer");
    remember(frame);
    remember(nullptr);
    EXPECT_EQ(application().activationWindowId(), frame->GetId());
    frame->Destroy();
    settle();
}

// Answers the key-password dialog as a user would, without showing it.
class PasswordTyper : public wxModalDialogHook {
public:
    // The hook acts on every modal dialog of the process from here until the object goes out of
    // scope, so keep it in the block whose dialogs it should answer.
    PasswordTyper(const wxString& typed, int button)
        : typed_(typed)
        , button_(button)
    {
        Register();
    }
    ~PasswordTyper() override { Unregister(); }
    int shown = 0;

protected:
    int Enter(wxDialog* dialog) override
    {
        // Counted before the cast, so a modal dialog of another kind would show up in the count
        // too.
        ++shown;
        if (auto* entry = wxDynamicCast(dialog, wxPasswordEntryDialog))
            entry->SetValue(typed_);
        // Any result but wxID_NONE makes ShowModal return it without showing the dialog. The text
        // is set even for a cancel, which lets a test see that cancelled text is dropped.
        return button_;
    }
    void Exit(wxDialog*) override { }

private:
    wxString typed_;
    int button_;
};

// Plays the requesting side on the main thread. The request carries pointers to locals, which
// works because settle runs the handler before this function returns. Nobody waits on the
// condition, so the done flag alone shows that a waiting requester would have been let go.
wxString askKeyPassword()
{
    application().bindApplicationHandlers();
    Mutex mutex;
    std::condition_variable condition;
    bool done = false;
    wxString answer;
    GetPasswordPayload request;
    request.prompt = "Password for the client key";
    request.mutex = &mutex;
    request.condition = &condition;
    request.done = &done;
    request.answer = &answer;
    Bus::post(BUS_GET_SSL_PASSWORD, request);
    settle();
    application().unbindApplicationHandlers();
    EXPECT_TRUE(done) << "the requester is always released";
    return answer;
}

TEST(GUIApplicationTest, keyPasswordPromptGivesTheTypedTextOnOkAndNothingOnCancel)
{
    {
        PasswordTyper typer("s3cr,et$", wxID_OK);
        EXPECT_EQ(askKeyPassword(), "s3cr,et$");
        EXPECT_EQ(typer.shown, 1);
    }
    {
        PasswordTyper typer("typed but cancelled", wxID_CANCEL);
        EXPECT_EQ(askKeyPassword(), "");
    }
    {
        PasswordTyper typer("", wxID_OK);
        EXPECT_EQ(askKeyPassword(), "") << "OK on an empty field is no password either";
    }
}

// Answers the key-password dialogs one after another, each with its own
// text and button.
class PasswordSequenceTyper : public wxModalDialogHook {
public:
    struct Answer {
        wxString typed;
        int button;
    };
    explicit PasswordSequenceTyper(std::vector<Answer> answers)
        : answers_(std::move(answers))
    {
        Register();
    }
    ~PasswordSequenceTyper() override { Unregister(); }
    // Also the index of the next answer to give.
    std::size_t shown = 0;

protected:
    int Enter(wxDialog* dialog) override
    {
        // Once the answers run out every further dialog is cancelled, so an empty list cancels all
        // of them while shown still counts the questions.
        const Answer answer = shown < answers_.size() ? answers_[shown] : Answer { wxString(), wxID_CANCEL };
        ++shown;
        if (auto* entry = wxDynamicCast(dialog, wxPasswordEntryDialog))
            entry->SetValue(answer.typed);
        return answer.button;
    }
    void Exit(wxDialog*) override { }

private:
    std::vector<Answer> answers_;
};

// Connects on a thread of its own, as a connection does, while this thread
// runs the application's handlers, which ask the questions.
wxString connectAway(TCPTransport& transport)
{
    std::promise<wxString> promise;
    auto result = promise.get_future();
    std::thread connector([&] { promise.set_value(transport.connect()); });
    // The connecting thread may be blocked on a question that only this thread can answer, so
    // waiting for the result without a limit would deadlock. Waits of 5 ms alternate with handling
    // events until the result is there.
    while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        application().ProcessPendingEvents();
    connector.join();
    return result.get();
}

TEST(GUIApplicationTest, anEncryptedClientKeyOpensWithThePasswordTypedInTheDialog)
{
    // Writing to a connection the peer has closed would otherwise kill the whole test program.
    std::signal(SIGPIPE, SIG_IGN);
    TempDir dir;
    TestPki pki(dir.path());
    application().openConfiguration(
        std::make_unique<ConfigurationStore>(wxString((dir / "qv.ini").string())));
    application().configWriteString("/General/SSLCAFile", wxString(pki.caFile.string()));
    application().configWriteString("/General/SSLClientCert", wxString(pki.encryptedClientFile.string()));
    // Port 0 lets the system pick a free port, which the ACCEPT line then reports. With -Verify
    // the server insists on a client certificate, so a session needs the encrypted key opened.
    ChildProcess server(
        { "/usr/bin/openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", pki.serverCert.string(), "-key",
            pki.serverKey.string(), "-Verify", "1", "-CAfile", pki.caFile.string() });
    const std::string port = server.waitForLine("ACCEPT 127.0.0.1:");
    ASSERT_FALSE(port.empty()) << server.output();
    application().bindApplicationHandlers();

    {
        // An empty field and a cancel give no password; the third question
        // gets the right one.
        PasswordSequenceTyper typer(
            { { "", wxID_OK }, { "secret", wxID_CANCEL }, { TestPki::kPassword, wxID_OK } });
        TCPTransport transport(-1, &application(), "127.0.0.1", std::stoi(port), true);
        EXPECT_EQ(connectAway(transport), "");
        EXPECT_EQ(typer.shown, 3U);
        // The server prints the subject of the certificate it received, which proves that the key
        // was really used.
        ASSERT_TRUE(server.waitForOutput("subject=CN = client")) << server.output();
        transport.close();
        // The server handles one session at a time, so the first must be over before the reconnect
        // below.
        ASSERT_TRUE(server.waitForOutput("DONE")) << server.output();
    }
    {
        // The process keeps the password: no question on the reconnect.
        PasswordSequenceTyper typer({});
        TCPTransport transport(-1, &application(), "127.0.0.1", std::stoi(port), true);
        EXPECT_EQ(connectAway(transport), "");
        // Relies on the block above having opened the same key file. A question here would be
        // cancelled and counted.
        EXPECT_EQ(typer.shown, 0U);
        transport.close();
    }
    {
        // Another key file, cancelled three times: the connect gives up.
        const std::filesystem::path other = dir / "other.pem";
        // The password is the same but the path is new, so the one kept for the first file must
        // not be used for it.
        pki.writeEncryptedClientFile(other, TestPki::kPassword);
        application().configWriteString("/General/SSLClientCert", wxString(other.string()));
        PasswordSequenceTyper typer({});
        TCPTransport transport(-1, &application(), "127.0.0.1", std::stoi(port), true);
        EXPECT_EQ(connectAway(transport),
            wxString::Format(
                "Error, password required for certificate %s, but none provided", other.string()));
        EXPECT_EQ(typer.shown, 3U);
    }
    application().unbindApplicationHandlers();
}

} // namespace

int main(int argc, char** argv)
{
    return TestProgramHarness::runWithApplication(
        argc, argv, [] { return static_cast<wxAppConsole*>(new GUIApplication); },
        "the windowed toolkit failed to start (no display?)\n");
}
