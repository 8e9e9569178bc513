// Linked into every program of a sanitized build but the fuzz targets.
//
// A test that lets a running program go asks it to end with SIGTERM and
// waits for it (ChildProcess). A program already ending by itself may be
// inside the leak check by then, which takes a while on a loaded machine;
// SIGTERM's default action would end it there and its report with it. The
// check asks this hook first, before it looks at anything: from then on the
// process is ending anyway, so a request to end can only cost the report.

#include <signal.h>

extern "C" int __lsan_is_turned_off()
{
    ::signal(SIGTERM, SIG_IGN);
    return 0;
}
