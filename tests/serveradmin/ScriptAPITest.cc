// The script API as an administration script meets it: sessions of a
// package whose dialog holds one control of each class a script can hold,
// the script driving the entries and the tests reading the real widgets
// afterwards, the prompts answered through the modal hook, the pop-up menu
// worked with the keyboard, message boxes seen on the bus.

#include <chrono>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/filesys.h>
#include <wx/fs_mem.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>
#include <wx/timer.h>
#include <wx/tokenzr.h>
#include <wx/uiaction.h>
#include <wx/xrc/xmlres.h>

#include "AdminTestPackage.h"
#include "BusSpy.h"
#include "CountedLines.h"
#include "FileCustomLog.h"
#include "GuiLoopTest.h"
#include "LimitedLog.h"
#include "LogCapture.h"
#include "MessageBoxEvent.h"
#include "ModalAnswerer.h"
#include "QVTextEntryDialog.h"
#include "ReadFile.h"
#include "ScriptAPI.h"
#include "ServerAdminController.h"
#include "TempDir.h"

namespace {

using namespace std::chrono_literals;

// How long a modal run the script should end may last before the test
// ends it itself and fails.
constexpr auto kModalRunLimit = 20s;

// What a script logs as "name=value", or "name!error" for an error it
// caught, by name; a message may hold several, one a line.
std::map<std::string, std::string> loggedResults(const LogCapture& log)
{
    // A name logged twice keeps its last value, so names must differ within one session.
    std::map<std::string, std::string> results;
    for (const std::string& message : log.messages(wxLOG_Message)) {
        std::istringstream lines(message);
        for (std::string line; std::getline(lines, line);) {
            // The first of the two marks splits the line and stays at the front of the value,
            // which is how a test tells a result from an error: "a=b!c" gives "a" and "=b!c".
            // Lines without a mark are passed over.
            const auto mark = line.find_first_of("=!");
            if (mark != std::string::npos)
                results[line.substr(0, mark)] = line.substr(mark);
        }
    }
    return results;
}

// A script line that logs the expression's text under the name, or the
// error it raises.
std::string logged(const std::string& name, const std::string& expression)
{
    // For the name "cast" the script line logs "cast=" and the expression's value, or from its
    // catch "cast!" and the error's text. The expression must give a string, since it is joined to
    // one. The name goes in unescaped and must hold neither a quote nor one of the marks
    // loggedResults splits at.
    return "try { Log(\"" + name + "=\" + " + expression + ") } catch (e) { Log(\"" + name
        + "!\" + e.what()) }\n";
}

// The same for many expressions: each result is collected, and the script
// logs them all at its end, since a script's log lines are limited to a
// few a second.
std::string collected(const std::string& name, const std::string& expression)
{
    // The doubled backslash leaves the line break's escape for the script to read. Each expression
    // has its own try, so one that raises an error does not keep the following ones from running.
    return "try { results += \"" + name + "=\" + " + expression + " + \"\\n\" } catch (e) { results += \""
        + name + "!\" + e.what() + \"\\n\" }\n";
}
// Declares the variable that the collected() lines append to, so it has to stand before the first
// of them.
const std::string kCollectFirst = "var results = \"\"\n";
// Has to come after the last collected() line. It sends all results as one message, which
// loggedResults takes apart again at its line breaks.
const std::string kLogCollected = "Log(results)\n";

// Hands the button's event straight to its window instead of moving the pointer, so the script's
// handler has finished when click returns. The assertion on a missing button leaves only this
// function, and the calling test goes on.
void click(wxDialog& dialog, const char* name)
{
    auto* button = dynamic_cast<wxButton*>(dialog.FindWindow(name));
    ASSERT_NE(button, nullptr) << name;
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}

// Finds a window by name at any depth below the dialog and casts it. The caller must name a window
// that exists and has the class Control; the reference holds only as long as the dialog does.
template <class Control> Control& control(wxDialog& dialog, const char* name)
{
    auto* found = dynamic_cast<Control*>(dialog.FindWindow(name));
    EXPECT_NE(found, nullptr) << name;
    return *found;
}

// Takes the base that choice and combo box share, so one function reads the items of both, in
// their order in the control.
std::vector<std::string> itemsOf(const wxItemContainerImmutable& items)
{
    std::vector<std::string> texts;
    for (unsigned n = 0; n < items.GetCount(); ++n)
        texts.push_back(items.GetString(n).utf8_string());
    return texts;
}

// The names of the dialog's windows, itself included, that are disabled.
void collectDisabled(wxWindow& window, std::vector<std::string>& names)
{
    // IsThisEnabled reads the window's own state, where IsEnabled would also count a disabled
    // parent. With the dialog itself disabled the list holds "mainDialog" alone and not every
    // control inside it.
    if (!window.IsThisEnabled())
        names.push_back(window.GetName().utf8_string());
    for (wxWindow* child : window.GetChildren())
        collectDisabled(*child, names);
}

// Runs whole administration sessions with their modal dialogs answered by the test. Each test gets
// the toolkit's in-memory file system and its XML resource handlers registered before the first
// session. A test may run several sessions; the counters then tell of the last one only.
class ScriptAPITest : public GuiLoopTest {
protected:
    using Answer = std::function<int(wxDialog&)>;

    void SetUp() override
    {
        GuiLoopTest::SetUp();
        // From AddHandler on, the toolkit's list holds this handler. The pointer is kept so that
        // TearDown can take the same one out again.
        memoryFiles_ = new wxMemoryFSHandler;
        wxFileSystem::AddHandler(memoryFiles_);
        wxXmlResource::Get()->InitAllHandlers();
    }

    void TearDown() override
    {
        // RemoveHandler takes the handler off the list and gives it back, which makes deleting it
        // the test's task. Left on the list, it would still be there when the next test's SetUp
        // adds its own. The base is torn down last, in the reverse order of SetUp.
        delete wxFileSystem::RemoveHandler(memoryFiles_);
        GuiLoopTest::TearDown();
    }

