#pragma once

#include <cstdint>
#include <memory>

#include <wx/dialog.h>
#include <wx/object.h>
#include <wx/string.h>

#include "BusBindings.h"
#include "NestedLoopGuard.h"
#include "ScriptAPI.h"
#include "ScriptFileFunctions.h"
#include "ScriptServerRequests.h"
#include "SecretText.h"

class ScriptEngine;
class StartServerAdminPayload;
class wxWindow;
class wxXmlNode;

// One administration session of a server: the administrator password, the
// server's enciphered package deciphered with it, the package's dialog
// loaded from memory, its script run, the dialog's controls and the
// server's remote-execution replies delivered to the script, and the
// dialog shown modally. The constructor runs the whole session and returns
// when it is over; the destructor takes away everything the session gave
// the toolkit. Main thread.
class ServerAdminController : public wxObject {
public:
    static constexpr const char* kMemoryFile = "ServerAdmin.xrc";
    static constexpr const char* kResourceUrl = "memory:ServerAdmin.xrc";

    ServerAdminController(wxWindow* parent, const StartServerAdminPayload& request);
    ~ServerAdminController() override;

    ServerAdminController(const ServerAdminController&) = delete;
    ServerAdminController& operator=(const ServerAdminController&) = delete;
    ServerAdminController(ServerAdminController&&) = delete;
    ServerAdminController& operator=(ServerAdminController&&) = delete;

private:
    // The session's steps; false ends it.
    bool run(const StartServerAdminPayload& request);
    [[nodiscard]] bool scriptDialogSetup();
    // The script API in the order the servers' scripts were written
    // against.
    void registerScriptApi();
    void bindScriptEvents(const wxXmlNode* node);

    void handleChoiceSelected(wxCommandEvent& event);
    void handleButtonClicked(wxCommandEvent& event);
    void handleCheckBoxClicked(wxCommandEvent& event);
    void handleRadioButtonClicked(wxCommandEvent& event);
    void handleRemoteExecResponse(wxThreadEvent& event);

    // The prompt's line naming the server that asks, and where it is.
    [[nodiscard]] static wxString askedBy(const StartServerAdminPayload& request);
    // The package's text with the server scripts' known faults mended.
    [[nodiscard]] static wxString patched(wxString text);
    // The name of the control an event came from, as the script takes it.
    [[nodiscard]] static std::string controlName(const wxCommandEvent& event);
    [[nodiscard]] static std::string toScript(const wxString& text);
    [[nodiscard]] static std::string toScript(const std::string& bytes);

    std::unique_ptr<ScriptEngine> engine;
    wxDialog dialog;
    std::uint32_t connectionId = 0;
    // UTF-8, wiped when it changes and when the session ends.
    SecretText adminPassword;
    bool xrcFileAdded = false;
    bool xrcLoaded = false;
    wxWindow* const parentWindow;
    BusBindings replyBinding_;
    // The session dispatches the program's events in the prompt's and the
    // dialog's modal runs and in the script's own loops (its prompts,
    // menus and the file reading's yields), and returns into this object:
    // the program's shut-down waits for it, and tells it to end soon.
    NestedLoopGuard sessionLoops_ { [this] { scriptApi_.dismissPopupMenu(); } };
    ScriptAPI scriptApi_ { dialog, &sessionLoops_ };
    // The script's requests to the server, under the session's password
    // and connection, and its access to the files the user chooses.
    ScriptServerRequests serverRequests_ { adminPassword, connectionId };
    ScriptFileFunctions fileFunctions_ { parentWindow, &sessionLoops_ };
};
