#pragma once

#include <atomic>
#include <cstdio>

#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/debug.h> // for wxSetAssertHandler
#include <wx/init.h>
#include <wx/log.h>

#include "RunRows.h"

// The toolkit's assertions while the rows run. Left to the toolkit, a
// windowed program shows each in a dialog and waits for a click that never
// comes on a virtual display, so a script running it hangs instead of
// failing; here each is said on standard error and the program fails at
// the end. Rows may assert on threads of their own.
inline std::atomic<int>& toolkitAssertions()
{
    static std::atomic<int> count { 0 };
    return count;
}

inline void noteToolkitAssertion(
    const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    ++toolkitAssertions();
    std::fprintf(stderr, "toolkit assertion %s failed in %s() at %s:%d: %s\n", cond.utf8_str().data(),
        func.utf8_str().data(), file.utf8_str().data(), line, msg.utf8_str().data());
}

// The body of the main of every benchmark program that starts the toolkit:
// warns when the figures cannot be trusted, starts the toolkit on the
// application object given (which it takes over), and runs the benchmarks
// the command line selects. Its exit status, 1 when a row failed (after
// every row has run and been printed) or the toolkit asserted;
// startFailure is said when the toolkit does not start.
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
    wxSetAssertHandler(&noteToolkitAssertion);

    const int status = runSelectedRows();
    if (toolkitAssertions() > 0) {
        std::fprintf(stderr, "the toolkit asserted %d time(s)\n", toolkitAssertions().load());
        return 1;
    }
    return status;
}
