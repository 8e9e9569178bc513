#pragma once

#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "FailedRowReporter.h"

// Says on standard error when the figures cannot be trusted: a build
// without optimisation, with assertions, or with AddressSanitizer.
inline void warnWhenFiguresMislead()
{
#if !defined(NDEBUG) || !defined(__OPTIMIZE__)
    std::fprintf(stderr, "WARNING: unoptimised build or assertions on; figures are not representative\n");
#endif
#if defined(__SANITIZE_ADDRESS__)
    std::fprintf(stderr, "WARNING: built with AddressSanitizer; figures are not representative\n");
#endif
}

// Runs the rows the command line selects, after benchmark::Initialize. Its
// exit status, 1 when a row failed (after every row has run and been
// printed).
inline int runSelectedRows()
{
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
