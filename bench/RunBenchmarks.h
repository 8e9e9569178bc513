#pragma once

#include <cstdio>

#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

// The body of every benchmark program's main: warns when the figures cannot
// be trusted, starts the toolkit on the application object given (which it
// takes over), and runs the benchmarks the command line selects. Its exit
// status; startFailure is said when the toolkit does not start.
inline int runBenchmarks(int argc, char** argv, wxAppConsole* app, const char* startFailure)
{
#if !defined(NDEBUG) || !defined(__OPTIMIZE__)
    std::fprintf(stderr, "WARNING: unoptimised build or assertions on; figures are not representative\n");
#endif
#if defined(__SANITIZE_ADDRESS__)
    std::fprintf(stderr, "WARNING: built with AddressSanitizer; figures are not representative\n");
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        delete app;
        return 1;
    }

    wxApp::SetInstance(app);
    wxInitializer initializer(argc, argv);
    if (!initializer.IsOk()) {
        std::fputs(startFailure, stderr);
        return 1;
    }
    delete wxLog::SetActiveTarget(new wxLogStderr);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
