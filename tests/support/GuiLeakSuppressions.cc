// The windowed toolkit's own libraries keep process-lifetime allocations
// (type registries, the session bus connection, font caches) that they never
// free; they are not ours to fix and would hide real leaks among them.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\n"
           "leak:libgtk-3.so\n"
           "leak:libgdk-3.so\n"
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
