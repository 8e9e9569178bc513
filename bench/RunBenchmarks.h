#pragma once

#include <cstdio>

#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include "RunRows.h"

// The body of the main of every benchmark program that starts the toolkit:
// warns when the figures cannot be trusted, starts the toolkit on the
// application object given (which it takes over), and runs the benchmarks
// the command line selects. Its exit status, 1 when a row failed (after
// every row has run and been printed); startFailure is said when the
// toolkit does not start.
inline int runBenchmarks(int argc, char** argv, wxAppConsole* app, const char* startFailure)
{
    warnWhenFiguresMislead();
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

    return runSelectedRows();
}