    // One session of the test package with the script: the password
    // prompt answered, the administration dialog handed to inDialog,
    // whose result ends its modal run (wxID_NONE lets it really run),
    // every other modal dialog (message boxes, prompts) to otherDialog.
    void runSession(const std::string& script, const Answer& inDialog = {}, const Answer& otherDialog = {})
    {
        // Both counters start anew here, because tests with a table of rows call this once a row
        // and expect the count of a single session.
        dialogRuns = 0;
        otherDialogs = 0;
        // The hook is declared before the session and so outlives it: dialogs opened at any time
        // between the session's construction and its destruction are answered here.
        ModalAnswerer answerer([&](wxDialog& dialog) -> int {
            // The password prompt is recognised by its class, before the others, and counts in
            // neither counter.
            if (dynamic_cast<wxPasswordEntryDialog*>(&dialog) != nullptr) {
                EXPECT_TRUE(ModalAnswerer::typeInto(dialog, AdminTestPackage::kPassword));
                return wxID_OK;
            }
            // The administration dialog is known by its resource name. Without an inDialog
            // function it is cancelled at once, which suits the scripts that do all their work
            // before it is shown.
            if (dialog.GetName() == "mainDialog") {
                ++dialogRuns;
                return inDialog ? inDialog(dialog) : static_cast<int>(wxID_CANCEL);
            }
            // Counted before the answer is given, so a test can also prove that no box was shown.
            // Without an otherDialog function the box is cancelled.
            ++otherDialogs;
            return otherDialog ? otherDialog(dialog) : static_cast<int>(wxID_CANCEL);
        });
        // The session is a local object that lives only to the end of this function. Callers can
        // therefore read log and counters as soon as runSession returns, but must look at widgets
        // inside inDialog, while the dialog exists.
        ServerAdminController session(nullptr, AdminTestPackage::payload(script));
    }

    // Stays 0 when the session never gets to show its dialog, which the tests take as a script
    // that failed to run.
    int dialogRuns = 0;
    // Modal dialogs other than the password prompt and the administration dialog.
    int otherDialogs = 0;

private:
    wxMemoryFSHandler* memoryFiles_ = nullptr;
};

// One row sets either result or error. The check takes result when it is not null and otherwise
// reads error, so a row with neither would build a string from a null pointer. The name is also
// the key in the log and must be unique.
struct TextRow {
    const char* name;
    const char* expression; // gives a string
    const char* result = nullptr;
    const char* error = nullptr; // what() of the error the script caught
};

// All rows share one session: each becomes a collected() line, the script logs the lot once, and
// the results are looked up by row name. The comparison is with the whole text, so an error's
// wording has to match exactly.
TEST_F(ScriptAPITest, textEntriesGiveTheirResultsAndTheirErrors)
{
    // The text "abcdef" has 6 bytes: a start of 6 gives the empty text, a start of 7 an error. In
    // "Ger\xC3\xA4t" the umlaut takes two bytes, so SubStr from 3 with a count of 2 yields just
    // that letter, while wxStringLen counts 5 characters in the 6 bytes. SizeT(-1) wraps to 2^64 -
    // 1. In "nullToComboBoxValue" the null comes from a cast, since "modeChoice" is a choice and
    // not a combo box.
    const TextRow rows[] = {
        { .name = "subStrFromTwoToTheEnd", .expression = R"(SubStr("abcdef", 2, -1))", .result = "cdef" },
        { .name = "subStrNegativeCountTakesTheRest",
            .expression = R"(SubStr("abcdef", 2, -5))",
            .result = "cdef" },
        { .name = "subStrCountLimits", .expression = R"(SubStr("abcdef", 1, 3))", .result = "bcd" },
        { .name = "subStrAtTheEndIsEmpty",
            .expression = R"("[" + SubStr("abcdef", 6, 1) + "]")",
            .result = "[]" },
        { .name = "subStrPastTheEnd", .expression = R"(SubStr("abcdef", 7, 1))", .error = "basic_string" },
        { .name = "subStrNegativeStart",
            .expression = R"(SubStr("abcdef", -1, 1))",
            .error = "basic_string" },
        { .name = "subStrCountsBytes", .expression = "SubStr(\"Ger\xC3\xA4t\", 3, 2)", .result = "\xC3\xA4" },
        { .name = "sizeTOfMinusOne", .expression = "to_string(SizeT(-1))", .result = "18446744073709551615" },
        { .name = "sizeTOfFive", .expression = "to_string(SizeT(5))", .result = "5" },
        { .name = "wxStringBackAndForth",
            .expression = "StdString(wxString(\"Ger\xC3\xA4t\"))",
            .result = "Ger\xC3\xA4t" },
        { .name = "wxStringLenCountsCharacters",
            .expression = "to_string(wxStringLen(wxString(\"Ger\xC3\xA4t\")))",
            .result = "5" },
        { .name = "removeCRLFAndTrim", .expression = R"(RemoveCRLFAndTrim("  a\r\nb \n"))", .result = "ab" },
        { .name = "removeCRLFAndTrimKeepsInnerSpaces",
            .expression = R"(RemoveCRLFAndTrim("\t x\ry z \f"))",
            .result = "xy z" },
        { .name = "clientVersion", .expression = "GetClientVersion()", .result = "5.9.8" },
        { .name = "unknownControlIsNull",
            .expression = R"(to_string(GetControl("noSuchControl") == null))",
            .result = "true" },
        { .name = "namesAreCaseSensitive",
            .expression = R"(to_string(GetControl("HOSTTEXT") == null))",
            .result = "true" },
        { .name = "castOfUnknownIsNull",
            .expression = R"(to_string(TextCtrl("noSuchControl") == null))",
            .result = "true" },
        { .name = "castToAnotherClassIsNull",
            .expression = R"(to_string(CheckBox("applyButton") == null))",
            .result = "true" },
        { .name = "castToItsClass",
            .expression = R"(to_string(Book("pagesBook") == null))",
            .result = "false" },
        { .name = "nullToClear",
            .expression = R"(to_string(Clear(ComboBox("noSuchControl"))))",
            .error = "Clear: the combo box is null" },
        { .name = "nullToSetLabel",
            .expression = R"(to_string(SetLabel(Button("noSuchControl"), "x")))",
            .error = "SetLabel: the button is null" },
        { .name = "nullToAppend",
            .expression = R"(to_string(Append(null, wxString("x"))))",
            .error = "Append: the control is null" },
        { .name = "nullToSetStringSelection",
            .expression = R"(to_string(SetStringSelection(null, wxString("x"))))",
            .error = "SetStringSelection: the control is null" },
        { .name = "nullToComboBoxValue",
            .expression = R"(StdString(GetValue(ComboBox("modeChoice"))))",
            .error = "GetValue: the combo box is null" },
        { .name = "nullToAToolkitMember",
            .expression = R"(to_string(IsChecked(CheckBox("noSuchControl"))))",
            .error = "null where 'IsChecked' wants a wxCheckBoxBase& (argument 1)" },
        { .name = "nullTokenizer",
            .expression = "to_string(HasMoreTokens(null))",
            .error = "HasMoreTokens: the string tokenizer is null" },
        { .name = "deletedTokenizer",
            .expression = "tokenAfterDelete()",
            .error = "GetNextToken: the string tokenizer was deleted" },
        { .name = "deletingNullOrTwiceIsNothing", .expression = "deleteNullAndTwice()", .result = "done" },
    };
    // Helpers for two of the rows, since these need several statements and a row holds one
    // expression. The second gives "done" only if neither deleting null nor deleting the same
    // tokenizer again raises an error.
    std::string script = R"(
def tokenAfterDelete() {
    var t = StringTokenizer("a b", " ")
    DeleteStringTokenizer(t)
    StdString(GetNextToken(t))
}
def deleteNullAndTwice() {
    DeleteStringTokenizer(null)
    var t = StringTokenizer("a b", " ")
    DeleteStringTokenizer(t)
    DeleteStringTokenizer(t)
    "done"
}
)";
    script += kCollectFirst;
    for (const TextRow& row : rows)
        script += collected(row.name, row.expression);
    script += kLogCollected;
    LogCapture log;
    runSession(script);
    // Checked first and with an assertion: without a run no row would have a result, and the
    // failure would name the first row instead of the cause.
    ASSERT_EQ(dialogRuns, 1) << "the script failed to run";
    const auto results = loggedResults(log);
    for (const TextRow& row : rows) {
        SCOPED_TRACE(row.name);
        const auto found = results.find(row.name);
        // A missing row ends the test here, because found is read below.
        ASSERT_NE(found, results.end());
        if (row.result != nullptr)
            EXPECT_EQ(found->second, std::string("=") + row.result);
        else
            EXPECT_EQ(found->second, std::string("!") + row.error);
    }
}

