// The shut-down chain's first and last steps, and the switches of the
// automatic lookups.

#include "LocalApplication.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <wx/app.h>
#include <wx/icon.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

#include "AppExitRequestPayload.h"
#include "Bus.h"
#include "ClientDriver.h"
#include "CommandRunner.h"
#include "ConfigurationStore.h"
#include "ConnectionManager.h"
#include "Controller.h"
#include "Language.h"
#include "LookupStateControlEvent.h"
#include "MessageBoxEvent.h"

namespace {

constexpr std::int32_t kLookupStart = 0;
constexpr std::int32_t kLookupStop = 1;

void postLookupControl(const wxString& serviceName, std::int32_t action)
{
    LookupStateControlEvent control;
    control.serviceName = serviceName;
    control.action = action;
    Bus::post(BUS_LOOKUP_STATE_CONTROL, control);
}

} // namespace

wxString LocalApplication::executablePath() const
{
    return !executablePathOverride.empty() ? executablePathOverride : wxStandardPaths::Get().GetExecutablePath();
}

void LocalApplication::handleQuitRequest(wxThreadEvent& event)
{
    const auto request = Bus::payload<AppExitRequestPayload>(event);
    const bool confirm = request && request->confirm == 1;
    if (confirm && clientDriver && clientDriver->boundDeviceCount() != 0) {
        // To the question, bound to run after the dispatch.
        event.Skip();
        return;
    }
    acceptQuit();
}

void LocalApplication::handleQuitQuestion(wxThreadEvent&)
{
    // Asked again: the devices may have gone meanwhile.
    if (clientDriver && clientDriver->boundDeviceCount() != 0) {
        const int answer
            = services_.ask(serviceMode, translate("QUIT_WHILE_USING_MSG"), wxICON_WARNING | wxYES_NO | wxNO_DEFAULT);
        if (answer == wxNO)
            return;
    }
    acceptQuit();
}

void LocalApplication::acceptQuit()
{
    // Each step below is a bus event queued behind whatever waits there;
    // device reports that a server keeps sending need no recording now.
    shutdownFilter_.close();
    // The driver releases its devices first and hands on to the
    // connections; without one the connections are the first step.
    Bus::post(clientDriver ? BUS_SHUTDOWN_DRIVER : BUS_SHUTDOWN_CONNECTIONS);
}

void LocalApplication::handleShutdown(wxThreadEvent&)
{
    // A dialog in its modal run below this handler (a question, a prompt,
    // a server's administration session) returns into the controller that
    // is deleted here: each run is ended first, innermost first, and this
    // step comes again once it has returned.
    if (controller && controller->endModalDialog([] { Bus::post(BUS_SHUTDOWN_APPLICATION); }))
        return;
    unbindApplicationHandlers();
    stopIPCServer();
    if (controller) {
        controller->stop();
        delete controller;
        controller = nullptr;
    }
    // Its thread and virtual host controllers were stopped by its own step.
    driverSink.set(nullptr);
    delete clientDriver;
    clientDriver = nullptr;
    // Its connections are gone; deleting it joins its last threads.
    delete connectionManager;
    connectionManager = nullptr;
    stopWatchers();
    joinPowerCycleThreads();
    // A use still waiting would find no connection left to use it on.
    delayedAutoUse_.stop();
    // What the connection and driver threads logged on their way out waits
    // in the toolkit's buffer for the main thread's next idle time, which
    // may not come before the toolkit's clean-up deletes our log target:
    // written now, those last lines reach the client's own log, and so do
    // those that wait in the bounded hand-over.
    logPump_.reset();
    wxLog::FlushActive();

    if (config)
        config->flush();
    if (deleteConfigurationOnExit && config)
        config->deleteAll();
    config.reset();

    if (installServiceOnExit)
        installServiceAfterExit();
    else if (restartAfterExit)
        restartClient(executablePath());

    // Both forms end by leaving the main loop: the process entry then
    // returns its status (0 unless a one-shot action set another), after
    // the toolkit's own clean-up has run.
    if (wxAppConsole* app = wxAppConsole::GetInstance())
        app->ExitMainLoop();
}

void LocalApplication::installServiceAfterExit()
{
    // The installation itself is this program's "-i" action with the
    // configuration in use; asking for the rights it needs belongs to the
    // service installation. Started with its own argument vector: the
    // paths may hold characters a shell would read as syntax.
    const CommandResult result
        = CommandRunner::start({ executablePath().ToStdString(), "-i", "-c", configPath.ToStdString() });
    if (!result.started)
        std::fprintf(
            stderr, "Error %d async installing service, %s", result.error, std::strerror(result.error));
    // The installation runs on its own; nobody waits for it.
}

// Lookup switches ------------------------------------------------------

void LocalApplication::handleToggleAutoFind(wxThreadEvent&)
{
    const bool wasOn = configReadBool("/General/AutoFind", autoFind);
    configWriteBool("/General/AutoFind", !wasOn);
    postLookupControl("Bonjour", wasOn ? kLookupStop : kLookupStart);
    postLookupControl("Bonjour SSL", wasOn ? kLookupStop : kLookupStart);
}

void LocalApplication::handleToggleReverseLookup(wxThreadEvent&)
{
    const bool wasOn = configReadBool("/General/ReverseLookup", false);
    configWriteBool("/General/ReverseLookup", !wasOn);
    postLookupControl("Reverse", wasOn ? kLookupStop : kLookupStart);
}

void LocalApplication::handleToggleSSLReverseLookup(wxThreadEvent&)
{
    const bool wasOn = configReadBool("/General/SSLReverseLookup", false);
    configWriteBool("/General/SSLReverseLookup", !wasOn);
    postLookupControl("SSLReverse", wasOn ? kLookupStop : kLookupStart);
}

void LocalApplication::handleDisableAutoFind(wxThreadEvent&)
{
    configWriteBool("/General/AutoFind", false);
    postLookupControl("Bonjour", kLookupStop);
    postLookupControl("Bonjour SSL", kLookupStop);
}

void LocalApplication::handleInstallService(wxThreadEvent&)
{
    // The installation ends this client; devices in use would be cut off.
    if (clientDriver && clientDriver->boundDeviceCount() > 0) {
        Bus::post(BUS_DISPLAY_SINGLE_MESSAGE_BOX, MessageBoxEvent(translate("INSTALL_SERVICE_BUSY_USING_MSG"), 516));
        return;
    }
    installServiceOnExit = true;
    AppExitRequestPayload request;
    request.confirm = 0;
    Bus::post(BUS_APP_EXIT_REQUEST, request);
}
