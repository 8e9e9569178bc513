// Runs with the windowed application itself as the toolkit's application
// object, on a virtual display, so activation and windows are real.

#include <memory>
#include <vector>

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/modalhook.h>
#include <wx/textdlg.h>
#include <wx/init.h>
#include <wx/log.h>

#include "Bus.h"
#include "GUIApplication.h"
#include "GetPasswordPayload.h"

namespace {

GUIApplication& application()
{
    return *static_cast<GUIApplication*>(wxApp::GetInstance());
}

// Records the ids posted on the bus that the application answers, and
// passes each on to the application's own handler.
class BusTrace : public wxEvtHandler {
public:
    BusTrace()
    {
        for (BusEventId id : kIds)
            application().Bind(wxEVT_THREAD, &BusTrace::record, this, id);
    }
    ~BusTrace() override
    {
        for (BusEventId id : kIds)
            application().Unbind(wxEVT_THREAD, &BusTrace::record, this, id);
    }
    void record(wxThreadEvent& event)
    {
        seen.push_back(static_cast<BusEventId>(event.GetId()));
        event.Skip();
    }
    std::vector<BusEventId> seen;

private:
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
    wxActivateEvent event(wxEVT_ACTIVATE_APP, active);
    application().ProcessEvent(event);
    settle();
}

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
        ++shown;
        if (auto* entry = wxDynamicCast(dialog, wxPasswordEntryDialog))
            entry->SetValue(typed_);
        return button_;
    }
    void Exit(wxDialog*) override { }

private:
    wxString typed_;
    int button_;
};

wxString askKeyPassword()
{
    application().bindApplicationHandlers();
    std::mutex mutex;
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

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    wxApp::SetInstance(new GUIApplication);
    wxInitializer initializer(argc, argv);
    if (!initializer.IsOk()) {
        fprintf(stderr, "the windowed toolkit failed to start (no display?)\n");
        return 1;
    }
    delete wxLog::SetActiveTarget(new wxLogStderr);
    return RUN_ALL_TESTS();
}
