#pragma once

#include <cstddef> // for std::size_t

#include <wx/string.h>

class Application;
class wxButton;
class wxCheckBox;
class wxChoice;
class wxCommandEvent;
class wxDialog;
class wxNotebook;
class wxTextCtrl;
class wxWindow;

// The "Advanced Settings" dialog: the client-wide settings of the
// configuration (TLS files and ports, auto-use qualification and delays,
// ping, compression, lookup periods, language) and the way back to the
// defaults.
//
// Nothing is applied to the running client. A confirmed save writes every
// key and ends the client with a request to start again, so each value
// takes effect at the next start; in the windowed front end of a service
// the service and the front end are restarted instead. Every read and write
// goes through the Application, which in the front end forwards it to the
// service.
//
// Constructed on the stack by the main window's settings command: the
// constructor loads the dialog, fills it, runs it modally and acts on how
// it ended; the destructor destroys the dialog. Main thread only.
class SettingsDialogController {
public:
    // How the modal run ended.
    static constexpr int kCancelled = 0;
    static constexpr int kSaveRequested = 1;
    static constexpr int kDefaultsRestored = 2;

    // The dialog's place in the resource, and the page that is never shown.
    static constexpr const char* kResourceName = "settingsDialog";
    static constexpr std::size_t kSessionIsolationPage = 6;

    SettingsDialogController(wxWindow* parent, Application* application);
    ~SettingsDialogController();

    SettingsDialogController(const SettingsDialogController&) = delete;
    SettingsDialogController& operator=(const SettingsDialogController&) = delete;
    SettingsDialogController(SettingsDialogController&&) = delete;
    SettingsDialogController& operator=(SettingsDialogController&&) = delete;

    void onSettingsSave(wxCommandEvent& event);
    void onSettingsCancel(wxCommandEvent& event);
    void onBrowseClientCert(wxCommandEvent& event);
    void onBrowseCaFile(wxCommandEvent& event);
    void onRestoreDefaults(wxCommandEvent& event);
    void onSwitchRdpMode(wxCommandEvent& event);

private:
    // The fourteen values the dialog edits, as text where the user types
    // them; a save compares them with what was loaded.
    struct Values {
        wxString clientCertificate;
        wxString certificateAuthority;
        bool qualifyByName = false;
        bool qualifyByInterface = false;
        wxString autoUseDelay;
        wxString autoUseRetryDelay;
        wxString pingInterval;
        wxString pingTimeout;
        wxString compressionLimit;
        wxString lookupPeriod;
        wxString lookupWait;
        wxString resolutionWait;
        wxString language;
        wxString sslPorts;

        bool operator==(const Values&) const = default;
    };

    [[nodiscard]] bool loadDialog(wxWindow* parent);
    [[nodiscard]] bool findControls();
    void readStoredValues();
    void fillLanguages();
    void showValues();
    void bindButtons();
    [[nodiscard]] Values readControls() const;
    void saveIfChanged();
    // Writes every key in order; stops at the first write that fails and
    // tells the user which key it was. True when all were written.
    [[nodiscard]] bool writeAll(const Values& values);
    void askForRestart();
    static void requestExit();
    void pickCertificate(wxTextCtrl* field, const wxString& message, const wxString& wildcard);
    void endRun(int code);
    void reportWriteFailure(const wxString& key);

    Application* application_; // not owned
    wxDialog* dialog_ = nullptr; // owned; deleted with the controller

    Values loaded_;

    // Looked up once in the loaded dialog; owned by it.
    wxNotebook* notebook_ = nullptr;
    wxChoice* languageChoice_ = nullptr;
    wxTextCtrl* clientCertificate_ = nullptr;
    wxTextCtrl* certificateAuthority_ = nullptr;
    wxTextCtrl* sslPorts_ = nullptr;
    wxCheckBox* qualifyByName_ = nullptr;
    wxCheckBox* qualifyByInterface_ = nullptr;
    wxTextCtrl* autoUseDelay_ = nullptr;
    wxTextCtrl* autoUseRetryDelay_ = nullptr;
    wxTextCtrl* pingInterval_ = nullptr;
    wxTextCtrl* pingTimeout_ = nullptr;
    wxTextCtrl* compressionLimit_ = nullptr;
    wxTextCtrl* lookupPeriod_ = nullptr;
    wxTextCtrl* lookupWait_ = nullptr;
    wxTextCtrl* resolutionWait_ = nullptr;
    wxButton* saveButton_ = nullptr;
    wxButton* cancelButton_ = nullptr;
    wxButton* clientCertificateButton_ = nullptr;
    wxButton* certificateAuthorityButton_ = nullptr;
    wxButton* defaultsButton_ = nullptr;
    wxButton* sessionIsolationButton_ = nullptr;
};
