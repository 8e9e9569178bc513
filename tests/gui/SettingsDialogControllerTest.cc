// The settings dialog on a virtual display with a window manager: what it
// shows, what a save writes and asks, the way back to the defaults, the
// certificate pickers, and a save that ends a real client.
//
// The dialog runs its own modal loop, as in the program; the test's steps
// run inside it (queued before it starts), and the question boxes and file
// dialogs it opens are answered through the toolkit's modal-dialog hook.

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/clntdata.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/xrc/xmlres.h>

#include "AppExitRequestPayload.h"
#include "BusSpy.h"
#include "ChildProcess.h"
#include "ConfigurationStore.h"
#include "ConnectionManager.h"
#include "GUIControllerTest.h"
#include "IPCClient.h"
#include "Language.h"
#include "LocalApplication.h"
#include "MainFrame.h"
#include "MessageBoxEvent.h"
#include "ModalAnswerer.h"
#include "PrivateRoot.h"
#include "ProtocolHandler.h"
#include "ReadFile.h"
#include "SettingsDialogController.h"
#include "TempDir.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// Long enough for a queued post to be handled, to show that none came.
constexpr auto kQuietSpell = 300ms;
// A dialog the steps failed to close is closed after this, so the test
// fails rather than hangs.
constexpr auto kDialogLimit = 20s;

// The application of the dialog: stores as the test's fake does, records
// every write in order ("key=value"), and fails the write of one chosen key.
class RecordingApplication : public FakeApplication {
public:
    // Notes the attempt before deciding its outcome, so a write made to fail still appears in the
    // list, as its last entry if the save stops there.
    bool configWriteString(const wxString& key, const wxString& value) override
    {
        writes.push_back((key + "=" + value).utf8_string());
        // The chosen key is refused before the fake stores anything, so reading it back later
        // shows it as not written.
        return key != failingKey && FakeApplication::configWriteString(key, value);
    }

    bool configWriteBool(const wxString& key, bool value) override
    {
        writes.push_back((key + "=" + (value ? "true" : "false")).utf8_string());
        return key != failingKey && FakeApplication::configWriteBool(key, value);
    }

    bool configWriteInt(const wxString& key, std::int32_t value, bool flushNow) override
    {
        // Marks a write that was not flushed. The expected lists hold no such mark, so an integer
        // saved without a flush fails the comparison.
        writes.push_back(key.utf8_string() + "=" + std::to_string(value) + (flushNow ? "" : " (no flush)"));
        return key != failingKey && FakeApplication::configWriteInt(key, value, flushNow);
    }

    // Attempted writes in call order. Values that a test puts in with set() beforehand do not
    // appear here.
    std::vector<std::string> writes;
    wxString failingKey;
};

// Throws with the control's name when the id is unknown or the control is of another class, since
// the callers use the returned reference without a check.
template <class Control> Control& control(wxWindow& dialog, const char* name)
{
    auto* found = dynamic_cast<Control*>(wxWindow::FindWindowById(XRCID(name), &dialog));
    if (!found)
        throw std::runtime_error(std::string("no control ") + name);
    return *found;
}

wxTextCtrl& field(wxWindow& dialog, const char* name)
{
    return control<wxTextCtrl>(dialog, name);
}

// A click as the button delivers it.
void click(wxWindow& dialog, const char* name)
{
    // The event is processed directly, so the handler, along with any question or picker it opens,
    // has finished when this returns, and steps can check the result on the next line. It also
    // works for buttons on pages that are not in front.
    wxButton& button = control<wxButton>(dialog, name);
    wxCommandEvent event(wxEVT_BUTTON, button.GetId());
    event.SetEventObject(&button);
    button.ProcessWindowEvent(event);
}

// A tick or untick as the check box delivers it.
void toggle(wxWindow& dialog, const char* name)
{
    wxCheckBox& box = control<wxCheckBox>(dialog, name);
    // SetValue on a check box sends no event, so the event is built by hand. The new value is set
    // first, so that a handler sees the same state in the box and in the event.
    box.SetValue(!box.GetValue());
    wxCommandEvent event(wxEVT_CHECKBOX, box.GetId());
    event.SetEventObject(&box);
    event.SetInt(box.GetValue() ? 1 : 0);
    box.ProcessWindowEvent(event);
}

// A copy of what a question box showed, kept because the box no longer exists when the test
// compares it.
struct Question {
    std::string text;
    std::string caption;
    long style;
};

// The same for a file dialog: its name, message, filter and style as they were when it was about
// to open.
struct PickerSeen {
    std::string name;
    std::string message;
    std::string wildcard;
    long style;
};

// Runs the settings dialog with a recording application and collects what happens on the way:
// writes, questions and pickers. Tests fill answers and choosePath before runDialog and look at
// the recorded lists after it.
class SettingsDialogTest : public GUIControllerTest {
protected:
    void SetUp() override
    {
        GUIControllerTest::SetUp();
        // The controller loads the window resources, as the program's does.
        makeController();
    }

