#include "ScriptAPI.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>

#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/simplebook.h>
#include <wx/stattext.h>
#include <wx/string.h>
#include <wx/textctrl.h>
#include <wx/tokenzr.h>
#include <wx/xrc/xmlres.h>

#include "Bus.h"
#include "LimitedLog.h"
#include "MessageBoxEvent.h"
#include "NativePopupMenu.h"
#include "NestedLoopGuard.h"
#include "ProductInfo.h"
#include "QVTextEntryDialog.h"
#include "ScriptEngine.h"
#include "ScriptInterpreter.h"
#include "ScriptMeterScope.h"
#include "ScriptStringTokenizer.h"

namespace {

constexpr std::int64_t kScriptErrorBoxStyle = wxOK | wxICON_ERROR; // 516
constexpr std::int64_t kScriptInfoBoxStyle = wxOK | wxICON_INFORMATION; // 2052
constexpr long kYesNoStyle = wxYES_NO | wxICON_QUESTION; // 1034
constexpr long kTextInputStyle = wxOK | wxCANCEL | wxCENTRE;

// The script's bytes as UTF-8: the text it wrote itself.
wxString fromScriptUtf8(const std::string& bytes)
{
    return wxString::FromUTF8(bytes.data(), bytes.size());
}

// The locale's multibyte conversion, both ways: the texts the servers'
// scripts were written to exchange with the dialog.
wxString fromScriptLocale(const std::string& bytes)
{
    return wxString(bytes.data(), wxConvLibc, bytes.size());
}

std::string toScriptLocale(const wxString& text)
{
    const wxScopedCharBuffer bytes = text.mb_str(wxConvLibc);
    return std::string(bytes.data(), bytes.length());
}

// A null control or tokenizer ends the entry with an error the script
// can catch, instead of the call reaching through it.
template <class T> T& notNull(T* object, const char* entry, const char* what)
{
    if (object == nullptr)
        throw std::invalid_argument(std::string(entry) + ": the " + what + " is null");
    return *object;
}

wxWindow* findWindow(wxWindow& window, const std::function<bool(const wxWindow&)>& matches)
{
    if (matches(window))
        return &window;
    for (wxWindow* child : window.GetChildren()) {
        // A window of its own (a prompt the script opened over the
        // dialog) is not the dialog's control and may be gone before the
        // script uses what it found: the toolkit's own lookup passes by
        // such windows too.
        if (child->IsTopLevel())
            continue;
        if (wxWindow* found = findWindow(*child, matches))
            return found;
    }
    return nullptr;
}

std::size_t sizeT(int value)
{
    // Widened with its sign: -1 is the largest size.
    return static_cast<std::size_t>(static_cast<std::int64_t>(value));
}

wxString toWxString(const std::string& text)
{
    return fromScriptUtf8(text);
}

std::string stdString(const wxString& text)
{
    return toScriptLocale(text);
}

int wxStringLen(const wxString& text)
{
    return static_cast<int>(text.length());
}

std::string subStr(const std::string& text, int start, int count)
{
    const std::size_t from = sizeT(start);
    // The error and its text as the scripts know them from the engine
    // they were written for.
    if (from > text.size())
        throw std::out_of_range("basic_string");
    // A negative count widens beyond what is left, which takes the rest.
    return text.substr(from, sizeT(count));
}

void logInformation(const std::string& text)
{
    // The script's text is the message, never a format.
    QV_LOG_LIMITED_MESSAGE("administration script", "%s", fromScriptUtf8(text));
}

void logError(const std::string& text)
{
    QV_LOG_LIMITED_ERROR("administration script", "%s", fromScriptUtf8(text));
}

void errorMsgBox(const std::string& message)
{
    Bus::post(
        BUS_DISPLAY_SINGLE_MESSAGE_BOX, MessageBoxEvent(fromScriptLocale(message), kScriptErrorBoxStyle));
}

void infoMsgBox(const std::string& message)
{
    Bus::post(
        BUS_DISPLAY_SINGLE_MESSAGE_BOX, MessageBoxEvent(fromScriptLocale(message), kScriptInfoBoxStyle));
}

std::string removeCRLFAndTrim(const std::string& text)
{
    wxString trimmed = fromScriptLocale(text);
    trimmed.Trim(true).Trim(false);
    trimmed.Replace("\r", wxEmptyString);
    trimmed.Replace("\n", wxEmptyString);
    return toScriptLocale(trimmed);
}

std::string getClientVersion()
{
    return productVersion();
}

} // namespace