// Enable(w, false) serves as a marker: the window that turns up disabled is the one GetControl
// found. The "unknown" row gets null, disables nothing and so also shows that the package starts
// with no window disabled.
TEST_F(ScriptAPITest, getControlFindsByNameThenByLabelDepthFirst)
{
    struct Row {
        const char* name;
        const char* text;
        std::vector<std::string> disabled; // the windows Enable reached
    };
    const Row rows[] = {
        { "byName", "hostText", { "hostText" } },
        { "byLabel", "Share devices", { "shareCheck" } },
        { "byTheLabelOfAStaticText", "Port:", { "portLabel" } },
        { "insideABookPage", "notesText", { "notesText" } },
        { "theDialogItself", "mainDialog", { "mainDialog" } },
        { "theDialogByItsTitle", "Server settings", { "mainDialog" } },
        { "unknown", "Nothing like it", {} },
    };
    // A session for each row gives each a fresh dialog, so no window disabled by an earlier row is
    // left to be counted.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> disabled;
        runSession(
            std::string("var w = GetControl(\"") + row.text + "\")\nif (w != null) { Enable(w, false) }\n",
            [&](wxDialog& dialog) {
                // The windows are read here because they exist only while the dialog does.
                collectDisabled(dialog, disabled);
                return wxID_CANCEL;
            });
        EXPECT_EQ(disabled, row.disabled);
    }
}

// The check box is reached first and would match by its label. That only the button gets disabled
// shows that the names of the whole dialog are searched before a label counts.
TEST_F(ScriptAPITest, aNameWinsOverTheLabelOfAnEarlierWindow)
{
    std::vector<std::string> disabled;
    // The lookup sits in the button handler, so it runs after the test has changed the label and
    // not while the script is first loaded.
    runSession(
        R"(def buttonClicked(name) { Enable(GetControl("applyButton"), false) })", [&](wxDialog& dialog) {
            // The check box comes first in the dialog and now shows the
            // button's name as its label.
            control<wxCheckBox>(dialog, "shareCheck").SetLabel("applyButton");
            // The handler ignores the name it is given, so a button other than the one looked up
            // can start it.
            click(dialog, "actionsButton");
            collectDisabled(dialog, disabled);
            return wxID_CANCEL;
        });
    EXPECT_EQ(disabled, std::vector<std::string> { "applyButton" });
}