    // Runs the dialog on that application; steps run once its modal loop
    // turns. Questions are answered from answers (No when none are left),
    // file dialogs by choosePath (cancelled when empty).
    void runDialog(Application& app, const std::function<void(wxDialog&)>& steps)
    {
        // Null until the hook below meets the settings dialog. The time limit and the final check
        // both depend on it.
        wxDialog* settings = nullptr;
        wxTimer limit;
        limit.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            // A timer event may be handled when the dialog has just ended, so it is ended only
            // while still modal.
            if (settings && settings->IsModal()) {
                ADD_FAILURE() << "the steps left the dialog open";
                settings->EndModal(wxID_CANCEL);
            }
        });
        // Called for each modal dialog before it is shown. The settings dialog is recognised by
        // its resource name and left to run, message boxes and file dialogs are answered, and
        // anything else fails the test and is cancelled.
        ModalAnswerer answerer([&](wxDialog& dialog) -> int {
            if (dialog.GetName() == SettingsDialogController::kResourceName) {
                settings = &dialog;
                // As the controller sized it: what the window manager
                // makes of it on screen is its own (see the language test).
                sizeAtShow = dialog.GetSize();
                // Queued, not called: the steps need the modal loop, which starts after this hook
                // returns. Holding steps by reference is sound because runDialog does not return
                // before the loop ends.
                dialog.CallAfter([&steps, &dialog] { steps(dialog); });
                // Started here, so that the 20 seconds count from the start of the dialog and not
                // from its construction.
                limit.StartOnce(static_cast<int>(std::chrono::milliseconds(kDialogLimit).count()));
                return wxID_NONE; // shown and run as the program runs it
            }
            if (auto* box = dynamic_cast<wxMessageDialog*>(&dialog)) {
                // Recorded before the answer is chosen, so a question the test did not expect
                // shows up in the list too.
                questions.push_back(
                    { box->GetMessage().utf8_string(), box->GetTitle().utf8_string(), box->GetMessageDialogStyle() });
                if (answers.empty())
                    return wxID_NO;
                // Answers are used up from the front, one for each question; with { No, Yes } the
                // first question gets No and the second Yes.
                const int answer = answers.front();
                answers.pop_front();
                return answer;
            }
            if (auto* picker = dynamic_cast<wxFileDialog*>(&dialog)) {
                pickers.push_back({ picker->GetName().utf8_string(), picker->GetMessage().utf8_string(),
                    picker->GetWildcard().utf8_string(), picker->GetWindowStyle() });
                if (choosePath.empty())
                    return wxID_CANCEL;
                const wxString path = wxString::FromUTF8(choosePath);
                picker->SetPath(path);
                // The toolkit's file chooser takes the path in once it has
                // read the folder.
                EXPECT_TRUE(pumpUntil([&] { return picker->GetPath() == path; }));
                return wxID_OK;
            }
            ADD_FAILURE() << "unexpected dialog " << dialog.GetTitle();
            return wxID_CANCEL;
        });
        // The constructor runs the whole dialog. When it returns, the steps are done and the
        // dialog has ended.
        SettingsDialogController dialog(&frame(), &app);
        // The dialog that settings points to may be gone by now, so the limit must not fire any
        // more; the pointer is merely compared with null below.
        limit.Stop();
        EXPECT_NE(settings, nullptr) << "the settings dialog was not run";
    }

    // Changes the field's text as a program would, without typing.
    static void set(wxDialog& dialog, const char* name, const char* text)
    {
        field(dialog, name).SetValue(wxString::FromUTF8(text));
    }

    // Pumps until the spy has seen the exit request (true), or shows that
    // none comes (false after the quiet spell).
    bool exitRequested(const BusSpy& spy)
    {
        // The full 300 ms are pumped either way. The count covers the spy's whole life, so the spy
        // has to be made before runDialog to catch a request posted during the run.
        pumpFor(kQuietSpell);
        return spy.count(BUS_APP_EXIT_REQUEST) > 0;
    }

    // The application given to the dialog. Inside runDialog the same name means a local pointer to
    // the dialog window, not this member.
    RecordingApplication settings;
    // Replies for the question boxes in the order in which they will be asked.
    std::deque<int> answers;
    std::vector<Question> questions;
    std::string choosePath;
    std::vector<PickerSeen> pickers;
    // Taken in the hook, before the window manager has had a say in the size.
    wxSize sizeAtShow;
};

// The translation keys of the page headings in page order. The order counts: the heading test
// compares the lists position by position, and another test selects the ping page by its index, 3.
const std::vector<std::string> kSevenPages
    = { "LANGUAGE_TAB_HEADING", "SSL", "AUTOUSE_TAB_HEADING", "PING_TAB_HEADING", "TRANSPORT_TAB_HEADING",
          "LOOKUP_TAB_HEADING", "DEFAULTS_TAB_HEADING" };

class SettingsDialogLanguageTest : public SettingsDialogTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        // Before the resources are translated.
        setCurrentLanguage(GetParam());
        // The base set-up loads the window resources, and they take their texts in the language
        // that is current at that moment.
        SettingsDialogTest::SetUp();
    }
};