void ScriptAPI::setStringSelection(wxItemContainerImmutable* container, const wxString& text)
{
    wxItemContainerImmutable& items = notNull(container, "SetStringSelection", "control");
    // The toolkit compares the text with every item in turn.
    chargeToolkitWork(static_cast<std::uint64_t>(items.GetCount()) * (16 + text.length()));
    const int found = items.FindString(text, false);
    if (found != wxNOT_FOUND)
        items.SetSelection(found);
}

namespace {

wxString comboBoxValue(wxComboBox* comboBox)
{
    return notNull(comboBox, "GetValue", "combo box").GetValue();
}

} // namespace

ScriptAPI::ScriptAPI(wxDialog& dialog, const NestedLoopGuard* session)
    : dialog_(dialog)
    , session_(session)
{
}

void ScriptAPI::refuseWhenQuitting(const NestedLoopGuard* session, const char* entry)
{
    // Fatal: a script that caught it and opened the next prompt would keep
    // the shut-down waiting.
    if (session != nullptr && session->quitting())
        throw ScriptError("__EVAL__", 0, std::string(entry) + ": the program is quitting", true);
}

void ScriptAPI::dismissPopupMenu()
{
    if (shownMenu_ != nullptr)
        NativePopupMenu::dismiss(*shownMenu_);
}

ScriptAPI::~ScriptAPI() = default;

void ScriptAPI::registerClasses(ScriptEngine& engine)
{
    // Each pair lets a control pass where the script's entry wants its
    // base; the servers' scripts rely on exactly these.
    engine.registerBase<wxWindowBase, wxWindow>();
    engine.registerBase<wxWindow, wxBookCtrlBase>();
    engine.registerBase<wxBookCtrlBase, wxSimplebook>();
    engine.registerBase<wxWindow, wxControl>();
    engine.registerBase<wxWindow, wxChoice>();
    engine.registerBase<wxControl, wxTextCtrl>();
    engine.registerBase<wxTextEntry, wxComboBox>();
    engine.registerBase<wxControl, wxComboBox>();
    engine.registerBase<wxWindow, wxComboBox>();
    engine.registerBase<wxItemContainer, wxComboBox>();
    engine.registerBase<wxItemContainerImmutable, wxComboBox>();
    engine.registerBase<wxItemContainer, wxChoice>();
    engine.registerBase<wxItemContainerImmutable, wxChoice>();
    engine.registerBase<wxWindow, wxCheckBoxBase>();
    engine.registerBase<wxCheckBoxBase, wxCheckBox>();
    engine.registerBase<wxTextCtrlBase, wxTextCtrl>();

    engine.registerType<wxWindow>("wxWindow");
    engine.registerType<wxChoice>("wxChoice");
    engine.registerType<wxString>("wxString");
    engine.registerType<wxBookCtrlBase>("wxBookCtrlBase");
    engine.registerType<wxSimplebook>("wxSimplebook");
    engine.registerType<wxTextEntry>("wxTextEntry");
    engine.registerType<wxTextCtrlBase>("wxTextCtrlBase");
    engine.registerType<wxTextCtrl>("wxTextCtrl");
    engine.registerType<wxStaticText>("wxStaticText");
    engine.registerType<wxComboBox>("wxComboBox");
    engine.registerType<wxButton>("wxButton");
    engine.registerType<wxControl>("wxControl");
    engine.registerType<wxCheckBoxBase>("wxCheckBoxBase");
    engine.registerType<wxCheckBox>("wxCheckBox");
    engine.registerType<wxItemContainer>("wxItemContainer");
    engine.registerType<wxItemContainerImmutable>("wxItemContainerImmutable");
    engine.registerType<wxStringTokenizer>("wxStringTokenizer");
    engine.registerType<wxRadioButton>("wxRadioButton");
}

