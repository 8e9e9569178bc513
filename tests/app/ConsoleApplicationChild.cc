// A console application that runs its main loop until an exit request
// arrives, then says which and ends. Started by the tests as a real
// process, so signals reach it as they reach the program.

#include <cstdio>
#include <cstring>
#include <memory>

#include <wx/init.h>

#include "AppExitRequestPayload.h"
#include "Bus.h"
#include "ConfigurationStore.h"
#include "ConsoleApplication.h"

int main(int argc, char** argv)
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
    std::printf("ready\n");
    std::fflush(stdout);
    return app->OnRun();
}