TEST_P(SettingsDialogLanguageTest, showsSevenPagesWithTranslatedLabels)
{
    runDialog(settings, [&](wxDialog& dialog) {
        EXPECT_TRUE(dialog.IsModal());
        EXPECT_EQ(dialog.GetTitle(), translate("SETTINGS_DIALOG_TITLE"));
        // The size the controller gave the dialog, read as its modal run
        // began. On screen the size is settled between the toolkit and the
        // window manager: when the dialog is mapped before the manager has
        // framed it (the first window of a loaded display), the size was
        // seen passing through 4x26 and the dialog's natural size (417x293
        // in English) back to 600x300 over two seconds, and once under
        // load it stayed at 593x293, the German dialog's natural size.
        EXPECT_EQ(sizeAtShow, wxSize(600, 300)) << sizeAtShow.x << "x" << sizeAtShow.y;
        auto& notebook = control<wxNotebook>(dialog, "ID_NOTEBOOK");
        std::vector<wxString> pages;
        // Compares the whole list, so an additional, absent or moved page fails as well as a wrong
        // heading.
        for (std::size_t index = 0; index < notebook.GetPageCount(); ++index)
            pages.push_back(notebook.GetPageText(index));
        std::vector<wxString> expected;
        for (const std::string& key : kSevenPages)
            expected.push_back(translate(key));
        EXPECT_EQ(pages, expected);
        // The session-isolation page is in the dialog but never offered.
        EXPECT_FALSE(control<wxButton>(dialog, "settingsRDPModeSwitchButton").IsShownOnScreen());

        EXPECT_EQ(control<wxButton>(dialog, "settingsSaveButton").GetLabel(), translate("SAVE_BUTTON_LABEL"));
        EXPECT_EQ(control<wxButton>(dialog, "settingsCancelButton").GetLabel(), translate("CANCEL_BUTTON_LABEL"));
        EXPECT_EQ(control<wxButton>(dialog, "clientCertBrowseButton").GetLabel(), translate("BROWSE_FOR_FILE"));
        EXPECT_EQ(control<wxButton>(dialog, "settingsDefaultsButton").GetLabel(),
            translate("RESTORE_DEFAULT_SETTINGS"));
        EXPECT_EQ(control<wxButton>(dialog, "settingsRDPModeSwitchButton").GetLabel(),
            translate("RDPMODE_SWITCH_BUTTON_LABEL"));
        EXPECT_EQ(control<wxCheckBox>(dialog, "autoUseQualifyNameCheckBox").GetLabel(),
            translate("QUALIFY_AUTOUSE_BY_SERVER_NAME"));

        auto& languages = control<wxChoice>(dialog, "languageChoice");
        // First, fifth and last entry are sampled. Their positions match the codes EN-US, DE-DE
        // and BG-BG that the load test expects on the entries.
        ASSERT_EQ(languages.GetCount(), 10u);
        EXPECT_EQ(languages.GetString(0), translate("ENGLISH_LANGUAGE"));
        EXPECT_EQ(languages.GetString(4), translate("GERMAN_LANGUAGE"));
        EXPECT_EQ(languages.GetString(9), translate("BULGARIAN_LANGUAGE"));
        // The comparisons above have translate on both sides, so a key that had no text and came
        // back as itself would match. These keys must yield something other than themselves.
        for (const char* key : { "SETTINGS_DIALOG_TITLE", "SAVE_BUTTON_LABEL", "ENGLISH_LANGUAGE",
                 "RDPMODE_SWITCH_BUTTON_LABEL", "QUALIFY_AUTOUSE_BY_SERVER_NAME" })
            EXPECT_NE(translate(key), key);

        ASSERT_TRUE(pumpUntil([&] { return dialog.IsShownOnScreen(); }));
        click(dialog, "settingsCancelButton");
    });
    EXPECT_TRUE(settings.writes.empty());
}

INSTANTIATE_TEST_SUITE_P(Languages, SettingsDialogLanguageTest, ::testing::Values("EN-US", "DE-DE"),
    [](const ::testing::TestParamInfo<const char*>& info) {
        std::string name = info.param;
        // GoogleTest allows only letters, digits and underscores in parameter names, so "EN-US"
        // becomes "ENUS".
        name.erase(name.find('-'), 1);
        return name;
    });

// What is stored (absent keys read their defaults), the flags the client
// started with, and what each field then shows.
struct LoadRow {
    std::string name;
    // Configuration key to stored text. A key left out is absent from the store, which is not the
    // same as stored empty.
    std::map<std::string, std::string> stored {};
    bool qualifyByName = false;
    bool qualifyByInterface = false;
    // Control name to expected text; fields not named here are not checked for the row.
    std::map<std::string, std::string> shown {};
    bool nameTicked = false;
    bool interfaceTicked = false;
    int language = 0; // the selected entry, -1 for none
};

void PrintTo(const LoadRow& row, std::ostream* out)
{
    *out << row.name;
}

// What the text fields show for an empty store. The rows with unreadable numbers expect this same
// table, since such a number falls back to its default.
const std::map<std::string, std::string> kDefaultsShown = {
    { "clientCertFileTextCtrl", "" },
    { "caAuthFileTextCtrl", "" },
    { "sslPortTextCtrl", "7574" },
    { "settingsAutoUseDelayTextCtrl", "0" },
    { "settingsAutoUseRetryDelayTextCtrl", "2" },
    { "serverPingPeriodTextCtrl", "3" },
    { "serverPingTimeoutTextCtrl", "10" },
    { "compressionThresholdTextCtrl", "384" },
    { "settingsLookupPeriodTextCtrl", "30" },
    { "settingsLookupWaitTextCtrl", "4" },
    { "settingsLookupResolutionTextCtrl", "2" },
};

// Works on a copy of the defaults and overwrites the named fields; with no changes it gives the
// defaults themselves.
std::map<std::string, std::string> defaultsWith(std::map<std::string, std::string> changes)
{
    std::map<std::string, std::string> shown = kDefaultsShown;
    for (auto& [name, text] : changes)
        shown[name] = text;
    return shown;
}

class SettingsDialogLoadTest : public SettingsDialogTest, public ::testing::WithParamInterface<LoadRow> { };

TEST_P(SettingsDialogLoadTest, showsTheStoredValuesOrTheirDefaults)
{
    const LoadRow& row = GetParam();
    // Put into the store without passing the recording writes. The check at the end, that loading
    // and cancelling write nothing, depends on this.
    for (const auto& [key, value] : row.stored)
        settings.set(wxString::FromUTF8(key), wxString::FromUTF8(value));
    settings.qualifyByName = row.qualifyByName;
    settings.qualifyByInterface = row.qualifyByInterface;

    runDialog(settings, [&](wxDialog& dialog) {
        for (const auto& [name, text] : row.shown)
            EXPECT_EQ(field(dialog, name.c_str()).GetValue().utf8_string(), text) << name;
        EXPECT_EQ(control<wxCheckBox>(dialog, "autoUseQualifyNameCheckBox").GetValue(), row.nameTicked);
        EXPECT_EQ(control<wxCheckBox>(dialog, "autoUseQualifyInterfaceCheckBox").GetValue(), row.interfaceTicked);
        auto& languages = control<wxChoice>(dialog, "languageChoice");
        EXPECT_EQ(languages.GetSelection(), row.language);
        // Each entry carries its code.
        const std::vector<std::string> codes
            = { "EN-US", "ZH-CN", "FR-FR", "RU-RU", "DE-DE", "IT-IT", "ES-AR", "JP-JP", "KO-KO", "BG-BG" };
        for (unsigned index = 0; index < codes.size(); ++index) {
            auto* code = dynamic_cast<wxStringClientData*>(languages.GetClientObject(index));
            // When this fails it leaves only the steps, with the dialog still open; runDialog's
            // time limit then ends it.
            ASSERT_NE(code, nullptr);
            EXPECT_EQ(code->GetData().utf8_string(), codes[index]);
        }
        click(dialog, "settingsCancelButton");
    });
    EXPECT_TRUE(settings.writes.empty());
}