void ScriptAPI::registerLookupAndText(ScriptEngine& engine)
{
    interpreter_ = &engine.interpreter();
    engine.registerFunction("GetControl", &ScriptAPI::getControl, this);
    engine.registerFunction("SizeT", &sizeT);
    engine.registerFunction("wxString", &toWxString);
    engine.registerFunction("CheckBox", &ScriptAPI::castControl<wxCheckBox>, this);
    engine.registerFunction("ComboBox", &ScriptAPI::castControl<wxComboBox>, this);
    engine.registerFunction("RadioButton", &ScriptAPI::castControl<wxRadioButton>, this);
    engine.registerFunction("Button", &ScriptAPI::castControl<wxButton>, this);
    engine.registerFunction("Choice", &ScriptAPI::castControl<wxChoice>, this);
    engine.registerFunction("TextCtrl", &ScriptAPI::castControl<wxTextCtrl>, this);
    engine.registerFunction("Book", &ScriptAPI::castControl<wxBookCtrlBase>, this);
    engine.registerFunction("StdString", &stdString);
    engine.registerFunction("wxStringLen", &wxStringLen);
    engine.registerFunction("SubStr", &subStr);
    engine.registerFunction("Log", &logInformation);
    engine.registerFunction("LogError", &logError);
    // The client has no console: print and puts go where Log does.
    engine.setOutput(&logInformation);
}

void ScriptAPI::registerTokenizersAndPrompts(ScriptEngine& engine)
{
    interpreter_ = &engine.interpreter();
    engine.registerFunction("StringTokenizer", &ScriptAPI::stringTokenizer, this);
    engine.registerFunction("HasMoreTokens", &ScriptAPI::hasMoreTokens, this);
    engine.registerFunction("GetNextToken", &ScriptAPI::getNextToken, this);
    engine.registerFunction("DeleteStringTokenizer", &ScriptAPI::deleteStringTokenizer, this);
    engine.registerFunction("ErrorMsgBox", &errorMsgBox);
    engine.registerFunction("InfoMsgBox", &infoMsgBox);
    engine.registerFunction("YesNoMsgBox", &ScriptAPI::yesNoMsgBox, this);
    engine.registerFunction("GetTextInput", &ScriptAPI::getTextInput, this);
    engine.registerFunction("RemoveCRLFAndTrim", &removeCRLFAndTrim);
}

void ScriptAPI::registerPopupMenu(ScriptEngine& engine)
{
    interpreter_ = &engine.interpreter();
    engine.registerFunction("ShowPopupMenu", &ScriptAPI::showPopupMenu, this);
}

void ScriptAPI::chargeToolkitWork(std::uint64_t units)
{
    if (interpreter_ != nullptr)
        interpreter_->chargeSteps(1 + units / 16);
}

template <typename Change>
void ScriptAPI::changeControlText(const char* entry, std::size_t removed, std::size_t added, Change change)
{
    // The toolkit takes in the new text and lets go of the old.
    chargeToolkitWork(removed + added);
    const std::size_t kept = controlText_ - std::min(removed, controlText_);
    if (added > kMaxControlText - std::min(kept, kMaxControlText)) {
        throw ScriptError("__EVAL__", 0,
            std::string(entry) + ": the dialog's controls would keep more than " + std::to_string(kMaxControlText)
                + " characters of text");
    }
    {
        const ScriptMeterScope outside(nullptr);
        change();
    }
    controlText_ = kept + added;
}

void ScriptAPI::clearComboBox(wxComboBox* comboBox)
{
    wxComboBox& box = notNull(comboBox, "Clear", "combo box");
    // The walk below reads every item, at most all the text the controls
    // keep.
    chargeToolkitWork(16 * static_cast<std::uint64_t>(box.GetCount()) + controlText_);
    std::size_t removed = box.GetValue().length();
    for (unsigned int i = 0; i < box.GetCount(); ++i)
        removed += box.GetString(i).length();
    // The toolkit's Clear of a combo box takes its items and its text.
    changeControlText("Clear", removed, 0, [&box] { box.Clear(); });
}

