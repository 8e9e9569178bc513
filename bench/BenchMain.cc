#include "BenchApp.h"
#include "RunBenchmarks.h"

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv, new BenchApp, "the toolkit failed to start\n");
}

// Dynamic thread-local storage unintercepted under AddressSanitizer, for
// the reason GuiBenchMain.cc gives. Unused in a build without it.
extern "C" const char* __asan_default_options()
{
    return "intercept_tls_get_addr=0";
}