// An empty retry delay stays empty and does not turn into the default 2, and a compression limit
// of -5 is shown as stored. "often" as ping interval reads as the default 3. Language codes match
// by exact case, so "de-de" selects no entry, while "DE-DE" selects entry 4.
INSTANTIATE_TEST_SUITE_P(Rows, SettingsDialogLoadTest,
    ::testing::Values(LoadRow { .name = "nothingStored", .shown = kDefaultsShown },
        LoadRow { .name = "everythingStored",
            .stored = { { "/General/SSLClientCert", "/etc/client.pem" }, { "/General/SSLCAFile", "/etc/ca.pem" },
                { "/General/SSLPort", "7574,8574" }, { "/General/AutoUseDelaySec", "5" },
                { "/General/RetryAutoUseDelaySec", "" }, { "/Transport/PingInterval", "7" },
                { "/Transport/PingTimeout", "20" }, { "/Transport/CompressionLimit", "-5" },
                { "/General/AutoRefreshLookupPeriod", "60" }, { "/General/BonjourLookupTimeout", "8" },
                { "/General/BonjourResolverTimeout", "3" }, { "/General/Language", "DE-DE" } },
            .shown = { { "clientCertFileTextCtrl", "/etc/client.pem" }, { "caAuthFileTextCtrl", "/etc/ca.pem" },
                { "sslPortTextCtrl", "7574,8574" }, { "settingsAutoUseDelayTextCtrl", "5" },
                { "settingsAutoUseRetryDelayTextCtrl", "" }, { "serverPingPeriodTextCtrl", "7" },
                { "serverPingTimeoutTextCtrl", "20" }, { "compressionThresholdTextCtrl", "-5" },
                { "settingsLookupPeriodTextCtrl", "60" }, { "settingsLookupWaitTextCtrl", "8" },
                { "settingsLookupResolutionTextCtrl", "3" } },
            .language = 4 },
        // A number that is none reads as its default.
        LoadRow { .name = "lettersWhereANumberIsStored",
            .stored = { { "/Transport/PingInterval", "often" }, { "/General/AutoRefreshLookupPeriod", "x" } },
            .shown = kDefaultsShown },
        // The boxes follow the flags the client started with, not the keys.
        LoadRow { .name = "flagsFromTheStartNotTheKeys",
            .stored = { { "/General/QualifyByName", "1" }, { "/General/QualifyByInterface", "0" } },
            .qualifyByName = false,
            .qualifyByInterface = true,
            .shown = kDefaultsShown,
            .nameTicked = false,
            .interfaceTicked = true },
        LoadRow { .name = "languageCodeInOtherCase",
            .stored = { { "/General/Language", "de-de" } },
            .shown = kDefaultsShown,
            .language = -1 },
        LoadRow { .name = "lastLanguage",
            .stored = { { "/General/Language", "BG-BG" } },
            .shown = defaultsWith({}),
            .language = 9 }),
    [](const auto& info) { return info.param.name; });

// Edits that leave every value as it was.
struct NoChangeRow {
    std::string name;
    // Runs on the open dialog just before the save button is clicked.
    std::function<void(wxDialog&)> edit;
};

void PrintTo(const NoChangeRow& row, std::ostream* out)
{
    *out << row.name;
}

class SettingsDialogNoChangeTest : public SettingsDialogTest, public ::testing::WithParamInterface<NoChangeRow> { };

TEST_P(SettingsDialogNoChangeTest, savesNothingAsksNothingAndStaysRunning)
{
    BusSpy spy({ BUS_APP_EXIT_REQUEST });
    runDialog(settings, [&](wxDialog& dialog) {
        GetParam().edit(dialog);
        // The steps end with this click, so the dialog has to close by itself although nothing is
        // saved; if it stayed open, the time limit would report it.
        click(dialog, "settingsSaveButton");
    });
    EXPECT_TRUE(settings.writes.empty());
    EXPECT_TRUE(questions.empty());
    EXPECT_FALSE(exitRequested(spy));
    EXPECT_FALSE(settings.restartAfterExit);
}

INSTANTIATE_TEST_SUITE_P(Rows, SettingsDialogNoChangeTest,
    ::testing::Values(NoChangeRow { .name = "untouched", .edit = [](wxDialog&) {} },
        NoChangeRow { .name = "boxToggledTwice",
            .edit =
                [](wxDialog& dialog) {
                    // Two change events but the same final value: whether something changed is
                    // judged by comparing values, not by whether an event came.
                    toggle(dialog, "autoUseQualifyNameCheckBox");
                    toggle(dialog, "autoUseQualifyNameCheckBox");
                } },
        NoChangeRow { .name = "sameTextAgain",
            .edit =
                [](wxDialog& dialog) {
                    // With nothing stored the fields already show 3 and 7574, so writing these
                    // texts again is no change.
                    field(dialog, "serverPingPeriodTextCtrl").SetValue("3");
                    field(dialog, "sslPortTextCtrl").SetValue("7574");
                } }),
    [](const auto& info) { return info.param.name; });