// Works in two directions. The script's top level sets the controls before inDialog runs, which
// checks the widgets; then the test changes the widgets and clicks, and the handler logs what the
// script reads back.
TEST_F(ScriptAPITest, theScriptDrivesTheControlsAndReadsThemBack)
{
    // The order of the calls matters for "modeChoice": index 2 is selected first, "SAFE" then
    // moves to "Safe" at index 1 whatever the case of its letters, and the unknown item leaves
    // that selection alone. The raw string is interrupted for the umlaut because escapes are not
    // read inside one.
    const std::string script = R"(
SetSelection(Choice("modeChoice"), 2)
Append(Choice("modeChoice"), wxString("Paranoid"))
SetStringSelection(Choice("modeChoice"), wxString("SAFE"))
SetStringSelection(Choice("modeChoice"), wxString("no such item"))
SetSelection(Book("pagesBook"), SizeT(1))
SetValue(TextCtrl("hostText"), wxString("nas.example.org"))
SetValue(TextCtrl("notesText"), wxString("Ger)"
                               "\xC3\xA4"
                               R"(t"))
SetValue(CheckBox("shareCheck"), true)
Enable(CheckBox("shareCheck"), false)
SetValue(RadioButton("wanRadio"), true)
Clear(ComboBox("portCombo"))
Log("afterClear=[" + StdString(GetValue(ComboBox("portCombo"))) + "]")
Append(ComboBox("portCombo"), wxString("8080"))
Append(ComboBox("portCombo"), wxString("9090"))
SetStringSelection(ComboBox("portCombo"), wxString("9090"))
Log("selected=" + StdString(GetValue(ComboBox("portCombo"))))
SetValue(ComboBox("portCombo"), wxString("7000"))
SetLabel(Button("applyButton"), "Save")
Enable(GetControl("Status: connected"), false)

def buttonClicked(name) {
    Log("read=" + to_string(GetSelection(Choice("modeChoice"))) + "," + to_string(IsChecked(CheckBox("shareCheck")))
        + "," + to_string(GetValue(RadioButton("lanRadio"))) + "," + StdString(GetValue(TextCtrl("hostText")))
        + "," + StdString(GetValue(ComboBox("portCombo"))) + "," + to_string(SetSelection(Book("pagesBook"), SizeT(0))))
}
)";
    LogCapture log;
    runSession(script, [&](wxDialog& dialog) {
        auto& mode = control<wxChoice>(dialog, "modeChoice");
        // The package's three items come first and the appended one last, at index 3.
        EXPECT_EQ(itemsOf(mode), (std::vector<std::string> { "Fast", "Safe", "Silent", "Paranoid" }));
        EXPECT_EQ(mode.GetSelection(), 1);
        EXPECT_EQ(control<wxBookCtrlBase>(dialog, "pagesBook").GetSelection(), 1);
        EXPECT_EQ(control<wxTextCtrl>(dialog, "hostText").GetValue(), "nas.example.org");
        EXPECT_EQ(control<wxTextCtrl>(dialog, "notesText").GetValue().utf8_string(), "Ger\xC3\xA4t");
        auto& share = control<wxCheckBox>(dialog, "shareCheck");
        EXPECT_TRUE(share.GetValue());
        // Disabling came after the tick in the script, and the tick is still there.
        EXPECT_FALSE(share.IsEnabled());
        EXPECT_TRUE(control<wxRadioButton>(dialog, "wanRadio").GetValue());
        // The script only set "wanRadio"; that "lanRadio" went off is the work of the radio group.
        EXPECT_FALSE(control<wxRadioButton>(dialog, "lanRadio").GetValue());
        auto& port = control<wxComboBox>(dialog, "portCombo");
        // Only the two appended items are left, since Clear took out those the package came with.
        EXPECT_EQ(itemsOf(port), (std::vector<std::string> { "8080", "9090" }));
        // "7000" is not among the items: setting the value changes the text field and leaves the
        // list as it was.
        EXPECT_EQ(port.GetValue(), "7000");
        EXPECT_EQ(control<wxButton>(dialog, "applyButton").GetLabel(), "Save");
        EXPECT_FALSE(control<wxStaticText>(dialog, "statusText").IsThisEnabled());

        // What the user sets, the script reads.
        mode.SetSelection(2);
        // The check box is still disabled at this point. Setting it from code works all the same,
        // and the script must read the new state.
        share.SetValue(false);
        control<wxRadioButton>(dialog, "lanRadio").SetValue(true);
        control<wxTextCtrl>(dialog, "hostText").SetValue("typed.by.user");
        port.SetValue("1234");
        // The handler has run when this returns, so the page it turned back to can be checked on
        // the next line.
        click(dialog, "applyButton");
        EXPECT_EQ(control<wxBookCtrlBase>(dialog, "pagesBook").GetSelection(), 0);
        return wxID_CANCEL;
    });
    const auto results = loggedResults(log);
    EXPECT_EQ(results.at("afterClear"), "=[]");
    EXPECT_EQ(results.at("selected"), "=9090");
    // In the order of the script's Log call: choice index 2, check box off, "lanRadio" on, the
    // host typed, the port typed. The last 1 is what SetSelection on the book returns, the page
    // that was open before it turned to page 0.
    EXPECT_EQ(results.at("read"), "=2,false,true,typed.by.user,1234,1");
    EXPECT_TRUE(log.messages(wxLOG_Error).empty());
}

// The null alone would look the same as that of an unknown name; the warning is what tells the
// script's writer that the control exists under another class. One cast in one session lets the
// number of warnings be checked exactly.
TEST_F(ScriptAPITest, aCastToAnotherClassIsNullWithOneWarning)
{
    LogCapture log;
    runSession(logged("cast", R"(to_string(ComboBox("modeChoice") == null))"));
    EXPECT_EQ(loggedResults(log).at("cast"), "=true");
    const auto warnings = log.messages(wxLOG_Warning);
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_EQ(warnings[0], "The script wants control \"modeChoice\" as a wxComboBox, but it is a wxChoice");
}

