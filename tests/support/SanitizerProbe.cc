// A program with a fault the sanitizers of its build report, for the
// harness's tests of what a test sees of a sanitized child's report:
//
//     sanitizer_probe use-after-free | null-dereference | leak
//
// It says "probe ends" as its last line, just before the fault: a test that
// lets go of it at that line meets it ending by itself. The leak comes with
// a heap of blocks still reachable, which the leak check at the exit must
// scan, so that the check takes a while, as in a real program.

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Out of the optimiser's sight, so that each fault happens as written.
int* volatile kept = nullptr;
constexpr int kReachableBlocks = 400000;
void** reachable = nullptr;

void sayItEnds()
{
    std::printf("probe ends\n");
    std::fflush(stdout);
}

} // namespace

// The leak check also takes any pointer left in a stack frame that has
// ended for a reference, and whether main's frame leaves the leaked block's
// address behind depends on how it was compiled (with the fuzz targets'
// coverage instrumentation it did): the probe's leak is found from the
// heap and globals alone, whatever the build.
extern "C" const char* __lsan_default_options()
{
    return "use_stacks=0";
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: sanitizer_probe use-after-free | null-dereference | leak\n");
        return 2;
    }
    std::printf("probe starts\n");
    std::fflush(stdout);
    if (std::strcmp(argv[1], "use-after-free") == 0) {
        kept = new int[4] {};
        delete[] kept;
        sayItEnds();
        return kept[1];
    }
    if (std::strcmp(argv[1], "null-dereference") == 0) {
        sayItEnds();
        return *kept;
    }
    if (std::strcmp(argv[1], "leak") == 0) {
        reachable = new void*[kReachableBlocks];
        for (int i = 0; i < kReachableBlocks; ++i)
            reachable[i] = new char[16];
        kept = new int[4] {};
        kept = nullptr;
        sayItEnds();
        return 0;
    }
    std::fprintf(stderr, "sanitizer_probe: no such fault: %s\n", argv[1]);
    return 2;
}