TEST_F(SettingsDialogTest, noToTheQuestionWritesNothing)
{
    BusSpy spy({ BUS_APP_EXIT_REQUEST });
    // The same as the reply given when none is left, but spelled out because the refusal is the
    // point of the test.
    answers = { wxID_NO };
    runDialog(settings, [&](wxDialog& dialog) {
        set(dialog, "serverPingPeriodTextCtrl", "9");
        toggle(dialog, "autoUseQualifyInterfaceCheckBox");
        // No further click follows, so the dialog must also end after the answer No, with the
        // edits dropped.
        click(dialog, "settingsSaveButton");
    });
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].text, "Save these settings and restart the client?");
    EXPECT_EQ(questions[0].caption, "Quorvane Client");
    EXPECT_TRUE(questions[0].style & wxYES_NO);
    EXPECT_TRUE(questions[0].style & wxICON_QUESTION);
    EXPECT_TRUE(settings.writes.empty());
    EXPECT_FALSE(exitRequested(spy));
    EXPECT_FALSE(settings.restartAfterExit);
}

TEST_F(SettingsDialogTest, cancelWritesNothingWhateverWasEdited)
{
    BusSpy spy({ BUS_APP_EXIT_REQUEST });
    runDialog(settings, [&](wxDialog& dialog) {
        set(dialog, "serverPingPeriodTextCtrl", "9");
        click(dialog, "settingsCancelButton");
    });
    // Cancel drops the edit without asking, unlike a save, which asks as soon as a value differs.
    EXPECT_TRUE(questions.empty());
    EXPECT_TRUE(settings.writes.empty());
    EXPECT_FALSE(exitRequested(spy));
}

// A number typed into one field, and what a confirmed save stores.
struct BoundRow {
    std::string name;
    const char* field;
    const char* typed;
    const char* key;
    std::string stored;
};

void PrintTo(const BoundRow& row, std::ostream* out)
{
    *out << row.name;
}

class SettingsDialogBoundTest : public SettingsDialogTest, public ::testing::WithParamInterface<BoundRow> { };

TEST_P(SettingsDialogBoundTest, storesTheNumberRaisedToItsLowerBound)
{
    const BoundRow& row = GetParam();
    BusSpy spy({ BUS_APP_EXIT_REQUEST });
    answers = { wxID_YES };
    runDialog(settings, [&](wxDialog& dialog) {
        set(dialog, row.field, row.typed);
        click(dialog, "settingsSaveButton");
    });
    // "absent" is the fallback for a key without a value, so a save that skipped the key cannot
    // pass for one that stored the right number.
    EXPECT_EQ(settings.configReadString(row.key, "absent").utf8_string(), row.stored);
    EXPECT_TRUE(settings.restartAfterExit);
    EXPECT_TRUE(exitRequested(spy));
}

// Text is read up to the first character that is no digit, so "7s" gives 7 and "abc" gives 0, and
// the result is then raised to the field's bound: 0 becomes 2 for the ping period. The compression
// limit has no lower bound, so -5 and 0 stay, and 99999999999 is cut to 2147483647, the largest
// 32-bit integer.
INSTANTIATE_TEST_SUITE_P(Rows, SettingsDialogBoundTest,
    ::testing::Values(
        BoundRow { "pingPeriodOne", "serverPingPeriodTextCtrl", "1", "/Transport/PingInterval", "2" },
        BoundRow { "pingPeriodZero", "serverPingPeriodTextCtrl", "0", "/Transport/PingInterval", "2" },
        BoundRow { "pingPeriodNegative", "serverPingPeriodTextCtrl", "-4", "/Transport/PingInterval", "2" },
        BoundRow { "pingPeriodLetters", "serverPingPeriodTextCtrl", "abc", "/Transport/PingInterval", "2" },
        BoundRow { "pingPeriodDigitsThenLetters", "serverPingPeriodTextCtrl", "7s", "/Transport/PingInterval", "7" },
        BoundRow { "pingTimeoutZero", "serverPingTimeoutTextCtrl", "0", "/Transport/PingTimeout", "1" },
        BoundRow { "lookupPeriodFive", "settingsLookupPeriodTextCtrl", "5", "/General/AutoRefreshLookupPeriod",
            "10" },
        BoundRow { "lookupWaitOne", "settingsLookupWaitTextCtrl", "1", "/General/BonjourLookupTimeout", "2" },
        BoundRow {
            "resolutionWaitOne", "settingsLookupResolutionTextCtrl", "1", "/General/BonjourResolverTimeout", "2" },
        BoundRow {
            "compressionNegative", "compressionThresholdTextCtrl", "-5", "/Transport/CompressionLimit", "-5" },
        BoundRow { "compressionLetters", "compressionThresholdTextCtrl", "abc", "/Transport/CompressionLimit", "0" },
        BoundRow { "compressionHuge", "compressionThresholdTextCtrl", "99999999999", "/Transport/CompressionLimit",
            "2147483647" }),
    [](const auto& info) { return info.param.name; });

TEST_F(SettingsDialogTest, aLeadingZeroTypedOverTheNumberIsAChange)
{
    answers = { wxID_YES };
    runDialog(settings, [&](wxDialog& dialog) {
        wxTextCtrl& ping = field(dialog, "serverPingPeriodTextCtrl");
        // A control on a page that is not in front cannot take the focus. Index 3 is the ping page
        // in the order of kSevenPages.
        control<wxNotebook>(dialog, "ID_NOTEBOOK").SetSelection(3);
        ping.SetFocus();
        // Simulated keys go to the active window, so both the field's focus and the dialog's
        // activation are waited for before typing.
        ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == &ping && dialog.IsActive(); }));
        // The field holds the default "3"; with the caret at the start the typed 0 lands before it
        // and gives "03".
        ping.SetInsertionPoint(0);
        wxUIActionSimulator keyboard;
        ASSERT_TRUE(keyboard.Char('0'));
        // The key passes through the display server and arrives later, so saving at once could
        // still see the old text.
        ASSERT_TRUE(pumpUntil([&] { return ping.GetValue() == "03"; }));
        click(dialog, "settingsSaveButton");
    });
    // "03" and "3" are the same number, yet the question is asked: the change is found by
    // comparing texts, and the stored result is the plain number 3.
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(settings.configReadString("/Transport/PingInterval", "absent"), "3");
    EXPECT_TRUE(settings.restartAfterExit);
}