// Each row is checked against the toolkit's own tokenizer, run here, and against the script. If
// the first check fails the row's expectation is off, if only the second does the script's entry
// differs from the toolkit.
TEST_F(ScriptAPITest, tokenizersSplitAsTheToolkitDoes)
{
    struct Row {
        const char* name;
        const char* text;
        const char* delimiters;
        const char* tokens; // each in brackets
    };
    // Runs of delimiters count as one only when all delimiters are white space. As soon as another
    // character is among them, two in a row enclose an empty token: "a, b" split at comma and
    // space gives "a", an empty token and "b". A delimiter at the very end adds no token.
    const Row rows[] = {
        { "whiteSpaceRunsCountAsOne", "  alpha  beta\t\tgamma ", " \t", "[alpha][beta][gamma]" },
        { "lineBreaks", "one\r\ntwo\n", "\r\n", "[one][two]" },
        { "commas", "a,b,c", ",", "[a][b][c]" },
        { "adjacentDelimitersGiveEmptyTokens", "a,,b", ",", "[a][][b]" },
        { "aLeadingDelimiterGivesAnEmptyToken", ",a", ",", "[][a]" },
        { "aTrailingDelimiterGivesNoFinalToken", "a,b,", ",", "[a][b]" },
        { "severalDelimiters", "k=v;x=y", "=;", "[k][v][x][y]" },
        { "aSpaceAmongOthersIsNotMerged", "a, b", ", ", "[a][][b]" },
        { "noDelimiterInTheText", "whole", ",", "[whole]" },
        { "emptyText", "", ",", "" },
    };
    // After the loop the function asks for one token more and appends it without brackets. The
    // expected texts have nothing there, so this also shows that reading past the end gives the
    // empty text and no error. Deleting the tokenizer keeps the rows from adding up towards the
    // limit on tokenizers.
    std::string script = R"(
def tokens(text, delimiters) {
    var t = StringTokenizer(text, delimiters)
    var out = ""
    while (HasMoreTokens(t)) {
        out += "[" + StdString(GetNextToken(t)) + "]"
    }
    out += StdString(GetNextToken(t))
    DeleteStringTokenizer(t)
    out
}
)";
    // The script's literals: the characters the lexer takes as escapes.
    const auto literal = [](const std::string& text) {
        // Only tab, carriage return and line feed are turned into escapes. A quote or a backslash
        // in a row's text would go through as it is, so the rows must do without them.
        std::string out;
        for (const char c : text)
            out += c == '\t' ? std::string("\\t")
                : c == '\r'  ? std::string("\\r")
                : c == '\n'  ? std::string("\\n")
                             : std::string(1, c);
        return "\"" + out + "\"";
    };
    script += kCollectFirst;
    for (const Row& row : rows)
        script += collected(row.name, "tokens(" + literal(row.text) + ", " + literal(row.delimiters) + ")");
    script += kLogCollected;
    LogCapture log;
    runSession(script);
    const auto results = loggedResults(log);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string toolkit;
        // No mode is passed, so this is the toolkit's default splitting, which the rows describe.
        wxStringTokenizer tokenizer(row.text, row.delimiters);
        while (tokenizer.HasMoreTokens())
            toolkit += "[" + tokenizer.GetNextToken().utf8_string() + "]";
        EXPECT_EQ(toolkit, row.tokens) << "the toolkit's own result";
        // Asserted before at() is used, so that a row missing from the log fails under its name
        // instead of throwing.
        ASSERT_TRUE(results.contains(row.name));
        EXPECT_EQ(results.at(row.name), std::string("=") + row.tokens);
    }
}

// The toolkit's work for one call is paid before the call: a text and a
// list of delimiters of 64 Ki characters each cost their product in one
// tokenizer call, and a text compared with thousands of items as much.
// Each ends at the step limit instead of running for seconds; a long text
// of short tokens still splits whole.
TEST_F(ScriptAPITest, theToolkitsWorkIsPaidBeforeTheCall)
{
    // Doubles s until it has at least 65536 characters. One character gets there exactly after 16
    // rounds; "ab " has 3 and stops after 15 rounds at 98304 characters, which hold the 32768
    // tokens the last row expects.
    const std::string sixtyFourKi = "while (s.size() < 65536) { s += s }\n";
    struct Row {
        const char* name;
        std::string script;
        const char* logged; // a part of the line the run leaves
    };
    // The first two rows set 65536 characters against 65536 delimiters, some 4.3 thousand million
    // comparisons; the third sets 65536 characters against 4096 items, some 268 million. Both are
    // far above 5000000. The last row has a long text too, but a single delimiter, and must not
    // meet the limit.
    const Row rows[] = {
        { "blanksAgainstManyWhiteSpaceDelimiters",
            "var s = \" \"\n" + sixtyFourKi + "var d = \" \\t\"\n while (d.size() < 65536) { d += d }\n"
                "var t = StringTokenizer(s, d)\nLog(\"more=\" + to_string(HasMoreTokens(t)))\n",
            "exceeded the limit of 5000000 steps" },
        { "aLongTokenAgainstManyDelimiters",
            "var s = \"a\"\n" + sixtyFourKi + "var d = \",\"\n while (d.size() < 65536) { d += d }\n"
                "var t = StringTokenizer(s, d)\nLog(\"token=\" + StdString(GetNextToken(t)))\n",
            "exceeded the limit of 5000000 steps" },
        { "aLongTextAgainstThousandsOfItems",
            "var i = 0\nwhile (i < 4096) { Append(ComboBox(\"portCombo\"), wxString(\"x\")); ++i }\n"
                "var s = \"y\"\n" + sixtyFourKi + "SetStringSelection(ComboBox(\"portCombo\"), wxString(s))\n"
                "Log(\"selected\")\n",
            "exceeded the limit of 5000000 steps" },
        { "aLongTextOfShortTokensSplitsWhole",
            "var s = \"ab \"\n" + sixtyFourKi + "var t = StringTokenizer(s, \" \")\nvar n = 0\n"
                "while (HasMoreTokens(t)) { GetNextToken(t); ++n }\nLog(\"tokens=\" + to_string(n))\n",
            "tokens=32768" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new log for each row, so that the limit's message from one row cannot satisfy the
        // next.
        LogCapture log;
        runSession(row.script);
        std::string lines;
        // Cut to 300 characters a message, as these lines serve only to explain a failure.
        for (const std::string& text : log.texts())
            lines += text.substr(0, 300) + "\n";
        EXPECT_TRUE(log.contains(row.logged)) << lines;
    }
}

TEST_F(ScriptAPITest, tokenizersLeftToTheSessionAreBoundedAndFreedWithIt)
{
    // More than the limit is an error the script can catch; deleting one
    // makes room again. The rest are left to the session's end, where the
    // sanitizer build's leak check would find any that were not freed.
    const std::string script = R"(
var made = 0
var last = null
try {
    while (true) { last = StringTokenizer("a b", " "); ++made }
} catch (e) {
    Log("limit=" + to_string(made) + " " + e.what())
}
DeleteStringTokenizer(last)
var again = StringTokenizer("x y", " ")
Log("again=" + StdString(GetNextToken(again)))
)";
    // The script's loop has no end of its own and stops only through the error. The count goes up
    // after the tokenizer is made, so it counts those that were given out, and "last" still holds
    // the latest of them when the next call fails.
    LogCapture log;
    runSession(script);
    const auto results = loggedResults(log);
    // The script can make exactly the limit's number, so none is taken before it starts and the
    // failed call uses up none.
    EXPECT_EQ(results.at("limit"),
        "=" + std::to_string(ScriptAPI::kMaxTokenizers)
            + " StringTokenizer: too many string tokenizers not deleted");
    // Reached only if deleting one tokenizer made room; otherwise this call would raise an error
    // outside the try and log nothing.
    EXPECT_EQ(results.at("again"), "=x");
    // The limit's error was caught by the script, so the session went on to its dialog.
    EXPECT_EQ(dialogRuns, 1);
}

