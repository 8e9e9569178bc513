// GoogleTest main of the GUI test binaries: the windowed toolkit is started
// once per process on the test's virtual display, with WindowedTestApp as
// the application object, and toolkit assertions are collected instead of
// aborting or prompting.

#include <cstdio>
#include <cstdlib> // for setenv

#include <gtest/gtest.h>
#include <wx/init.h>
#include <wx/log.h>

#include "GuiLoopTest.h"
#include "TestProgramHarness.h"
#include "ToolkitLogLocks.h"
#include "Utf8CharacterLocale.h"
#include "WindowedTestApp.h"

int main(int argc, char** argv)
{
    // The capture kit lists the simulated host's devices alone, here and
    // in the programs the tests start, whatever cameras the machine has.
    setenv("QV_CAPTURE_BACKENDS", "synthetic", 1);
    ::testing::InitGoogleTest(&argc, argv);
    TestProgramHarness::install(argv[0]);
    // ctest lists the cases before it runs them (run-with-display then
    // starts no X server): listing needs no toolkit.
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    // As the program does: texts beyond ASCII (the ten languages) convert
    // through the C library's multibyte functions.
    if (!setUtf8CharacterLocale())
        std::fprintf(stderr, "no UTF-8 character locale\n");

    wxApp::SetInstance(new WindowedTestApp);
    int status = 1;
    {
        wxInitializer initializer(argc, argv);
        if (!initializer.IsOk()) {
            std::fprintf(stderr, "the windowed toolkit failed to start (no display?)\n");
            return 1;
        }
        wxSetAssertHandler(&GuiLoopTest::recordAssertion);
#ifdef QV_TSAN
        makeTheToolkitsLogLocks();
#endif
        delete wxLog::SetActiveTarget(new wxLogStderr);
        status = RUN_ALL_TESTS();
    }
    // Once the toolkit has gone, as at the end of the program's own main:
    // the application object joins its threads as it goes.
    return TestProgramHarness::finish(status);
}

extern "C" const char* __asan_default_options()
{
    // strspn and strcspn unchecked: the program calls neither, while GTK's
    // style parser calls them on what is left of the theme, which strict
    // checks measure to its end each time. That parse took two to three
    // seconds of every windowed test process; every other string function
    // stays strict.
    // Dynamic thread-local storage unintercepted: see the tests' environment
    // in tests/support/CMakeLists.txt.
    return "detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1:"
           "intercept_strspn=0:intercept_tls_get_addr=0";
}

extern "C" const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}
