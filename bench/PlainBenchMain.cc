#include "RunRows.h"

// The main of benchmark programs that need no toolkit.
int main(int argc, char** argv)
{
    warnWhenFiguresMislead();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    return runSelectedRows();
}

// Dynamic thread-local storage unintercepted under AddressSanitizer, for
// the reason GuiBenchMain.cc gives. Unused in a build without it.
extern "C" const char* __asan_default_options()
{
    return "intercept_tls_get_addr=0";
}