void ScriptAPI::appendItem(wxItemContainer* container, const wxString& text)
{
    wxItemContainer& items = notNull(container, "Append", "control");
    changeControlText("Append", 0, text.length(), [&] { static_cast<void>(items.Append(text)); });
}

void ScriptAPI::registerControlMembers(ScriptEngine& engine)
{
    interpreter_ = &engine.interpreter();
    // The toolkit's own members, each by the class the scripts name: a
    // member a class inherits is taken as that class's.
    engine.registerFunction("SetSelection", static_cast<void (wxChoice::*)(int)>(&wxChoice::SetSelection));
    engine.registerFunction("GetSelection", static_cast<int (wxChoice::*)() const>(&wxChoice::GetSelection));
    engine.registerFunction(
        "SetSelection", static_cast<int (wxBookCtrlBase::*)(std::size_t)>(&wxBookCtrlBase::SetSelection));
    engine.registerFunction(
        "IsChecked", static_cast<bool (wxCheckBoxBase::*)() const>(&wxCheckBoxBase::IsChecked));
    engine.registerFunction("SetValue", static_cast<void (wxCheckBox::*)(bool)>(&wxCheckBox::SetValue));
    engine.registerFunction("Enable", static_cast<bool (wxWindowBase::*)(bool)>(&wxWindowBase::Enable));
    engine.registerFunction("Close", static_cast<bool (wxWindowBase::*)(bool)>(&wxWindowBase::Close));
    engine.registerFunction("Clear", &ScriptAPI::clearComboBox, this);
    engine.registerFunction("Append", &ScriptAPI::appendItem, this);
    engine.registerFunction("SetStringSelection", &ScriptAPI::setStringSelection, this);
    engine.registerFunction("GetClientVersion", &getClientVersion);
    engine.registerFunction("SetValue", [this](wxComboBox& box, const wxString& text) {
        changeControlText("SetValue", box.GetValue().length(), text.length(), [&] { box.SetValue(text); });
    });
    engine.registerFunction("GetValue", &comboBoxValue);
    engine.registerFunction("SetValue", static_cast<void (wxRadioButton::*)(bool)>(&wxRadioButton::SetValue));
    engine.registerFunction(
        "GetValue", static_cast<bool (wxRadioButton::*)() const>(&wxRadioButton::GetValue));
    engine.registerFunction(
        "GetValue", static_cast<wxString (wxTextCtrlBase::*)() const>(&wxTextCtrlBase::GetValue));
    engine.registerFunction("SetValue", [this](wxTextCtrlBase& control, const wxString& text) {
        changeControlText(
            "SetValue", control.GetValue().length(), text.length(), [&] { control.SetValue(text); });
    });
    engine.registerFunction("SetLabel", [this](wxButton* button, const std::string& text) {
        wxButton& target = notNull(button, "SetLabel", "button");
        const wxString label = fromScriptUtf8(text);
        changeControlText(
            "SetLabel", target.GetLabel().length(), label.length(), [&] { target.SetLabel(label); });
    });
}

wxWindow* ScriptAPI::getControl(const std::string& name) const
{
    const wxString text = fromScriptUtf8(name);
    if (wxWindow* found
        = findWindow(dialog_, [&](const wxWindow& window) { return window.GetName() == text; }))
        return found;
    return findWindow(dialog_, [&](const wxWindow& window) { return window.GetLabel() == text; });
}

template <class Control> Control* ScriptAPI::castControl(const std::string& name) const
{
    wxWindow* window = getControl(name);
    if (window == nullptr)
        return nullptr;
    // The name is the script's promise of the class; a broken promise
    // must not reach a window through the wrong class. (The toolkit's own
    // cast macro would first make the unchecked downcast it then tests.)
    auto* control = dynamic_cast<Control*>(window);
    if (control == nullptr) {
        QV_LOG_LIMITED_WARNING("administration script",
            "The script wants control \"%s\" as a %s, but it is a %s", fromScriptUtf8(name),
            Control::ms_classInfo.GetClassName(), window->GetClassInfo()->GetClassName());
    }
    return control;
}