struct SaveRow {
    std::string name;
    // Whether the dialog runs in the front end of a service, which decides which of the two
    // restart flags a save sets.
    bool frontEnd = false;
};

void PrintTo(const SaveRow& row, std::ostream* out)
{
    *out << row.name;
}

class SettingsDialogSaveTest : public SettingsDialogTest, public ::testing::WithParamInterface<SaveRow> { };

TEST_P(SettingsDialogSaveTest, writesEveryKeyInOrderThenAsksForARestartWithoutQuestion)
{
    settings.serviceFrontEnd = GetParam().frontEnd;
    // A stored language that differs from the one chosen below, so the value written must come
    // from the choice and not from the store.
    settings.set("/General/Language", "FR-FR");
    BusSpy spy({ BUS_APP_EXIT_REQUEST });
    answers = { wxID_YES };
    runDialog(settings, [&](wxDialog& dialog) {
        set(dialog, "clientCertFileTextCtrl", "/certs/me.pem");
        set(dialog, "settingsAutoUseRetryDelayTextCtrl", "");
        toggle(dialog, "autoUseQualifyNameCheckBox");
        // SetSelection sends no event, so the save has to read the choice itself. Entry 8 carries
        // KO-KO.
        control<wxChoice>(dialog, "languageChoice").SetSelection(8);
        click(dialog, "settingsSaveButton");
    });
    ASSERT_EQ(questions.size(), 1u);
    // A confirmed save writes all fourteen keys, changed or not, in this fixed order with the SSL
    // port last. The emptied retry delay is written as an empty text, not as 0 or as its default.
    EXPECT_EQ(settings.writes,
        (std::vector<std::string> { "/General/SSLClientCert=/certs/me.pem", "/General/SSLCAFile=",
            "/General/QualifyByName=true", "/General/QualifyByInterface=false", "/General/AutoUseDelaySec=0",
            "/General/RetryAutoUseDelaySec=", "/Transport/PingInterval=3", "/Transport/PingTimeout=10",
            "/Transport/CompressionLimit=384", "/General/AutoRefreshLookupPeriod=30",
            "/General/BonjourLookupTimeout=4", "/General/BonjourResolverTimeout=2", "/General/Language=KO-KO",
            "/General/SSLPort=7574" }));
    // Exactly one of the two restart flags is set, chosen by whether this is the front end.
    EXPECT_EQ(settings.restartFrontEndAfterExit, GetParam().frontEnd);
    EXPECT_EQ(settings.restartAfterExit, !GetParam().frontEnd);
    EXPECT_FALSE(settings.deleteConfigurationOnExit);
    ASSERT_TRUE(pumpUntil([&] { return spy.count(BUS_APP_EXIT_REQUEST) == 1; }));
    const auto request = spy.payload<AppExitRequestPayload>(BUS_APP_EXIT_REQUEST);
    ASSERT_TRUE(request.has_value());
    // Zero means that the exit goes ahead without another question, as the user has already
    // confirmed the restart.
    EXPECT_EQ(request->confirm, 0);
}

INSTANTIATE_TEST_SUITE_P(Forms, SettingsDialogSaveTest,
    ::testing::Values(SaveRow { .name = "client" }, SaveRow { .name = "serviceFrontEnd", .frontEnd = true }),
    [](const auto& info) { return info.param.name; });

TEST_F(SettingsDialogTest, aStoredLanguageNoEntryCarriesIsWrittenBackUnchanged)
{
    // Differs only in case from the code EN-US, so no entry is selected and the save finds no code
    // to take from the choice.
    settings.set("/General/Language", "en-us");
    answers = { wxID_YES };
    runDialog(settings, [&](wxDialog& dialog) {
        EXPECT_EQ(control<wxChoice>(dialog, "languageChoice").GetSelection(), wxNOT_FOUND);
        set(dialog, "serverPingTimeoutTextCtrl", "12");
        click(dialog, "settingsSaveButton");
    });
    // With no entry selected the stored text goes back as it was, so saving an unrelated field
    // does not replace the language.
    EXPECT_EQ(settings.configReadString("/General/Language", "absent"), "en-us");
    EXPECT_EQ(settings.configReadString("/Transport/PingTimeout", "absent"), "12");
}

TEST_F(SettingsDialogTest, aFailingWriteStopsTheSaveSaysWhichKeyAndRestartsNothing)
{
    // The eighth key in the order of the save, so there are writes both before and after the
    // failing one.
    settings.failingKey = "/Transport/PingTimeout";
    BusSpy spy({ BUS_APP_EXIT_REQUEST, BUS_DISPLAY_SINGLE_MESSAGE_BOX });
    answers = { wxID_YES };
    runDialog(settings, [&](wxDialog& dialog) {
        set(dialog, "serverPingPeriodTextCtrl", "8");
        click(dialog, "settingsSaveButton");
    });
    // Seven writes that succeeded and the failing one. None follows, so the save neither goes on
    // to the later keys nor writes old values back over the first seven.
    ASSERT_EQ(settings.writes.size(), 8u);
    EXPECT_EQ(settings.writes.back(), "/Transport/PingTimeout=10");
    // The SSL port is the last key of a full save; that it is absent shows the save stopped before
    // reaching it.
    EXPECT_EQ(settings.configReadString("/General/SSLPort", "absent"), "absent");
    // The window shows the error in a box of its own, answered as the user
    // would.
    ModalAnswerer errorBox([](wxDialog&) { return wxID_OK; });
    // The message arrives over the bus after the dialog has ended, and the main window shows it
    // while this pumps, which is why the answerer above is already in place.
    ASSERT_TRUE(pumpUntil([&] { return spy.count(BUS_DISPLAY_SINGLE_MESSAGE_BOX) == 1; }));
    const auto box = spy.payload<MessageBoxEvent>(BUS_DISPLAY_SINGLE_MESSAGE_BOX);
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(box->message,
        "The settings could not be saved: /Transport/PingTimeout could not be written. Nothing was restarted.");
    EXPECT_EQ(box->style, wxICON_ERROR | wxOK);
    EXPECT_FALSE(settings.restartAfterExit);
    EXPECT_FALSE(settings.restartFrontEndAfterExit);
    EXPECT_FALSE(exitRequested(spy));
}

