#include "SettingsDialogController.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib> // for std::strtol
#include <functional>
#include <limits>
#include <string>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/clntdata.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/textctrl.h>
#include <wx/thread.h> // for wxIsMainThread
#include <wx/xrc/xmlres.h>

#include "AppExitRequestPayload.h"
#include "Application.h"
#include "Bus.h"
#include "IPCClient.h"
#include "IPCPaths.h"
#include "Language.h"
#include "LogFront.h"
#include "MessageBoxEvent.h"
#include "PlatformRoot.h"

namespace {

// Fixed English: the product's name is never translated.
const char* const kTitle = "Quorvane Client";

// The toolkit's message-box style of an error icon with an OK button.
constexpr std::int64_t kErrorStyle = 516;

// The dialog's size; the resource's own is too small for the pages.
constexpr int kWidth = 600;
constexpr int kHeight = 300;

// The service answers this command from its main loop at once; a front end
// that waits longer only looks hung.
constexpr auto kServiceReplyLimit = std::chrono::seconds { 5 };

struct LanguageEntry {
    const char* key;
    const char* code;
};

// In the order the choice offers them.
constexpr LanguageEntry kLanguages[] = {
    { "ENGLISH_LANGUAGE", "EN-US" },
    { "CHINESE_LANGUAGE", "ZH-CN" },
    { "FRENCH_LANGUAGE", "FR-FR" },
    { "RUSSIAN_LANGUAGE", "RU-RU" },
    { "GERMAN_LANGUAGE", "DE-DE" },
    { "ITALIAN_LANGUAGE", "IT-IT" },
    { "SPANISH_LANGUAGE", "ES-AR" },
    { "JAPANESE_LANGUAGE", "JP-JP" },
    { "KOREAN_LANGUAGE", "KO-KO" },
    { "BULGARIAN_LANGUAGE", "BG-BG" },
};

// Lower bounds of the numbers a save stores: a shorter ping period or
// timeout, or a faster lookup, would flood the servers or drop healthy
// connections.
constexpr std::int32_t kMinPingInterval = 2;
constexpr std::int32_t kMinPingTimeout = 1;
constexpr std::int32_t kMinLookupPeriod = 10;
constexpr std::int32_t kMinLookupWait = 2;
constexpr std::int32_t kMinResolutionWait = 2;

// The number a text starts with, as the C library reads it: leading blanks
// skipped, an optional sign, the leading digits; no digits give 0. A number
// beyond what the configuration holds is taken at the nearest end.
std::int32_t leadingNumber(const wxString& text)
{
    const std::string bytes = text.utf8_string();
    const long value = std::strtol(bytes.c_str(), nullptr, 10);
    return static_cast<std::int32_t>(std::clamp<long>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Where the service listens, as every instance of the program finds it.
IPCClientOptions serviceOptions()
{
    IPCPaths paths;
    const PlatformRoot root = PlatformRoot::fromEnvironment();
    if (!root.isRealRoot()) {
        paths.socketDirectory = root.path(paths.socketDirectory);
        paths.serviceDirectory = root.path(paths.serviceDirectory);
    }
    IPCClientOptions options;
    options.socketPath = paths.serviceSocketPath();
    options.fallbackSocketPath = paths.socketPath();
    options.trustedFolder = paths.serviceDirectory;
    options.replyTimeout = kServiceReplyLimit;
    return options;
}

bool askYesNo(const wxString& question)
{
    wxMessageDialog box(nullptr, question, kTitle, wxYES_NO | wxICON_QUESTION);
    return box.ShowModal() == wxID_YES;
}

template <class Control> Control* findControl(wxWindow& dialog, const char* name)
{
    wxWindow* window = wxWindow::FindWindowById(wxXmlResource::GetXRCID(name), &dialog);
    auto* control = dynamic_cast<Control*>(window);
    if (!control)
        QV_LOG_ERROR("The settings dialog has no %s of the expected kind", name);
    wxASSERT_MSG(control, name);
    return control;
}

} // namespace

SettingsDialogController::SettingsDialogController(wxWindow* parent, Application* application)
    : application_(application)
{
    wxASSERT(wxIsMainThread());
    if (!loadDialog(parent) || !findControls())
        return;
    readStoredValues();
    fillLanguages();
    showValues();
    bindButtons();

    // Session isolation has no meaning on this system; its page stays in
    // the resource (and is destroyed with the dialog) but is never offered.
    if (notebook_->GetPageCount() > kSessionIsolationPage) {
        wxWindow* page = notebook_->GetPage(kSessionIsolationPage);
        notebook_->RemovePage(kSessionIsolationPage);
        page->Hide();
    }

    dialog_->SetSize(wxSize(kWidth, kHeight));
    dialog_->Layout();
    dialog_->Centre(wxBOTH);
    if (dialog_->ShowModal() == kSaveRequested)
        saveIfChanged();
}

SettingsDialogController::~SettingsDialogController()
{
    // The modal run is over; nothing of the dialog may call back into this
    // controller once it is gone.
    delete dialog_;
}

bool SettingsDialogController::loadDialog(wxWindow* parent)
{
    dialog_ = new wxDialog;
    if (!wxXmlResource::Get()->LoadDialog(dialog_, parent, kResourceName)) {
        QV_LOG_ERROR("The settings dialog's resource \"%s\" could not be loaded", kResourceName);
        delete dialog_;
        dialog_ = nullptr;
        return false;
    }
    return true;
}

bool SettingsDialogController::findControls()
{
    wxDialog& d = *dialog_;
    notebook_ = findControl<wxNotebook>(d, "ID_NOTEBOOK");
    languageChoice_ = findControl<wxChoice>(d, "languageChoice");
    clientCertificate_ = findControl<wxTextCtrl>(d, "clientCertFileTextCtrl");
    certificateAuthority_ = findControl<wxTextCtrl>(d, "caAuthFileTextCtrl");
    sslPorts_ = findControl<wxTextCtrl>(d, "sslPortTextCtrl");
    qualifyByName_ = findControl<wxCheckBox>(d, "autoUseQualifyNameCheckBox");
    qualifyByInterface_ = findControl<wxCheckBox>(d, "autoUseQualifyInterfaceCheckBox");
    autoUseDelay_ = findControl<wxTextCtrl>(d, "settingsAutoUseDelayTextCtrl");
    autoUseRetryDelay_ = findControl<wxTextCtrl>(d, "settingsAutoUseRetryDelayTextCtrl");
    pingInterval_ = findControl<wxTextCtrl>(d, "serverPingPeriodTextCtrl");
    pingTimeout_ = findControl<wxTextCtrl>(d, "serverPingTimeoutTextCtrl");
    compressionLimit_ = findControl<wxTextCtrl>(d, "compressionThresholdTextCtrl");
    lookupPeriod_ = findControl<wxTextCtrl>(d, "settingsLookupPeriodTextCtrl");
    lookupWait_ = findControl<wxTextCtrl>(d, "settingsLookupWaitTextCtrl");
    resolutionWait_ = findControl<wxTextCtrl>(d, "settingsLookupResolutionTextCtrl");
    saveButton_ = findControl<wxButton>(d, "settingsSaveButton");
    cancelButton_ = findControl<wxButton>(d, "settingsCancelButton");
    clientCertificateButton_ = findControl<wxButton>(d, "clientCertBrowseButton");
    certificateAuthorityButton_ = findControl<wxButton>(d, "caAuthFileButton");
    defaultsButton_ = findControl<wxButton>(d, "settingsDefaultsButton");
    sessionIsolationButton_ = findControl<wxButton>(d, "settingsRDPModeSwitchButton");

    const bool complete = notebook_ && languageChoice_ && clientCertificate_ && certificateAuthority_ && sslPorts_
        && qualifyByName_ && qualifyByInterface_ && autoUseDelay_ && autoUseRetryDelay_ && pingInterval_
        && pingTimeout_ && compressionLimit_ && lookupPeriod_ && lookupWait_ && resolutionWait_ && saveButton_
        && cancelButton_ && clientCertificateButton_ && certificateAuthorityButton_ && defaultsButton_
        && sessionIsolationButton_;
    if (!complete) {
        delete dialog_;
        dialog_ = nullptr;
    }
    return complete;
}

void SettingsDialogController::readStoredValues()
{
    Application& app = *application_;
    loaded_.clientCertificate = app.configReadString("/General/SSLClientCert", wxString());
    loaded_.certificateAuthority = app.configReadString("/General/SSLCAFile", wxString());
    // What the running client goes by, which is what a save would change;
    // the keys may have been changed behind its back since it started.
    loaded_.qualifyByName = app.qualifyByName;
    loaded_.qualifyByInterface = app.qualifyByInterface;
    loaded_.autoUseDelay = app.configReadString("/General/AutoUseDelaySec", "0");
    loaded_.autoUseRetryDelay = app.configReadString("/General/RetryAutoUseDelaySec", "2");
    loaded_.pingInterval = std::to_string(app.configReadInt("/Transport/PingInterval", 3));
    loaded_.pingTimeout = std::to_string(app.configReadInt("/Transport/PingTimeout", 10));
    loaded_.compressionLimit = std::to_string(app.configReadLong("/Transport/CompressionLimit", 384));
    loaded_.lookupPeriod = std::to_string(app.configReadLong("/General/AutoRefreshLookupPeriod", 30));
    loaded_.lookupWait = std::to_string(app.configReadLong("/General/BonjourLookupTimeout", 4));
    loaded_.resolutionWait = std::to_string(app.configReadLong("/General/BonjourResolverTimeout", 2));
    loaded_.sslPorts = app.configReadString("/General/SSLPort", "7574");
    loaded_.language = app.configReadString("/General/Language", "EN-US");
}

void SettingsDialogController::fillLanguages()
{
    for (const LanguageEntry& entry : kLanguages) {
        const int index = languageChoice_->Append(translate(entry.key), new wxStringClientData(entry.code));
        // Exactly, case and all: the start-up looks the code up the same way.
        if (loaded_.language == entry.code)
            languageChoice_->SetSelection(index);
    }
}

void SettingsDialogController::showValues()
{
    // ChangeValue: filling the fields is no edit.
    clientCertificate_->ChangeValue(loaded_.clientCertificate);
    certificateAuthority_->ChangeValue(loaded_.certificateAuthority);
    qualifyByName_->SetValue(loaded_.qualifyByName);
    qualifyByInterface_->SetValue(loaded_.qualifyByInterface);
    autoUseDelay_->ChangeValue(loaded_.autoUseDelay);
    autoUseRetryDelay_->ChangeValue(loaded_.autoUseRetryDelay);
    pingInterval_->ChangeValue(loaded_.pingInterval);
    pingTimeout_->ChangeValue(loaded_.pingTimeout);
    compressionLimit_->ChangeValue(loaded_.compressionLimit);
    lookupPeriod_->ChangeValue(loaded_.lookupPeriod);
    lookupWait_->ChangeValue(loaded_.lookupWait);
    resolutionWait_->ChangeValue(loaded_.resolutionWait);
    sslPorts_->ChangeValue(loaded_.sslPorts);
}

void SettingsDialogController::bindButtons()
{
    saveButton_->Bind(wxEVT_BUTTON, &SettingsDialogController::onSettingsSave, this);
    cancelButton_->Bind(wxEVT_BUTTON, &SettingsDialogController::onSettingsCancel, this);
    clientCertificateButton_->Bind(wxEVT_BUTTON, &SettingsDialogController::onBrowseClientCert, this);
    certificateAuthorityButton_->Bind(wxEVT_BUTTON, &SettingsDialogController::onBrowseCaFile, this);
    defaultsButton_->Bind(wxEVT_BUTTON, &SettingsDialogController::onRestoreDefaults, this);
    sessionIsolationButton_->Bind(wxEVT_BUTTON, &SettingsDialogController::onSwitchRdpMode, this);
}

SettingsDialogController::Values SettingsDialogController::readControls() const
{
    Values now;
    now.clientCertificate = clientCertificate_->GetValue();
    now.certificateAuthority = certificateAuthority_->GetValue();
    now.qualifyByName = qualifyByName_->GetValue();
    now.qualifyByInterface = qualifyByInterface_->GetValue();
    now.autoUseDelay = autoUseDelay_->GetValue();
    now.autoUseRetryDelay = autoUseRetryDelay_->GetValue();
    now.pingInterval = pingInterval_->GetValue();
    now.pingTimeout = pingTimeout_->GetValue();
    now.compressionLimit = compressionLimit_->GetValue();
    now.lookupPeriod = lookupPeriod_->GetValue();
    now.lookupWait = lookupWait_->GetValue();
    now.resolutionWait = resolutionWait_->GetValue();
    now.sslPorts = sslPorts_->GetValue();
    // A stored code that none of the entries carries (one written by hand)
    // selects nothing; it is kept as it is rather than replaced by a
    // language the user never chose.
    const int selected = languageChoice_->GetSelection();
    const auto* code = selected == wxNOT_FOUND
        ? nullptr
        : dynamic_cast<const wxStringClientData*>(languageChoice_->GetClientObject(static_cast<unsigned>(selected)));
    now.language = code ? code->GetData() : loaded_.language;
    return now;
}

void SettingsDialogController::saveIfChanged()
{
    // Compared as text: "03" where "3" was shown is an edit, and is saved.
    const Values now = readControls();
    if (now == loaded_)
        return;
    if (!askYesNo(translate("SAVE_SETTINGS_RESTART_QUESTION")))
        return;
    if (!writeAll(now))
        return;
    askForRestart();
    requestExit();
}

bool SettingsDialogController::writeAll(const Values& values)
{
    Application& app = *application_;
    auto number = [&app](const char* key, const wxString& typed, std::int32_t lowest) {
        return [&app, key, typed, lowest] {
            return app.configWriteInt(key, std::max(leadingNumber(typed), lowest), true);
        };
    };
    auto text = [&app](const char* key, const wxString& value) {
        return [&app, key, value] { return app.configWriteString(key, value); };
    };
    auto flag = [&app](const char* key, bool value) {
        return [&app, key, value] { return app.configWriteBool(key, value); };
    };
    struct Write {
        const char* key;
        std::function<bool()> write;
    };
    // Every key, changed or not, in this order.
    const Write writes[] = {
        { "/General/SSLClientCert", text("/General/SSLClientCert", values.clientCertificate) },
        { "/General/SSLCAFile", text("/General/SSLCAFile", values.certificateAuthority) },
        { "/General/QualifyByName", flag("/General/QualifyByName", values.qualifyByName) },
        { "/General/QualifyByInterface", flag("/General/QualifyByInterface", values.qualifyByInterface) },
        { "/General/AutoUseDelaySec", text("/General/AutoUseDelaySec", values.autoUseDelay) },
        { "/General/RetryAutoUseDelaySec", text("/General/RetryAutoUseDelaySec", values.autoUseRetryDelay) },
        { "/Transport/PingInterval", number("/Transport/PingInterval", values.pingInterval, kMinPingInterval) },
        { "/Transport/PingTimeout", number("/Transport/PingTimeout", values.pingTimeout, kMinPingTimeout) },
        { "/Transport/CompressionLimit",
            number("/Transport/CompressionLimit", values.compressionLimit, std::numeric_limits<std::int32_t>::min()) },
        { "/General/AutoRefreshLookupPeriod",
            number("/General/AutoRefreshLookupPeriod", values.lookupPeriod, kMinLookupPeriod) },
        { "/General/BonjourLookupTimeout", number("/General/BonjourLookupTimeout", values.lookupWait, kMinLookupWait) },
        { "/General/BonjourResolverTimeout",
            number("/General/BonjourResolverTimeout", values.resolutionWait, kMinResolutionWait) },
        { "/General/Language", text("/General/Language", values.language) },
        { "/General/SSLPort", text("/General/SSLPort", values.sslPorts) },
    };
    // A restart over half-written settings would start the client with a
    // mix the user never chose; stop at the first failure and say so.
    for (const Write& write : writes) {
        if (!write.write()) {
            reportWriteFailure(write.key);
            return false;
        }
    }
    return true;
}

void SettingsDialogController::reportWriteFailure(const wxString& key)
{
    Bus::post(BUS_DISPLAY_SINGLE_MESSAGE_BOX,
        MessageBoxEvent(wxString::Format(translate("SETTINGS_SAVE_FAILED_MSG"), key), kErrorStyle));
}

void SettingsDialogController::askForRestart()
{
    // The front end's own restart restarts the service first.
    if (application_->serviceFrontEnd)
        application_->restartFrontEndAfterExit = true;
    else
        application_->restartAfterExit = true;
}

void SettingsDialogController::requestExit()
{
    // The user has just agreed to a restart; asking again about devices in
    // use would only repeat the question.
    AppExitRequestPayload request;
    request.confirm = 0;
    Bus::post(BUS_APP_EXIT_REQUEST, request);
}

void SettingsDialogController::endRun(int code)
{
    if (dialog_->IsModal())
        dialog_->EndModal(code);
    else
        dialog_->SetReturnCode(code);
}

void SettingsDialogController::onSettingsSave(wxCommandEvent&)
{
    endRun(kSaveRequested);
}

void SettingsDialogController::onSettingsCancel(wxCommandEvent&)
{
    endRun(kCancelled);
}

void SettingsDialogController::onBrowseClientCert(wxCommandEvent&)
{
    // Fixed English, as the file dialogs of the system show them.
    pickCertificate(clientCertificate_, "Certificate file", "Certificate files (*.pem)|*.pem");
}

void SettingsDialogController::onBrowseCaFile(wxCommandEvent&)
{
    pickCertificate(certificateAuthority_, "CA Certificate file", "CA Certificate files (*.pem)|*.pem");
}

void SettingsDialogController::pickCertificate(wxTextCtrl* field, const wxString& message, const wxString& wildcard)
{
    wxFileDialog picker(dialog_, message, wxEmptyString, wxEmptyString, wildcard, wxFD_OPEN | wxFD_FILE_MUST_EXIST,
        wxDefaultPosition, wxDefaultSize, "filedlg");
    // Some toolkits name their file dialog themselves whatever it is given.
    picker.SetName("filedlg");
    // Only the field changes; nothing is written before a confirmed save.
    if (picker.ShowModal() == wxID_OK)
        field->SetValue(picker.GetPath());
}

void SettingsDialogController::onRestoreDefaults(wxCommandEvent&)
{
    if (!askYesNo(translate("CLEAR_SETTINGS_TO_DEFAULTS_QUESTION")))
        return;
    if (application_->serviceFrontEnd) {
        // The configuration file is the service's; only it can delete it,
        // when the restart that follows takes it down.
        wxString reply;
        wxString error;
        if (!sendIPCCommand("DELETE_CONFIG_ON_EXIT", reply, error, serviceOptions()))
            QV_LOG_WARNING("The service was not asked to clear its settings: %s", error);
        application_->restartFrontEndAfterExit = true;
    } else {
        application_->restartAfterExit = true;
        application_->deleteConfigurationOnExit = true;
    }
    requestExit();
    // The edits of the pages are not saved over the defaults.
    endRun(kDefaultsRestored);
}

void SettingsDialogController::onSwitchRdpMode(wxCommandEvent&)
{
    if (!application_->configWriteBool("/General/RDPMode", !application_->rdpMode)) {
        reportWriteFailure("/General/RDPMode");
        return;
    }
    askForRestart();
    endRun(kCancelled);
    requestExit();
}