wxStringTokenizer* ScriptAPI::stringTokenizer(const std::string& text, const std::string& delimiters)
{
    if (tokenizers_.size() >= kMaxTokenizers)
        throw std::length_error("StringTokenizer: too many string tokenizers not deleted");
    tokenizers_.push_back(
        std::make_unique<ScriptStringTokenizer>(fromScriptUtf8(text), fromScriptUtf8(delimiters)));
    return tokenizers_.back().get();
}

ScriptStringTokenizer& ScriptAPI::liveTokenizer(const wxStringTokenizer* tokenizer, const char* entry) const
{
    notNull(tokenizer, entry, "string tokenizer");
    // The script holds a plain address: one it has deleted already would
    // reach freed memory.
    const auto found = std::find_if(tokenizers_.begin(), tokenizers_.end(),
        [&](const std::unique_ptr<ScriptStringTokenizer>& live) { return live.get() == tokenizer; });
    if (found == tokenizers_.end())
        throw std::invalid_argument(std::string(entry) + ": the string tokenizer was deleted");
    return **found;
}

bool ScriptAPI::hasMoreTokens(const wxStringTokenizer* tokenizer)
{
    const ScriptStringTokenizer& live = liveTokenizer(tokenizer, "HasMoreTokens");
    chargeToolkitWork(live.comparisonsAhead(false));
    return live.HasMoreTokens();
}

wxString ScriptAPI::getNextToken(wxStringTokenizer* tokenizer)
{
    ScriptStringTokenizer& live = liveTokenizer(tokenizer, "GetNextToken");
    chargeToolkitWork(live.comparisonsAhead(true));
    return live.GetNextToken();
}

void ScriptAPI::deleteStringTokenizer(wxStringTokenizer* tokenizer)
{
    // Null, or one deleted before, is nothing to delete.
    std::erase_if(
        tokenizers_, [&](const std::unique_ptr<ScriptStringTokenizer>& live) { return live.get() == tokenizer; });
}

bool ScriptAPI::yesNoMsgBox(const std::string& message)
{
    refuseWhenQuitting(session_, "YesNoMsgBox");
    bool yes = false;
    {
        // The dialog's own loop runs the rest of the program, whose
        // memory is not the script's to count.
        const ScriptMeterScope outside(nullptr);
        yes = wxMessageBox(fromScriptLocale(message), productName(), kYesNoStyle, nullptr) == wxYES;
    }
    refuseWhenQuitting(session_, "YesNoMsgBox");
    return yes;
}

std::string ScriptAPI::getTextInput(const std::string& message, const std::string& value)
{
    refuseWhenQuitting(session_, "GetTextInput");
    QVTextEntryDialog prompt(
        &dialog_, fromScriptUtf8(message), productName(), fromScriptUtf8(value), kTextInputStyle);
    // A cancelled prompt hands back the default.
    {
        const ScriptMeterScope outside(nullptr);
        static_cast<void>(prompt.ShowModal());
    }
    refuseWhenQuitting(session_, "GetTextInput");
    return toScriptLocale(prompt.GetValue());
}

std::string ScriptAPI::showPopupMenu(const std::string& name)
{
    std::unique_ptr<wxMenu> menu;
    {
        // The toolkit's own complaint about a missing menu would be a
        // second line, and an error where the line below is a warning.
        const wxLogNull quiet;
        menu.reset(wxXmlResource::Get()->LoadMenu(fromScriptUtf8(name)));
    }
    if (!menu) {
        QV_LOG_LIMITED_WARNING("administration script",
            "ShowPopupMenu: the administration package has no menu \"%s\"", fromScriptUtf8(name));
        return {};
    }
    refuseWhenQuitting(session_, "ShowPopupMenu");
    shownMenu_ = menu.get();
    int chosen = wxID_NONE;
    {
        // The menu's loop runs the rest of the program, as the dialogs'
        // loops do: none of its memory is the script's.
        const ScriptMeterScope outside(nullptr);
        chosen = dialog_.GetPopupMenuSelectionFromUser(*menu);
    }
    shownMenu_ = nullptr;
    refuseWhenQuitting(session_, "ShowPopupMenu");
    if (chosen == wxID_NONE)
        return {};
    return toScriptLocale(wxXmlResource::FindXRCIDById(chosen));
}