TEST_F(SettingsDialogTest, restoreDefaultsAnsweredNoLeavesTheDialogOpenThenYesRestartsWithoutTheFile)
{
    BusSpy spy({ BUS_APP_EXIT_REQUEST });
    // The first click on the defaults button is refused and the second accepted, both within one
    // run of the dialog.
    answers = { wxID_NO, wxID_YES };
    runDialog(settings, [&](wxDialog& dialog) {
        set(dialog, "serverPingPeriodTextCtrl", "9");
        click(dialog, "settingsDefaultsButton");
        // The click returns after its question has been answered, so the effect of No can be
        // checked here directly: the dialog stays open, no flag is set and the edit is kept.
        EXPECT_TRUE(dialog.IsModal());
        EXPECT_FALSE(settings.restartAfterExit);
        EXPECT_FALSE(settings.deleteConfigurationOnExit);
        EXPECT_EQ(field(dialog, "serverPingPeriodTextCtrl").GetValue(), "9");
        click(dialog, "settingsDefaultsButton");
    });
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(questions[1].text, "Are you sure you want to clear all client settings back to the defaults?");
    EXPECT_EQ(questions[1].caption, "Quorvane Client");
    EXPECT_TRUE(questions[1].style & wxICON_QUESTION);
    // The edit made before is not saved over the defaults.
    EXPECT_TRUE(settings.writes.empty());
    // The return to the defaults works by deleting the configuration file at exit and starting
    // again. No default values are written, which is why the list of writes stays empty.
    EXPECT_TRUE(settings.restartAfterExit);
    EXPECT_TRUE(settings.deleteConfigurationOnExit);
    EXPECT_FALSE(settings.restartFrontEndAfterExit);
    ASSERT_TRUE(pumpUntil([&] { return spy.count(BUS_APP_EXIT_REQUEST) == 1; }));
    EXPECT_EQ(spy.payload<AppExitRequestPayload>(BUS_APP_EXIT_REQUEST)->confirm, 0);
}

// The front end asks the service to delete its file: a real client run as
// a service under a private root receives the command, and shows that it
// set its flag by deleting its configuration file when it ends.
TEST_F(SettingsDialogTest, restoreDefaultsInTheFrontEndTellsTheServiceToDeleteItsFile)
{
    // Declared before the service process and so destroyed after it; the directory has to last as
    // long as the process uses it.
    PrivateRoot root;
    const fs::path config = root.dir / "service.ini";
    const fs::path log = root.dir / "service.log";
    // The file has to exist at the start, or finding it gone at the end would prove nothing.
    std::ofstream(config) << "[General]\nAutoFind=0\n";
    ChildProcess service({ QV_CLIENT_EXECUTABLE, "-n", "-l", log.string(), "-c", config.string() });
    // The socket appears when the service can be reached by commands. Without this wait the dialog
    // might try to send its command too early.
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(root.serviceSocketPath()); }, 30s)) << readFile(log);

    settings.serviceFrontEnd = true;
    BusSpy spy({ BUS_APP_EXIT_REQUEST });
    answers = { wxID_YES };
    runDialog(settings, [&](wxDialog& dialog) { click(dialog, "settingsDefaultsButton"); });
    EXPECT_TRUE(settings.restartFrontEndAfterExit);
    EXPECT_FALSE(settings.restartAfterExit);
    // The file is the service's, not the front end's to delete.
    EXPECT_FALSE(settings.deleteConfigurationOnExit);
    ASSERT_TRUE(pumpUntil([&] { return spy.count(BUS_APP_EXIT_REQUEST) == 1; }));

    IPCClientOptions options;
    options.socketPath = root.serviceSocketPath();
    wxString reply;
    wxString error;
    // The service deletes its file when it ends, not when the command from the dialog arrives, so
    // it is now told to exit.
    ASSERT_TRUE(sendIPCCommand("EXIT", reply, error, options)) << error;
    // Waits for the process to be over before looking for the file, and requires a normal end.
    EXPECT_EQ(service.wait(30s), 0) << readFile(log);
    EXPECT_FALSE(fs::exists(config)) << readFile(log);
}

// One browse button with the field it fills and the expected texts of its file dialog, once with a
// path chosen and once cancelled.
struct PickerRow {
    std::string name;
    const char* button;
    const char* field;
    std::string message;
    std::string wildcard;
    bool choose = false;
};

void PrintTo(const PickerRow& row, std::ostream* out)
{
    *out << row.name;
}

class SettingsDialogPickerTest : public SettingsDialogTest, public ::testing::WithParamInterface<PickerRow> { };