TEST_F(ScriptAPITest, textTheControlsKeepIsBoundedAndClearingMakesRoom)
{
    // Items appended without end meet the bound, an error the script can
    // catch; clearing the combo box gives back what its items held.
    const std::string script = R"(
var s = "x"
while (s.size() < 65536) { s += s }
var text = wxString(s)
var appended = 0
try {
    while (true) { Append(ComboBox("portCombo"), text); ++appended }
} catch (e) {
    Log("limit=" + to_string(appended) + " " + e.what())
}
Clear(ComboBox("portCombo"))
Append(ComboBox("portCombo"), text)
Log("again=" + to_string(appended))
)";
    // The text doubles from 1 to exactly 65536 characters, and each item appended adds that many
    // to what the controls keep.
    LogCapture log;
    runSession(script);
    const auto results = loggedResults(log);
    // The number of whole items of 65536 characters that fit under kMaxControlText. The append
    // that would go over is refused and does not count.
    EXPECT_EQ(results.at("limit"),
        "=" + std::to_string(ScriptAPI::kMaxControlText / 65536) + " Append: the dialog's controls would keep more than "
            + std::to_string(ScriptAPI::kMaxControlText) + " characters of text");
    // Logged after Clear and one more append of the same text. Without the room given back, that
    // append would raise an error outside the try and this line would be missing.
    EXPECT_EQ(results.at("again"), "=" + std::to_string(ScriptAPI::kMaxControlText / 65536));
    EXPECT_EQ(dialogRuns, 1);
}

// Each text must come out as a line of its own. Joined, they would read "printed=3put=yes", and
// the lookup of "put" would fail.
TEST_F(ScriptAPITest, printAndPutsWriteALineEachToTheLog)
{
    LogCapture log;
    runSession(R"(print("printed=" + to_string(3)); puts("put=yes"))");
    const auto results = loggedResults(log);
    EXPECT_EQ(results.at("printed"), "=3");
    EXPECT_EQ(results.at("put"), "=yes");
}

TEST_F(ScriptAPITest, messageBoxesArePostedAndTheEntriesReturnAtOnce)
{
    // The spy has to be there before the session, so that it is listening when the script posts.
    BusSpy spy({ BUS_DISPLAY_SINGLE_MESSAGE_BOX });
    LogCapture log;
    runSession(R"(ErrorMsgBox("Disk full"); InfoMsgBox("Settings saved"); Log("returned=yes"))");
    EXPECT_EQ(otherDialogs, 0) << "nothing shown while the script runs";
    EXPECT_EQ(loggedResults(log).at("returned"), "=yes");
    // The posted events arrive only when the loop runs, so the test pumps until both are there
    // before it reads them.
    ASSERT_TRUE(pumpUntil([&] { return spy.count(BUS_DISPLAY_SINGLE_MESSAGE_BOX) == 2; }));
    // Index 0 is the first box the script asked for and index 1 the second: the bus keeps their
    // order.
    const auto error = spy.payload<MessageBoxEvent>(BUS_DISPLAY_SINGLE_MESSAGE_BOX, 0);
    const auto information = spy.payload<MessageBoxEvent>(BUS_DISPLAY_SINGLE_MESSAGE_BOX, 1);
    ASSERT_TRUE(error && information);
    EXPECT_EQ(error->message, "Disk full");
    EXPECT_EQ(error->style, 516);
    EXPECT_EQ(information->message, "Settings saved");
    EXPECT_EQ(information->style, 2052);
}

// How the user answers a prompt, and what the script logs of it.
struct AnswerRow {
    const char* name;
    // The id that the hook returns as the dialog's modal result.
    int answer;
    // With the leading "=", as loggedResults keeps it.
    const char* result;
};

// The question stands at the script's top level, so it is asked before the administration dialog
// is shown, and the box must not have that dialog as its parent.
TEST_F(ScriptAPITest, yesNoMsgBoxIsTrueOnlyForYes)
{
    const AnswerRow rows[] = {
        { "yes", wxID_YES, "=true" },
        { "no", wxID_NO, "=false" },
        { "closed", wxID_CANCEL, "=false" },
    };
    for (const AnswerRow& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        wxString message;
        wxString caption;
        long style = 0;
        // Starts as true so that the check below cannot pass unless the hook has really seen the
        // box.
        bool parented = true;
        runSession(logged("answer", R"(to_string(YesNoMsgBox("Reboot the server now?")))"), {},
            [&](wxDialog& dialog) {
                auto* box = dynamic_cast<wxMessageDialogBase*>(&dialog);
                EXPECT_NE(box, nullptr);
                // The expectation above does not leave the function, and an assertion cannot be
                // used in one that returns a value, so a dialog of another class is turned away
                // here.
                if (box == nullptr)
                    return static_cast<int>(wxID_CANCEL);
                // Copied out, because the box is gone by the time the expectations below run.
                message = box->GetMessage();
                caption = box->GetTitle();
                style = box->GetMessageDialogStyle();
                parented = box->GetParent() != nullptr && box->GetParent()->GetName() == "mainDialog";
                return row.answer;
            });
        EXPECT_EQ(otherDialogs, 1);
        EXPECT_EQ(message, "Reboot the server now?");
        EXPECT_EQ(caption, "Quorvane Client");
        // Only the buttons and the icon are compared; other style bits may be set without failing
        // the test.
        EXPECT_EQ(style & (wxYES_NO | wxICON_MASK), wxYES_NO | wxICON_QUESTION);
        EXPECT_FALSE(parented);
        EXPECT_EQ(loggedResults(log).at("answer"), row.result);
    }
}

