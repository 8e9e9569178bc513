// A console application that runs its main loop until an exit request
// arrives, then says which and ends. Started by the tests as a real
// process, so signals reach it as they reach the program. Like the
// program, it fails when a thread of ours still runs once the toolkit has
// deleted the application.

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <wx/init.h>

#include "AppExitRequestPayload.h"
#include "Bus.h"
#include "ConfigurationStore.h"
#include "ConsoleApplication.h"
#include "ThreadCensus.h"

namespace {

// The status of a child whose application left a thread running.
constexpr int kThreadsStillRunning = 6;

int runApplication(int argc, char** argv)
{
    auto* app = new ConsoleApplication;
    wxApp::SetInstance(app);
    wxInitializer initializer(argc, argv);
    if (!initializer.IsOk())
        return 3;
    app->Bind(
        wxEVT_THREAD,
        [app](wxThreadEvent& event) {
            const auto request = Bus::payload<AppExitRequestPayload>(event);
            std::printf("exit request confirm=%d\n", request ? request->confirm : -1);
            std::fflush(stdout);
            app->ExitMainLoop();
        },
        BUS_APP_EXIT_REQUEST);
    // "query-end <file>": a setting written without a flush, then the
    // system's end-of-session query.
    if (argc == 3 && std::strcmp(argv[1], "query-end") == 0) {
        app->openConfiguration(std::make_unique<ConfigurationStore>(wxString::FromUTF8(argv[2])));
        app->configWriteInt("/General/MainFrameX", 42, false);
        wxCloseEvent query(wxEVT_QUERY_END_SESSION);
        app->ProcessEvent(query);
        return 4; // not reached: the query ends the process
    }
    // "query-end-ipc <folder>": the local interface open in the folder,
    // then the system's end-of-session query.
    if (argc == 3 && std::strcmp(argv[1], "query-end-ipc") == 0) {
        const std::string folder = argv[2];
        app->ipcPaths.requestPipe = folder + "/qvclient";
        app->ipcPaths.responsePipe = folder + "/qvclient_response";
        app->ipcPaths.socketDirectory = folder + "/qvclient_ipc";
        if (!app->startIPCServer() || !app->ipcServer)
            return 5;
        std::printf("interface open\n");
        std::fflush(stdout);
        wxCloseEvent query(wxEVT_QUERY_END_SESSION);
        app->ProcessEvent(query);
        return 4; // not reached: the query ends the process
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app->OnRun();
}

} // namespace

int main(int argc, char** argv)
{
    const int status = runApplication(argc, argv);
    ThreadCensus::endProcessIfThreadsRemain("at the end of main", kThreadsStillRunning);
    return status;
}
