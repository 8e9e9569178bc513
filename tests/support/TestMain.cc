// GoogleTest main for every test binary: the toolkit is started once per
// process, with TestApp as the application object, and toolkit assertions are
// collected instead of aborting or prompting.

#include <cstdlib> // for setenv

#include <gtest/gtest.h>
#include <wx/init.h>
#include <wx/log.h>

#include "TestApp.h"
#include "TestProgramHarness.h"
#include "ToolkitLogLocks.h"
#include "WxLoopTest.h"

int main(int argc, char** argv)
{
    // The capture kit lists the simulated host's devices alone, here and
    // in the programs the tests start, whatever cameras the machine has.
    setenv("QV_CAPTURE_BACKENDS", "synthetic", 1);
    ::testing::InitGoogleTest(&argc, argv);
    TestProgramHarness::install(argv[0]);

    wxApp::SetInstance(new TestApp);
    int status = 1;
    {
        wxInitializer initializer(argc, argv);
        if (!initializer.IsOk()) {
            fprintf(stderr, "the toolkit failed to start\n");
            return 1;
        }
        wxSetAssertHandler(&WxLoopTest::recordAssertion);
#ifdef QV_TSAN
        makeTheToolkitsLogLocks();
#endif
        // Log lines go to stderr at once, so a failing test shows them in
        // order.
        delete wxLog::SetActiveTarget(new wxLogStderr);
        status = RUN_ALL_TESTS();
    }
    // Once the toolkit has gone, as at the end of the program's own main:
    // the application object joins its threads as it goes.
    return TestProgramHarness::finish(status);
}

// Sanitizer settings baked into the test binaries, so a plain ctest run fails
// on any report just as scripts/test does.
extern "C" const char* __asan_default_options()
{
    // Dynamic thread-local storage unintercepted: see the tests' environment
    // in tests/support/CMakeLists.txt.
    return "detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1:"
           "intercept_tls_get_addr=0";
}

extern "C" const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}