// The hook types "nas.lan" in both rows. After a cancel the script must still get "server.local",
// so the edit is dropped and not returned.
TEST_F(ScriptAPITest, getTextInputGivesTheEditOnOkAndTheDefaultOnCancel)
{
    const AnswerRow rows[] = {
        { "ok", wxID_OK, "=nas.lan" },
        { "cancelled", wxID_CANCEL, "=server.local" },
    };
    for (const AnswerRow& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        // Tells whether the hook saw a prompt of the right class; without it the checks inside the
        // hook could be skipped unnoticed.
        bool asked = false;
        // Asked from a control's handler, over the shown dialog.
        runSession(
            "def buttonClicked(name) {\n"
                + logged("input", R"(GetTextInput("New host name:", "server.local"))") + "}\n",
            [&](wxDialog& dialog) {
                // Does not return until the prompt has been answered by the second function below,
                // since the handler waits for GetTextInput.
                click(dialog, "applyButton");
                return wxID_CANCEL;
            },
            [&](wxDialog& dialog) {
                auto* prompt = dynamic_cast<QVTextEntryDialog*>(&dialog);
                EXPECT_NE(prompt, nullptr);
                if (prompt == nullptr)
                    return static_cast<int>(wxID_CANCEL);
                asked = true;
                EXPECT_EQ(prompt->GetTitle(), "Quorvane Client");
                EXPECT_EQ(prompt->GetValue(), "server.local");
                // Here the dialog is already up when the script asks, so unlike a question from
                // the top level the prompt belongs to it.
                EXPECT_TRUE(prompt->GetParent() != nullptr && prompt->GetParent()->GetName() == "mainDialog");
                EXPECT_TRUE(ModalAnswerer::typeInto(dialog, "nas.lan"));
                return row.answer;
            });
        EXPECT_TRUE(asked);
        EXPECT_EQ(loggedResults(log).at("input"), row.result);
    }
}

// The calls nest: the click runs the handler, which waits in YesNoMsgBox; the hook posts a reply
// and pumps events; onStatus then runs while the handler is still waiting. Only after that is the
// question answered and "answer" logged.
TEST_F(ScriptAPITest, aServerReplyWhileYesNoMsgBoxWaitsReachesItsCallback)
{
    const std::string script = R"(
def onStatus(output) { SetLabel(Button("applyButton"), output) }
def buttonClicked(name) { Log("answer=" + to_string(YesNoMsgBox("Reboot the server now?"))) }
)";
    LogCapture log;
    wxButton* apply = nullptr;
    bool calledBackWhileWaiting = false;
    runSession(
        script,
        [&](wxDialog& dialog) {
            // Kept for the second function, which is handed the message box and not this dialog.
            // The button outlives the box, because the click that opened it has not returned.
            apply = &control<wxButton>(dialog, "applyButton");
            click(dialog, "applyButton");
            return wxID_CANCEL;
        },
        [&](wxDialog&) {
            AdminTestPackage::postReply("Rebooting", "onStatus");
            // The label can only change through onStatus, so it serves as the sign that the
            // callback ran before the answer was given.
            calledBackWhileWaiting = pumpUntil([&] { return apply->GetLabel() == "Rebooting"; });
            return wxID_YES;
        });
    EXPECT_TRUE(calledBackWhileWaiting);
    EXPECT_EQ(loggedResults(log).at("answer"), "=true");
    EXPECT_TRUE(log.messages(wxLOG_Error).empty());
}

// The prompt GetTextInput shows is a window of its own, gone once the
// entry returns: a reply that arrives while it waits cannot take its
// controls for the script to use after it has gone.
TEST_F(ScriptAPITest, aReplyWhilePromptWaitsCannotKeepThePromptsControls)
{
    // The callback tries both ways to a control of the prompt, by the name "text" and by its
    // label. The result is kept in a global so that a later click can use it; any button other
    // than "applyButton" takes that second path.
    const std::string script = R"(
global kept = null
def keepPromptText(output) {
  kept = TextCtrl("text")
  if (kept == null) { Log("lookup=null") } else { Log("lookup=found") }
  if (GetControl("New host name:") == null) { Log("label=null") } else { Log("label=found") }
}
def buttonClicked(name) {
  if (name == "applyButton") { GetTextInput("New host name:", "server.local") }
  else { try { SetValue(kept, wxString("after")); Log("use=reached") } catch (e) { Log("use!" + e.what()) } }
}
)";
    LogCapture log;
    bool calledBackWhileWaiting = false;
    runSession(
        script,
        [&](wxDialog& dialog) {
            click(dialog, "applyButton");
            // The prompt is gone; the script reaches for what it kept.
            click(dialog, "actionsButton");
            return wxID_CANCEL;
        },
        [&](wxDialog& dialog) {
            EXPECT_NE(dynamic_cast<QVTextEntryDialog*>(&dialog), nullptr);
            AdminTestPackage::postReply("", "keepPromptText");
            // Waits for "label", the last line the callback logs, so both lookups are done before
            // the prompt is closed.
            calledBackWhileWaiting = pumpUntil([&] { return loggedResults(log).count("label") != 0; });
            return wxID_CANCEL;
        });
    // Asserted, since without the callback the lookups below would throw on the missing names.
    ASSERT_TRUE(calledBackWhileWaiting);
    const auto results = loggedResults(log);
    EXPECT_EQ(results.at("lookup"), "=null");
    EXPECT_EQ(results.at("label"), "=null");
    // An error the script caught: no call reached a window.
    EXPECT_EQ(results.at("use").front(), '!') << results.at("use");
}

