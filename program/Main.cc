// The process entry: picks the application class from the raw arguments,
// runs the toolkit and returns the process's exit status.

#include <cstdio>
#include <cstdlib> // for srand
#include <ctime>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include "ArgumentPreScan.h"
#include "ConsoleApplication.h"
#include "GUIApplication.h"
#include "GUIController.h"
#include "KVMIP.h"
#include "KvmPartFactory.h"
#include "LogFront.h"
#include "PlatformRoot.h"
#include "ProcessOptions.h"
#include "ServerAdminController.h"
#include "ServerAdminLauncher.h"
#include "ServiceGUIApplication.h"
#include "Utf8CharacterLocale.h"

#ifdef QV_EXIT_THREAD_CHECK
#include "ExitThreadCheck.h"
#endif

namespace {

// Chosen before the toolkit starts, read once by createApplication.
bool useConsoleApplication = false;
bool useServiceFrontEnd = false;

// A process given a platform root of its own (a test's) keeps the local
// interface's files below it as well, so it neither finds nor disturbs the
// instances of the machine.
template <typename App> App* placedUnderPlatformRoot(App* app)
{
    const PlatformRoot root = PlatformRoot::fromEnvironment();
    if (!root.isRealRoot()) {
        app->ipcPaths.requestPipe = root.path(app->ipcPaths.requestPipe);
        app->ipcPaths.responsePipe = root.path(app->ipcPaths.responsePipe);
        app->ipcPaths.socketDirectory = root.path(app->ipcPaths.socketDirectory);
        app->ipcPaths.serviceDirectory = root.path(app->ipcPaths.serviceDirectory);
    }
    return app;
}

wxAppConsole* createApplication()
{
    if (useConsoleApplication)
        return placedUnderPlatformRoot(new ConsoleApplication);
    if (useServiceFrontEnd) {
        auto* frontEnd = placedUnderPlatformRoot(new ServiceGUIApplication);
        frontEnd->makeController = &GUIController::create;
#ifdef QV_EXIT_THREAD_CHECK
        // The front end ends with _exit from its exit request and never
        // comes back here: its threads are counted before that.
        frontEnd->endProcess = [end = frontEnd->endProcess](int status) {
            ExitThreadCheck::endIfThreadsRemain("when the service front end ends");
            end(status);
        };
#endif
        return frontEnd;
    }
    auto* app = placedUnderPlatformRoot(new GUIApplication);
    app->makeWindowedController = &GUIController::create;
    KvmPartFactory::setMaker(&KVMIP::create);
    ServerAdminLauncher::setSession<ServerAdminController>();
    return app;
}

// Whether the running instance says it is a service. Bounded like every
// exchange of the front end: a hung instance must not hang each start.
bool aServiceRuns()
{
    IPCPaths paths;
    const PlatformRoot root = PlatformRoot::fromEnvironment();
    if (!root.isRealRoot()) {
        paths.socketDirectory = root.path(paths.socketDirectory);
        paths.serviceDirectory = root.path(paths.serviceDirectory);
    }
    wxString reply;
    wxString error;
    return sendIPCCommand("IS SERVICE", reply, error,
               ServiceGUIApplication::exchangeOptionsFor(paths, ServiceGUIApplication::kReplyLimit))
        && reply == "TRUE";
}

} // namespace

namespace Main {

// A toolkit assertion must never stop a client that holds devices of
// other machines, nor wait for someone to answer a dialog in a service:
// it becomes one log line and the program goes on.
void assertHandler(
    const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    const wxString text = "assert:" + file + "," + wxString::Format("%i", line) + "," + func + "," + cond + "," + msg;
    // An assertion may fail on any thread.
    LogFront::write(wxLOG_Info, text, wxLogRecordInfo("Main", 0, "assertHandler", wxLOG_COMPONENT));
}

} // namespace Main

int main(int argc, char** argv)
{
    // Before anything converts text: the toolkit's default conversion and
    // the arguments it converts go through the C library's multibyte
    // functions.
    if (!setUtf8CharacterLocale())
        std::fprintf(stderr, "No UTF-8 character locale; texts beyond ASCII may be garbled\n");

    wxSetAssertHandler(&Main::assertHandler);
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    fillProcessOptions();
    useConsoleApplication = preScanArguments(argc, argv);
    // Started without arguments while a service runs: the user wants that
    // service's window, not a second client.
    useServiceFrontEnd = argc == 1 && aServiceRuns();

    wxAppConsole::SetInitializerFunction(&createApplication);
    // The toolkit's own result is not the process's: only the "-t" action
    // sets an exit status, through the options record.
    wxEntry(argc, argv);

    // The toolkit deleted its log target at shut-down; whatever was logged
    // since made a new one, which goes with the process.
    if (wxLog* last = wxLog::SetActiveTarget(nullptr)) {
        last->Flush();
        delete last;
    }
#ifdef QV_EXIT_THREAD_CHECK
    ExitThreadCheck::endIfThreadsRemain("at the end of main");
#endif
    return processOptions.processExitCode;
}
