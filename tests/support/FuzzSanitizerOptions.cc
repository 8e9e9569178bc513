// Sanitizer settings of the libFuzzer binaries.
//
// A smaller quarantine of freed memory: at the default 256 MiB, memory
// freed by one input comes back only after a quarter gigabyte of later
// frees, so almost every allocation of a run lands on pages the process has
// not touched for long, and page faults and cold caches took three quarters
// of each run. One input of a few kilobytes frees far less than 16 MiB, so
// a use after free within the input is still caught.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=16";
}
