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

#include "AdminCipher.h"
#include "AdminRecord.h"
#include "Bus.h"
#include "LimitedLog.h"
#include "MessageBoxEvent.h"
#include "RemoteExecResponse.h"
#include "ScriptEngine.h"
#include "StartServerAdminPayload.h"

namespace {

constexpr std::int64_t kWrongPasswordStyle = 516; // error icon, OK button
constexpr const char* kWrongPassword = "That password is not correct";
constexpr const char* kScriptFile = "__EVAL__";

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

} // namespace

ServerAdminController::ServerAdminController(wxWindow* parent, const StartServerAdminPayload& request)
    : parentWindow(parent)
    , scriptApi_(dialog)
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
    adminPassword = prompt.GetValue();

    const auto deciphered
        = AdminCipher::apply(adminPassword.utf8_string(), AdminCipher::Direction::Decipher, request.data);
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
        wxLogError("serverAdmin failed to load, did you enter the correct password?");
        // A wrong password must not end in silence.
        Bus::post(BUS_DISPLAY_SINGLE_MESSAGE_BOX, MessageBoxEvent(kWrongPassword, kWrongPasswordStyle));
        return false;
    }
    xrcLoaded = true;
    if (!wxXmlResource::Get()->LoadDialog(&dialog, parentWindow, "mainDialog")) {
        wxLogError("No serverAdminDialog found in admin script!");
        return false;
    }
    if (!scriptDialogSetup())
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
        wxLogError("There is no script associated with this admin gui!");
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
    ScriptAPI::registerControlMembers(*engine);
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
    // Only this session's server speaks to its script.
    if (response->connectionId != connectionId) {
        QV_LOG_LIMITED_ERROR("server administration",
            "handleRemoteExecResponse dropped a reply from connection %u",
            unsigned { response->connectionId });
        return;
    }
    const auto deciphered
        = AdminCipher::apply(adminPassword.utf8_string(), AdminCipher::Direction::Decipher, response->data);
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
