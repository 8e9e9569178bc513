#include <cstdio>

#include <benchmark/benchmark.h>
#include <wx/init.h>
#include <wx/log.h>

#include "BenchApp.h"

int main(int argc, char** argv)
{
#if !defined(NDEBUG) || !defined(__OPTIMIZE__)
    std::fprintf(stderr, "WARNING: unoptimised build or assertions on; figures are not representative\n");
#endif
#if defined(__SANITIZE_ADDRESS__)
    std::fprintf(stderr, "WARNING: built with AddressSanitizer; figures are not representative\n");
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    wxApp::SetInstance(new BenchApp);
    wxInitializer initializer(argc, argv);
    if (!initializer.IsOk()) {
        std::fprintf(stderr, "the toolkit failed to start\n");
        return 1;
    }
    delete wxLog::SetActiveTarget(new wxLogStderr);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
