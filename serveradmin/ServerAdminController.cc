#include "ServerAdminController.h"

#include <algorithm>
#include <exception>
#include <string_view>

#include <wx/app.h>
#include <wx/fs_mem.h>
#include <wx/log.h>
#include <wx/textdlg.h>
#include <wx/xml/xml.h>
#include <wx/xrc/xmlres.h>

#include <mbedtls/platform_util.h>

#include "AdminCipher.h"
#include "AdminRecord.h"
#include "Bus.h"
#include "LimitedLog.h"
#include "LogFront.h"
#include "MessageBoxEvent.h"
#include "RemoteExecResponse.h"
#include "ScriptEngine.h"
#include "StartServerAdminPayload.h"

namespace {

constexpr std::int64_t kWrongPasswordStyle = 516; // error icon, OK button
constexpr const char* kWrongPassword = "That password is not correct";
constexpr const char* kScriptFile = "__EVAL__";
// The dialog's elements are walked (by the toolkit as it builds the
// dialog, and by bindScriptEvents) one call deeper for each level: a
// package nested past this would run the stack out. Real dialogs nest a
// few dozen levels.
constexpr int kMaxDialogNesting = 256;

// The levels of elements below and including the node, counted without
// recursion and no further than one past the limit.
int nestingOf(const wxXmlNode* node, int limit)
{
    int deepest = 0;
    int depth = 1;
    const wxXmlNode* at = node;
    while (at != nullptr) {
        deepest = std::max(deepest, depth);
        if (deepest > limit)
            return deepest;
        if (at->GetChildren() != nullptr) {
            at = at->GetChildren();
            ++depth;
            continue;
        }
        while (at != node && at->GetNext() == nullptr) {
            at = at->GetParent();
            --depth;
        }
        at = at == node ? nullptr : at->GetNext();
    }
    return deepest;
}

// A name the script may define: a letter or "_", then letters, digits
// and "_". Anything else could only be code, which a reply never runs.
bool isIdentifier(std::string_view name)
{
    const auto letter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    return !name.empty() && letter(name.front()) && std::all_of(name.begin() + 1, name.end(), [&](char c) {
        return letter(c) || (c >= '0' && c <= '9');
    });
}

// Zeros over a toolkit string's characters where they stand; its length
// stays.
void wipe(wxString& text)
{
    static_assert(wxUSE_UNICODE_WCHAR, "a string's wide characters are its own only in a wide-character build");
    mbedtls_platform_zeroize(const_cast<wchar_t*>(text.wc_str()), text.length() * sizeof(wchar_t));
}

} // namespace

ServerAdminController::ServerAdminController(wxWindow* parent, const StartServerAdminPayload& request)
    : parentWindow(parent)
{
    static_cast<void>(run(request));
}

ServerAdminController::~ServerAdminController()
{
    replyBinding_.unbindAll();
    engine.reset();
    if (xrcLoaded)
        wxXmlResource::Get()->Unload(kResourceUrl);
    if (xrcFileAdded)
        wxMemoryFSHandler::RemoveFile(kMemoryFile);
    // Wiped, not only emptied.
    adminPassword.clear();
    // The dialog, held by value, goes with the controller, and its
    // controls' bindings with it.
}

bool ServerAdminController::run(const StartServerAdminPayload& request)
{
    wxPasswordEntryDialog prompt(parentWindow, "Please enter the administrator password\n" + askedBy(request),
        "Enter Password", wxEmptyString, wxOK | wxCANCEL | wxCENTRE);
    if (prompt.ShowModal() != wxID_OK)
        return false;
    {
        // The buffer may be the string's own: both live to the end.
        wxString value = prompt.GetValue();
        wxScopedCharBuffer typed = value.utf8_str();
        adminPassword.assign(std::string_view(typed.data(), typed.length()));
        mbedtls_platform_zeroize(typed.data(), typed.length());
        // Our copy of the typed text is wiped in place; the prompt, which
        // lives as long as the session, takes the wiped text of the same
        // length over its own, which its string overwrites where it
        // stands, and its entry gives up the typed characters.
        wipe(value);
        prompt.SetValue(value);
    }

    const auto deciphered
        = AdminCipher::apply(adminPassword.view(), AdminCipher::Direction::Decipher, request.data);
    const std::string_view xml("xml");
    if (!deciphered
        || std::search(deciphered->begin(), deciphered->end(), xml.begin(), xml.end()) == deciphered->end()) {
        Bus::post(BUS_DISPLAY_SINGLE_MESSAGE_BOX, MessageBoxEvent(kWrongPassword, kWrongPasswordStyle));
        return false;
    }
    connectionId = static_cast<std::uint32_t>(request.connectionId);
    const wxString text
        = patched(wxString::FromUTF8(reinterpret_cast<const char*>(deciphered->data()), deciphered->size()));

    const wxScopedCharBuffer utf8 = text.utf8_str();
    wxMemoryFSHandler::AddFile(kMemoryFile, utf8.data(), utf8.length());
    xrcFileAdded = true;
    if (!wxXmlResource::Get()->Load(kResourceUrl)) {
        QV_LOG_ERROR("serverAdmin failed to load, did you enter the correct password?");
        // A wrong password must not end in silence.
        Bus::post(BUS_DISPLAY_SINGLE_MESSAGE_BOX, MessageBoxEvent(kWrongPassword, kWrongPasswordStyle));
        return false;
    }
    xrcLoaded = true;
    const wxXmlNode* dialogNode = wxXmlResource::Get()->GetResourceNode("mainDialog");
    if (dialogNode != nullptr && nestingOf(dialogNode, kMaxDialogNesting) > kMaxDialogNesting) {
        QV_LOG_ERROR(
            "No serverAdminDialog found in admin script! Its \"mainDialog\" nests deeper than %d levels",
            kMaxDialogNesting);
        return false;
    }
    if (!wxXmlResource::Get()->LoadDialog(&dialog, parentWindow, "mainDialog")) {
        QV_LOG_ERROR("No serverAdminDialog found in admin script!");
        return false;
    }
    // A script that ended because the program is quitting leaves no
    // dialog to show.
    if (!scriptDialogSetup() || sessionLoops_.quitting())
        return false;
    replyBinding_.bindAfterDispatch(BUS_REMOTE_EXEC_RESPONSE, &ServerAdminController::handleRemoteExecResponse, this);
    if (const wxXmlNode* node = wxXmlResource::Get()->GetResourceNode("mainDialog"))
        bindScriptEvents(node);
    dialog.SetTitle("Harbrix Configuration for " + request.serverName);
    dialog.Centre(wxBOTH);
    dialog.Show();
    if (dialog.IsIconized())
        dialog.Iconize(false);
    dialog.Raise();
    static_cast<void>(dialog.ShowModal());
    return true;
}

