// The main of the benchmarks that need windows: the windowed toolkit on the
// display of the environment (scripts/bench starts a virtual one).

#include <wx/app.h>

#include "RunBenchmarks.h"

namespace {

class GuiBenchApp : public wxApp {
public:
    // The benchmarks handle the bus by hand; a request to end the loop
    // that never runs is only noted.
    void ExitMainLoop() override { }
};

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv, new GuiBenchApp, "the windowed toolkit failed to start (no display?)\n");
}

// Under AddressSanitizer, the calls for dynamic thread-local storage go
// unintercepted, as in the tests (see the tests' environment in
// tests/support/CMakeLists.txt): this compiler's runtime takes such a block
// of a module loaded at run time (the desktop's, the GL driver's) for an
// old C library's header when its address falls on one offset of its page,
// and the leak check's tracer then crashes at the program's exit, failing
// a run whose rows all passed. Unused in a build without the sanitizer.
extern "C" const char* __asan_default_options()
{
    return "intercept_tls_get_addr=0";
}
