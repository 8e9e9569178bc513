#pragma once

// What every test program's main does around its cases, windowed or not.
class TestProgramHarness {
public:
    // After InitGoogleTest: each case starts with fresh log limits, ends
    // the process when it runs past its time limit, and is noted when it
    // skips. program is argv[0].
    static void install(const char* program);

    // At the end of main, once the toolkit has gone: fails a program whose
    // cases all passed (status 0) when a thread of ours is still running,
    // after naming it. Every thread the product starts must be joined by
    // then; one left over outlives the toolkit it logs through.
    [[nodiscard]] static int finish(int status);
};