wxString ServerAdminController::askedBy(const StartServerAdminPayload& request)
{
    // The name is the server's own and may hold anything; kept to one line
    // so it cannot pass itself off as more of the prompt.
    wxString name = request.serverName;
    for (auto character = name.begin(); character != name.end(); ++character) {
        if (wxIscntrl(*character))
            *character = ' ';
    }
    if (request.serverAddress.empty())
        return "Server: " + name;
    if (name.empty())
        return "Server: " + request.serverAddress;
    return "Server: " + name + " (" + request.serverAddress + ")";
}

wxString ServerAdminController::patched(wxString text)
{
    text.Replace("var freeSpace = to_int(result);", "var freeSpaceInt = to_int(result);");
    text.Replace("freeSpace *= 1024;", "var freeSpace = freeSpaceInt * 1024ull;");
    text.Replace("sysupgrade /tmp/firmware.bin", "sysupgrade -F /tmp/firmware.bin");
    return text;
}

std::string ServerAdminController::toScript(const wxString& text)
{
    const wxScopedCharBuffer bytes = text.mb_str(wxConvLibc);
    return std::string(bytes.data(), bytes.length());
}

std::string ServerAdminController::toScript(const std::string& bytes)
{
    // Through the locale's multibyte conversion, as the dialog's texts.
    return toScript(wxString(bytes.c_str(), wxConvLibc, bytes.size()));
}

bool ServerAdminController::scriptDialogSetup()
{
    const wxXmlNode* script = wxXmlResource::Get()->GetResourceNode("script");
    if (script == nullptr) {
        QV_LOG_ERROR("There is no script associated with this admin gui!");
        return false;
    }
    try {
        engine = std::make_unique<ScriptEngine>(ScriptFileFunctions::engineLimits());
        registerScriptApi();
        wxString source;
        for (const wxXmlNode* child = script->GetChildren(); child != nullptr; child = child->GetNext()) {
            if (child->GetType() == wxXML_TEXT_NODE || child->GetType() == wxXML_CDATA_SECTION_NODE) {
                source = child->GetContent();
                break;
            }
        }
        static_cast<void>(engine->evaluate(toScript(source), kScriptFile));
    } catch (const std::exception& error) {
        QV_LOG_LIMITED_ERROR(
            "administration script", "scriptDialogSetup caught script exception %s", error.what());
        return false;
    }
    return true;
}

void ServerAdminController::registerScriptApi()
{
    // One order for the whole API: the server requests follow LogError,
    // the file functions RemoveCRLFAndTrim, the password entries
    // ShowPopupMenu.
    ScriptAPI::registerClasses(*engine);
    scriptApi_.registerLookupAndText(*engine);
    serverRequests_.registerRemoteExec(*engine);
    scriptApi_.registerTokenizersAndPrompts(*engine);
    fileFunctions_.registerEntries(*engine);
    scriptApi_.registerPopupMenu(*engine);
    serverRequests_.registerPasswordEntries(*engine);
    scriptApi_.registerControlMembers(*engine);
}

