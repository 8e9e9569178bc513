#pragma once

#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "FailedRowReporter.h"
#include "RunTeardowns.h"
#include "ThreadCensus.h"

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

// Runs the rows the command line selects, after benchmark::Initialize,
// then ends what they shared (RunTeardowns) while the caller's toolkit, if
// any, still runs. Its exit status, 1 when a row failed (after every row
// has run and been printed). A thread of ours still running once
// everything has ended would outlive the toolkit: the program then ends
// here at once, with status 1, naming it.
inline int runSelectedRows()
{
    int status = 0;
    {
        FailedRowReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();
        if (!reporter.failed().empty()) {
            std::fprintf(stderr, "%zu benchmark row(s) failed:\n", reporter.failed().size());
            for (const std::string& row : reporter.failed())
                std::fprintf(stderr, "  %s\n", row.c_str());
            status = 1;
        }
    }
    RunTeardowns::runAll();
    ThreadCensus::endProcessIfThreadsRemain("at the end of main", 1);
    return status;
}