TEST_P(SettingsDialogPickerTest, aChosenPathFillsTheFieldAndCancelLeavesIt)
{
    const PickerRow& row = GetParam();
    TempDir dir;
    const fs::path chosen = dir / "chosen.pem";
    // A real file is needed, because the dialog is opened with the style that accepts existing
    // files only.
    std::ofstream(chosen) << "-----BEGIN CERTIFICATE-----\n";
    if (row.choose)
        choosePath = chosen.string();
    // Both names are plain character pointers; making one a std::string compares their text and
    // not their addresses. The stored "/old.pem" gives the field a content, so a cancel that
    // cleared it would be noticed.
    settings.set(row.field == std::string("clientCertFileTextCtrl") ? "/General/SSLClientCert" : "/General/SSLCAFile",
        "/old.pem");

    runDialog(settings, [&](wxDialog& dialog) {
        click(dialog, row.button);
        // The picker has already been answered when the click returns, so the field can be read at
        // once.
        EXPECT_EQ(field(dialog, row.field).GetValue().utf8_string(), row.choose ? chosen.string() : "/old.pem");
        click(dialog, "settingsCancelButton");
    });
    ASSERT_EQ(pickers.size(), 1u);
    EXPECT_EQ(pickers[0].name, "filedlg");
    EXPECT_EQ(pickers[0].message, row.message);
    EXPECT_EQ(pickers[0].wildcard, row.wildcard);
    EXPECT_TRUE(pickers[0].style & wxFD_OPEN);
    EXPECT_TRUE(pickers[0].style & wxFD_FILE_MUST_EXIST);
    // Nothing is written before a confirmed save.
    EXPECT_TRUE(settings.writes.empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, SettingsDialogPickerTest,
    ::testing::Values(PickerRow { "clientCertificateChosen", "clientCertBrowseButton", "clientCertFileTextCtrl",
                          "Certificate file", "Certificate files (*.pem)|*.pem", true },
        PickerRow { "clientCertificateCancelled", "clientCertBrowseButton", "clientCertFileTextCtrl",
            "Certificate file", "Certificate files (*.pem)|*.pem", false },
        PickerRow { "authorityChosen", "caAuthFileButton", "caAuthFileTextCtrl", "CA Certificate file",
            "CA Certificate files (*.pem)|*.pem", true },
        PickerRow { "authorityCancelled", "caAuthFileButton", "caAuthFileTextCtrl", "CA Certificate file",
            "CA Certificate files (*.pem)|*.pem", false }),
    [](const auto& info) { return info.param.name; });

TEST_F(SettingsDialogTest, theSessionIsolationSwitchWritesTheOppositeAndRestartsWithoutSaving)
{
    // The switch writes the opposite of the mode the client runs in, so true here must give the
    // single write RDPMode=false.
    settings.rdpMode = true;
    BusSpy spy({ BUS_APP_EXIT_REQUEST });
    runDialog(settings, [&](wxDialog& dialog) {
        set(dialog, "serverPingPeriodTextCtrl", "9");
        // The button is on a page that is not offered, but the click is delivered as an event and
        // needs no visible button.
        click(dialog, "settingsRDPModeSwitchButton");
    });
    EXPECT_TRUE(questions.empty());
    // The edited ping period is not in the list: this path skips the save and so drops edits made
    // before.
    EXPECT_EQ(settings.writes, (std::vector<std::string> { "/General/RDPMode=false" }));
    EXPECT_TRUE(settings.restartAfterExit);
    ASSERT_TRUE(pumpUntil([&] { return spy.count(BUS_APP_EXIT_REQUEST) == 1; }));
    EXPECT_EQ(spy.payload<AppExitRequestPayload>(BUS_APP_EXIT_REQUEST)->confirm, 0);
}

// A confirmed save ends a real client: its shut-down chain runs, the file
// holds the bounded value, and the client starts itself again.
TEST_F(SettingsDialogTest, aSavedPingPeriodEndsTheRealClientWhichRestartsWithTheBoundedValue)
{
    TempDir dir;
    const fs::path configFile = dir / "client.ini";
    // 5 differs both from the default 3 and from the bound 2, so it is clear whether the dialog
    // read this file and whether the save changed it.
    std::ofstream(configFile) << "[Transport]\nPingInterval=5\n";
    auto client = std::make_unique<LocalApplication>(wxTheApp);
    client->openConfiguration(std::make_unique<ConfigurationStore>(wxString::FromUTF8(configFile.string())));
    const fs::path started = dir / "started";
    const fs::path program = dir / "program";
    // Takes the place of the client's program at the restart. The file it touches is the proof
    // that the restart took place.
    std::ofstream(program) << "#!/bin/sh\ntouch '" << started.string() << "'\n";
    // Without the execute permission the script could not be started.
    fs::permissions(program, fs::perms::owner_all);
    client->executablePathOverride = wxString::FromUTF8(program.string());
    // The client's own handlers have to be bound for the exit request posted by the save to start
    // its shut-down.
    client->bindApplicationHandlers();
    ConnectionManager::Options options;
    options.connection.createMessageHandler = ProtocolHandler::factory();
    // Handed to the client as a raw pointer. The shut-down ends it and resets the pointer, which
    // is checked below, so the test does not delete it.
    client->connectionManager = new ConnectionManager(client.get(), &client->driverSink, options);

    answers = { wxID_YES };
    runDialog(*client, [&](wxDialog& dialog) {
        EXPECT_EQ(field(dialog, "serverPingPeriodTextCtrl").GetValue(), "5");
        set(dialog, "serverPingPeriodTextCtrl", "1");
        click(dialog, "settingsSaveButton");
    });
    ASSERT_EQ(questions.size(), 1u);
    // Two separate facts are awaited: the client has let go of its configuration, and the script
    // it started has run. The script is a process of its own and may finish later.
    ASSERT_TRUE(pumpUntil([&] { return client->configuration() == nullptr && fs::exists(started); }, 30s));
    EXPECT_EQ(client->connectionManager, nullptr);
    // The typed 1 was raised to the bound 2 and has reached the file on disk, where the restarted
    // client would read it.
    EXPECT_NE(readFile(configFile).find("PingInterval=2"), std::string::npos) << readFile(configFile);
    client.reset();
}

} // namespace
