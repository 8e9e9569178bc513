#pragma once

#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include "FailedRowReporter.h"

// The body of every benchmark program's main: warns when the figures cannot
// be trusted, starts the toolkit on the application object given (which it
// takes over), and runs the benchmarks the command line selects. Its exit
// status, 1 when a row failed (after every row has run and been printed);
// startFailure is said when the toolkit does not start.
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

    FailedRowReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (reporter.failed().empty())
        return 0;
    std::fprintf(stderr, "%zu benchmark row(s) failed:\n", reporter.failed().size());
    for (const std::string& row : reporter.failed())
        std::fprintf(stderr, "  %s\n", row.c_str());
    return 1;
}
