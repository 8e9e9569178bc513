#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class NestedLoopGuard;
class ScriptEngine;
class ScriptInterpreter;
class ScriptStringTokenizer;
class wxComboBox;
class wxDialog;
class wxItemContainer;
class wxItemContainerImmutable;
class wxMenu;
class wxString;
class wxStringTokenizer;
class wxWindow;

// What an administration script sees of the dialog and of the program:
// the toolkit's control classes and text type, the lookup of the dialog's
// controls, text conversions, the log, message boxes, a text prompt, pop-up
// menus and the controls' own members. The controller registers it in its
// engine in steps, so that the entries of other parts of the session can
// join at their places in the order the scripts were written against.
//
// Owns the string tokenizers the script makes: one it never deletes goes
// when the session ends. Main thread; the dialog outlives this object and
// the engine dies first.
//
// The entries that let the event loop run (message box, prompt, pop-up
// menu) open none once the session hears that the program is quitting,
// and end the script when they return into a quitting program: the
// shut-down waits for the session, which must then end soon.
class ScriptAPI {
public:
    // The session's guard, null outside a session; it outlives this object.
    explicit ScriptAPI(wxDialog& dialog, const NestedLoopGuard* session = nullptr);
    ~ScriptAPI();

    ScriptAPI(const ScriptAPI&) = delete;
    ScriptAPI& operator=(const ScriptAPI&) = delete;
    ScriptAPI(ScriptAPI&&) = delete;
    ScriptAPI& operator=(ScriptAPI&&) = delete;

    // The toolkit's classes: the base-class relations, then the types by
    // their names.
    static void registerClasses(ScriptEngine& engine);
    // GetControl, SizeT, wxString, the seven casts, StdString,
    // wxStringLen, SubStr, Log and LogError.
    void registerLookupAndText(ScriptEngine& engine);
    // The tokenizer's four entries, the message boxes, GetTextInput and
    // RemoveCRLFAndTrim.
    void registerTokenizersAndPrompts(ScriptEngine& engine);
    void registerPopupMenu(ScriptEngine& engine);
    // The controls' members, from SetSelection to SetLabel.
    void registerControlMembers(ScriptEngine& engine);

    // More live tokenizers than this is a script error: a script that
    // makes them in a loop and never deletes them would fill the memory.
    static constexpr std::size_t kMaxTokenizers = 10000;
    // Characters of text the script may have the dialog's controls keep,
    // over all of them: items appended, values and labels set. The
    // platform's toolkit keeps its copies in allocations of its own, which
    // the engine's count sees in no build alike, so they have a bound of
    // their own; a script appending on every server reply would otherwise
    // grow the program without end.
    static constexpr std::size_t kMaxControlText = std::size_t { 16 } << 20;

    // Ends the pop-up menu an entry shows, if any: the program is
    // quitting.
    void dismissPopupMenu();

    // Once the session's program is quitting, an error that ends the
    // script (no try of the script catches it).
    static void refuseWhenQuitting(const NestedLoopGuard* session, const char* entry);

private:
    // By name, else by label: the dialog first, then its windows depth
    // first in their order, leaving out windows of their own (prompts)
    // and all below them. Null when none has the text.
    [[nodiscard]] wxWindow* getControl(const std::string& name) const;
    // getControl, as a control of that class or null, with a warning
    // when the window is of another class.
    template <class Control> [[nodiscard]] Control* castControl(const std::string& name) const;

    [[nodiscard]] wxStringTokenizer* stringTokenizer(const std::string& text, const std::string& delimiters);
    [[nodiscard]] bool hasMoreTokens(const wxStringTokenizer* tokenizer);
    [[nodiscard]] wxString getNextToken(wxStringTokenizer* tokenizer);
    void deleteStringTokenizer(wxStringTokenizer* tokenizer);
    // The tokenizer as one of the live ones; a script error for null or
    // for one already deleted.
    [[nodiscard]] ScriptStringTokenizer& liveTokenizer(
        const wxStringTokenizer* tokenizer, const char* entry) const;

    [[nodiscard]] bool yesNoMsgBox(const std::string& message);
    [[nodiscard]] std::string getTextInput(const std::string& message, const std::string& value);
    [[nodiscard]] std::string showPopupMenu(const std::string& name);

    // Text set on a control, as the controls keep it: the count of all
    // they keep goes from removed to added characters, a script error
    // past kMaxControlText. Then runs the toolkit's change outside the
    // engine's meter.
    template <typename Change>
    void changeControlText(const char* entry, std::size_t removed, std::size_t added, Change change);
    void clearComboBox(wxComboBox* comboBox);
    void setStringSelection(wxItemContainerImmutable* container, const wxString& text);
    void chargeToolkitWork(std::uint64_t units);
    void appendItem(wxItemContainer* container, const wxString& text);

    wxDialog& dialog_;
    const NestedLoopGuard* const session_;
    std::vector<std::unique_ptr<ScriptStringTokenizer>> tokenizers_;
    // The engine whose script calls in, for the toolkit's work each call
    // costs: charged before the call, a step per 16 units as the engine's
    // own work.
    ScriptInterpreter* interpreter_ = nullptr;
    wxMenu* shownMenu_ = nullptr; // while showPopupMenu waits for the user
    std::size_t controlText_ = 0; // characters the controls keep for the script
};
