// A console application that runs its main loop until an exit request
// arrives, then says which and ends. Started by the tests as a real
// process, so signals reach it as they reach the program.

#include <cstdio>

#include <wx/init.h>

#include "AppExitRequestPayload.h"
#include "Bus.h"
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
    std::printf("ready\n");
    std::fflush(stdout);
    return app->OnRun();
}
