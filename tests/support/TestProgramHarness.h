#pragma once

class wxAppConsole;

// What every test program's main does around its cases, windowed or not.
class TestProgramHarness {
public:
    // The whole main of a test program whose application object is the
    // product's own (app): installs the harness, runs the cases with the
    // toolkit up (none when only listing them, which needs no display),
    // and finishes. startFailure is said when the toolkit does not start.
    [[nodiscard]] static int runWithApplication(
        int argc, char** argv, wxAppConsole* (*makeApp)(), const char* startFailure);

    // After InitGoogleTest: each case starts with fresh log limits, ends
    // the process when it runs past its time limit, and is noted when it
    // skips; the programs the cases start end with a status of their own
    // on a sanitizer's report. program is argv[0].
    static void install(const char* program);

    // At the end of main, once the toolkit has gone: ends at once a
    // program with a thread of ours still running, after naming it, with a
    // failing status even when its cases all passed. Every thread the
    // product starts must be joined by then; one left over outlives the
    // toolkit it logs through. A failing status is also written out as
    // the program's verdict, which says whether its cases failed their own
    // checks alone.
    [[nodiscard]] static int finish(int status);
};