TEST_F(ScriptAPITest, logWritesTheTextAsItStandsAtItsLevel)
{
    TempDir dir;
    const std::filesystem::path file = dir / "client.log";
    // The test owns this target: SetActiveTarget only swaps the pointers and returns the one that
    // was active.
    auto* target = new FileCustomLog(wxString(file.string()));
    wxLog* previous = wxLog::SetActiveTarget(target);
    // Both texts hold format directives. Taken as a format they would ask for arguments that are
    // not there; they must reach the file letter for letter.
    runSession(R"(Log("%s %n"); LogError("disk %d full"))");
    // The former target goes back in before this one is deleted, or the toolkit would go on
    // logging to a deleted object.
    wxLog::SetActiveTarget(previous);
    delete target;
    const std::string text = readFile(file);
    EXPECT_NE(text.find(" INFO  :%s %n\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" ERROR :disk %d full\n"), std::string::npos) << text;
}

TEST_F(ScriptAPITest, logInALoopWritesItsFirstLinesAndCountsTheRest)
{
    // A package decides how often it logs: its lines are limited like
    // those of any other outside source, and none goes unaccounted.
    constexpr int kCalls = 20000;
    LogCapture log;
    runSession("var n = 0\nwhile (n < " + std::to_string(kCalls) + ") { Log(\"looping\"); ++n }");
    // Every call is accounted for once the last second's count is out.
    CountedLines seen;
    // Every round sweeps the limiter and then counts afresh from all messages so far. Lines
    // written and lines only counted must together come to 20000, so neither a lost nor a doubled
    // call gets through.
    ASSERT_TRUE(pumpUntil([&] {
        LimitedLog::sweep();
        seen = CountedLines::of(log.messages(wxLOG_Message), "looping");
        return seen.total() == kCalls;
    })) << seen.written << " written, " << seen.counted << " counted";
    EXPECT_FALSE(seen.countedFirst);
    EXPECT_GE(seen.countLines, 1u);
    // Each count line stands for a window that ran over, and one more window may have begun since.
    // With 2 count lines, at most 3 windows' worth of lines may have been written.
    EXPECT_LE(seen.written, (seen.countLines + 1) * LogRateLimiter::kLinesPerWindow);
}

TEST_F(ScriptAPITest, closeOnTheDialogEndsItsModalRun)
{
    // Lives outside the hook, because the dialog's real run begins only after the hook has
    // returned.
    wxTimer backstop;
    bool endedByTest = false;
    runSession(R"(def buttonClicked(name) { Close(GetControl("mainDialog"), true) })", [&](wxDialog& dialog) {
        // The dialog runs for real; the script's Close must end it.
        dialog.CallAfter([&dialog] { click(dialog, "applyButton"); });
        // Turns a run that would hang into a failure: after 20000 milliseconds the test ends the
        // dialog itself and records that it had to.
        backstop.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            endedByTest = true;
            dialog.EndModal(wxID_ABORT);
        });
        backstop.StartOnce(static_cast<int>(std::chrono::milliseconds(kModalRunLimit).count()));
        // Lets the dialog run its own loop. The click was queued with CallAfter for that reason:
        // made directly, it would ask a dialog to close whose modal run had not begun.
        return static_cast<int>(wxID_NONE);
    });
    EXPECT_EQ(dialogRuns, 1);
    // The session coming to its end is not proof enough, as the backstop would bring that about
    // too.
    EXPECT_FALSE(endedByTest);
}

// The pop-up menu really pops up over the shown dialog and is worked with
// the keyboard through the toolkit's UI action simulator.
class PopupMenuTest : public ScriptAPITest {
protected:
    // The session's script shows the menu of that name from its button
    // handler; keys are pressed once the menu is open. What the entry
    // returned is logged as "chosen".
    void showMenu(const char* menu, std::vector<int> keys)
    {
        // The brackets around the result make an empty text visible as "[]".
        const std::string script
            = std::string("def buttonClicked(name) { Log(\"chosen=[\" + ShowPopupMenu(\"") + menu
            + "\") + \"]\") }\n";
        runSession(script, [&](wxDialog& dialog) {
            // The keys wait for this event because pressed any earlier they would go to the dialog
            // and not to the menu. Skip lets the toolkit's own handling of the event go on.
            const auto opened = [&](wxMenuEvent& event) {
                event.Skip();
                ++menusOpened;
                for (const int key : keys)
                    EXPECT_TRUE(simulator.Char(key));
            };
            dialog.Bind(wxEVT_MENU_OPEN, opened);
            // The menu pops up over the dialog, so events are pumped until that is on the screen.
            EXPECT_TRUE(pumpUntil([&] { return dialog.IsShownOnScreen(); }));
            click(dialog, "actionsButton");
            // Takes the same named object as Bind, as the toolkit finds the handler by it. It must
            // be unbound before the function ends, since it refers to local variables.
            dialog.Unbind(wxEVT_MENU_OPEN, opened);
            return wxID_CANCEL;
        });
    }

    wxUIActionSimulator simulator;
    // Tells a menu that was opened and dismissed from one that never opened: the script logs "=[]"
    // for both. It adds up over calls of showMenu, as runSession does not reset it.
    int menusOpened = 0;
};

TEST_F(PopupMenuTest, aChosenItemGivesItsName)
{
    LogCapture log;
    // Down marks an item and Return chooses it.
    showMenu("actionsMenu", { WXK_DOWN, WXK_RETURN });
    EXPECT_EQ(menusOpened, 1);
    const std::string chosen = loggedResults(log).at("chosen");
    // Where the first Down lands depends on where the pointer is.
    EXPECT_TRUE(chosen == "=[rebootItem]" || chosen == "=[resetItem]") << chosen;
}

TEST_F(PopupMenuTest, aDismissedMenuGivesTheEmptyText)
{
    LogCapture log;
    showMenu("actionsMenu", { WXK_ESCAPE });
    // Shows that the empty text comes from the Escape key and not from a menu that failed to open.
    EXPECT_EQ(menusOpened, 1);
    EXPECT_EQ(loggedResults(log).at("chosen"), "=[]");
}

TEST_F(PopupMenuTest, aNameThatIsNoMenuGivesTheEmptyTextAndOneWarning)
{
    // Two ways to miss: a name the package has, but for a button, and a name it does not have at
    // all. Both must end the same way.
    for (const char* name : { "applyButton", "noSuchMenu" }) {
        SCOPED_TRACE(name);
        LogCapture log;
        // Set back for each name, since the counter lasts for the whole test.
        menusOpened = 0;
        showMenu(name, {});
        EXPECT_EQ(menusOpened, 0);
        EXPECT_EQ(loggedResults(log).at("chosen"), "=[]");
        // Compared as a whole list, so a second warning fails as well as a different wording.
        EXPECT_EQ(log.messages(wxLOG_Warning),
            std::vector<std::string> {
                std::string("ShowPopupMenu: the administration package has no menu \"") + name + "\"" });
        EXPECT_TRUE(log.messages(wxLOG_Error).empty());
    }
}

} // namespace
