#pragma once

// The toolkit makes the locks of its logging from other threads on first
// use, behind a static guard that ThreadSanitizer cannot see in the
// uninstrumented library. Made here, on a thread joined before any test
// starts, they are ordered before every thread a test starts. Otherwise
// the suppression of those reports (tsan-suppressions.txt) would start the
// symbolizer half-way through a test, whose two pipes then count as
// descriptors the test leaked. Called by the test mains of the
// ThreadSanitizer build, before they set their own log target.
void makeTheToolkitsLogLocks();
