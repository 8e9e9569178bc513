#include "GuiLeakSuppressions.h"

#include <fstream>

// The windowed toolkit's own libraries keep process-lifetime allocations
// (type registries, the session bus connection, font caches) that they never
// free; they are not ours to fix and would hide real leaks among them.
//
// An entry matches a leak when it matches any frame of the leak's stack, so
// no entry may name a library through which our own code is called: GLib's
// main loop, GObject's signals, GTK and GDK dispatch every timer, deferred
// call and event handler of a windowed program, and a block of ours
// allocated in such a handler has their frames below ours. Those libraries
// are named by their allocating functions instead, which are on top of the
// stacks of their own blocks alone (and on a stack of ours only where our
// code lets them allocate for it). The libraries below them call no code of
// ours, so any frame of theirs marks a block of their own; their internal
// functions have no names to match.
//
// Function names need the stacks symbolized: the windowed test programs,
// and the programs they start, run with "symbolize=1" in LSAN_OPTIONS.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:^g_malloc$\n"
           "leak:^g_malloc0$\n"
           "leak:^g_malloc_n$\n"
           "leak:^g_malloc0_n$\n"
           "leak:^g_realloc$\n"
           "leak:^g_realloc_n$\n"
           "leak:^g_try_malloc$\n"
           "leak:^g_try_malloc0$\n"
           "leak:^g_try_realloc$\n"
           "leak:^g_slice_alloc$\n"
           "leak:^g_slice_alloc0$\n"
           "leak:libdbus-1.so\n"
           "leak:libfontconfig.so\n"
           "leak:libpango\n"
           "leak:libcairo.so\n"
           "leak:libatk\n"
           "leak:libX11.so\n";
}

extern "C" const char* __lsan_default_options()
{
    return "print_suppressions=0";
}

std::string leakCheckOptionsWith(const std::filesystem::path& file)
{
    std::ofstream(file) << __lsan_default_suppressions();
    return "suppressions=" + file.string() + ":print_suppressions=0:symbolize=1";
}
