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
