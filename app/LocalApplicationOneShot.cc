// What a start of the program does before it becomes a running client: the
// one-shot actions of the command line, and the hand-over to an instance
// that is already running.
//
// There is no lock file: a running instance is one that answers on the
// local interface.

#include "LocalApplication.h"

#include <wx/app.h>
#include <wx/log.h>

#include "IPCClient.h"
#include "LogFront.h"
#include "ProcessOptions.h"
#include "ServiceInstaller.h"

namespace {

const char* const kProductName = "Quorvane Client";

// Exit statuses of "-t", for scripts that branch on the outcome.
constexpr std::int32_t kControlFailed = 1;
constexpr std::int32_t kControlError = 2;

} // namespace

bool LocalApplication::askRunningInstance(const wxString& command, wxString* reply, wxString* error)
{
    // The service's own folder first: nobody but root can have put a socket
    // there. The shared folder's listener must prove to be root or this
    // user before it is told anything.
    IPCClientOptions options;
    options.socketPath = ipcPaths.serviceSocketPath();
    options.fallbackSocketPath = ipcPaths.socketPath();
    options.trustedFolder = ipcPaths.serviceDirectory;
    wxString answer;
    wxString failure;
    const bool answered = sendIPCCommand(command, answer, failure, options);
    if (reply)
        *reply = answer;
    if (error)
        *error = failure;
    return answered;
}

ServiceInstaller LocalApplication::serviceInstaller()
{
    return ServiceInstaller(
        configPath, [this](const wxString& message) { responseOutputter(message); }, serviceEnvironment);
}

bool LocalApplication::runOneShotOrStart()
{
    // The driver options are kept for the scripts that pass them; the
    // driver needs no step of its own, so they only end the process.
    if (installDriversRequested || uninstallDriversRequested)
        return false;

    if (restartServiceRequested) {
        ServiceInstaller installer = serviceInstaller();
        // An instance that answers may be the loaded service, which must
        // be unloaded first; without one the load alone brings it back.
        if (askRunningInstance("IS SERVICE", nullptr, nullptr))
            (void)installer.stopService(); // its failure was shown; the load says the rest
        installer.startService();
        services_.restartClientFunction();
        return false;
    }

    if (installServiceRequested) {
        wxString reply;
        if (askRunningInstance("IS SERVICE", &reply, nullptr)) {
            if (reply == "TRUE")
                responseOutputter(wxString::Format("%s is already running as a service", kProductName));
            else
                responseOutputter(
                    wxString::Format("Please quit %s before installing as a service", kProductName));
        } else if (ServiceInstaller installer = serviceInstaller(); !installer.isSuperuser()) {
            responseOutputter("Please run with sudo");
        } else if (installer.installService()) {
            installer.startService();
        }
        return false;
    }

    if (uninstallServiceRequested) {
        // Whatever runs must let go before its daemon goes; whether it
        // answered changes nothing.
        (void)askRunningInstance("EXIT", nullptr, nullptr);
        ServiceInstaller installer = serviceInstaller();
        if (installer.stopService())
            installer.removeServicePlist();
        return false;
    }

    if (extractDriversRequested)
        return false;

    if (!controlCommand.empty()) {
        wxString reply;
        wxString error;
        if (askRunningInstance(controlCommand, &reply, &error)) {
            responseOutputter(reply);
            if (reply.StartsWith("FAILED"))
                processOptions.processExitCode = kControlFailed;
            else if (reply.StartsWith("ERROR"))
                processOptions.processExitCode = kControlError;
        } else {
            responseOutputter(error);
            processOptions.processExitCode = kControlError;
        }
        return false;
    }

    wxString reply;
    if (!askRunningInstance("IS SERVICE", &reply, nullptr))
        return start();
    if (serviceMode) {
        // No log target of this process exists yet: the line goes to the
        // toolkit's default output.
        QV_LOG_ERROR("An instance of %s service is already running!", kProductName);
        return false;
    }
    if (reply == "TRUE") {
        const wxAppConsole* app = wxAppConsole::GetInstance();
        const wxString program = app && app->argc > 0 ? wxString(app->argv[0]) : wxString();
        responseOutputter(wxString::Format(
            "%s is currently running as a service, run:\n\n%s -t \"HELP\"\n\non the command line for help.",
            kProductName, program));
        return false;
    }
    // A windowed client runs: bring its window forward instead of opening
    // a second one, unless this start was asked to stay out of sight.
    if (!startMinimized)
        (void)askRunningInstance("SHOW", nullptr, nullptr);
    return false;
}