void ServerAdminController::bindScriptEvents(const wxXmlNode* node)
{
    wxString className;
    wxString name;
    if (node->GetName() == "object" && node->GetAttribute("class", &className)
        && node->GetAttribute("name", &name)) {
        const int id = wxXmlResource::GetXRCID(name.utf8_string().c_str());
        if (className == "wxChoice")
            dialog.Bind(wxEVT_CHOICE, &ServerAdminController::handleChoiceSelected, this, id);
        else if (className == "wxButton")
            dialog.Bind(wxEVT_BUTTON, &ServerAdminController::handleButtonClicked, this, id);
        else if (className == "wxCheckBox")
            dialog.Bind(wxEVT_CHECKBOX, &ServerAdminController::handleCheckBoxClicked, this, id);
        else if (className == "wxRadioButton")
            dialog.Bind(wxEVT_RADIOBUTTON, &ServerAdminController::handleRadioButtonClicked, this, id);
    }
    for (const wxXmlNode* child = node->GetChildren(); child != nullptr; child = child->GetNext())
        bindScriptEvents(child);
}

std::string ServerAdminController::controlName(const wxCommandEvent& event)
{
    const auto* source = dynamic_cast<const wxWindow*>(event.GetEventObject());
    return source != nullptr ? toScript(source->GetName()) : std::string();
}

void ServerAdminController::handleChoiceSelected(wxCommandEvent& event)
{
    const std::string name = controlName(event);
    const std::string item = toScript(event.GetString());
    try {
        static_cast<void>(engine->function("choiceSelected")(name, item));
    } catch (const std::exception& error) {
        QV_LOG_LIMITED_ERROR(
            "administration script", "choiceSelected(%s, %s) script failed, %s", name, item, error.what());
    }
}

void ServerAdminController::handleButtonClicked(wxCommandEvent& event)
{
    const std::string name = controlName(event);
    try {
        static_cast<void>(engine->function("buttonClicked")(name));
    } catch (const std::exception& error) {
        QV_LOG_LIMITED_ERROR(
            "administration script", "buttonClicked (%s) script failed, %s", name, error.what());
    }
}

void ServerAdminController::handleCheckBoxClicked(wxCommandEvent& event)
{
    const std::string name = controlName(event);
    const bool checked = event.GetInt() != 0;
    try {
        static_cast<void>(engine->function("checkClicked")(name, checked));
    } catch (const std::exception& error) {
        QV_LOG_LIMITED_ERROR("administration script", "checkClicked(%s, %d) script failed, %s", name,
            checked ? 1 : 0, error.what());
    }
}

void ServerAdminController::handleRadioButtonClicked(wxCommandEvent& event)
{
    const std::string name = controlName(event);
    try {
        static_cast<void>(engine->function("radioButtonClicked")(name));
    } catch (const std::exception& error) {
        QV_LOG_LIMITED_ERROR(
            "administration script", "radioButtonClicked(%s) script failed, %s", name, error.what());
    }
}

void ServerAdminController::handleRemoteExecResponse(wxThreadEvent& event)
{
    const auto response = Bus::payload<RemoteExecResponse>(event);
    if (!response)
        return;
    // Only this session's server speaks to its script, and only while
    // its connection lasts: a new connection that took the id is another
    // server's.
    if (response->connectionId != connectionId) {
        QV_LOG_LIMITED_ERROR("server administration",
            "handleRemoteExecResponse dropped a reply from connection %u",
            unsigned { response->connectionId });
        return;
    }
    if (!serverRequests_.connectionOpen()) {
        QV_LOG_ERROR("handleRemoteExecResponse dropped a reply from connection %u, which has closed since "
                   "the session began",
            unsigned { response->connectionId });
        return;
    }
    const auto deciphered
        = AdminCipher::apply(adminPassword.view(), AdminCipher::Direction::Decipher, response->data);
    const auto record = deciphered ? AdminRecord::decode(*deciphered) : std::nullopt;
    if (!record) {
        QV_LOG_LIMITED_ERROR("server administration",
            "handleRemoteExecResponse dropped a malformed reply of %d bytes", response->length());
        return;
    }
    const std::string callbackName = toScript(record->second);
    if (callbackName.empty())
        return;
    if (!isIdentifier(callbackName)) {
        QV_LOG_LIMITED_ERROR(
            "server administration", "handleRemoteExecResponse dropped a reply naming no function");
        return;
    }
    // The server names the function: it may name one of ours (DeleteFile,
    // SetAdminPassword, GetTextInput...) or the engine's, and have it run
    // on its own output. Only what the package's script defined answers.
    if (engine->hasFunction(callbackName) && !engine->definesFunction(callbackName, kScriptFile)) {
        QV_LOG_ERROR("handleRemoteExecResponse dropped a reply naming %s, which is not the script's own",
            callbackName);
        return;
    }
    const std::string output = toScript(record->first);
    const std::string callbackData = toScript(record->third);
    try {
        const auto callback = engine->function(callbackName);
        if (callbackData.empty())
            static_cast<void>(callback(output));
        else
            static_cast<void>(callback(output, callbackData));
    } catch (const std::exception& error) {
        QV_LOG_LIMITED_ERROR(
            "administration script", "handleRemoteExecResponse script failed, %s", error.what());
    }
}
