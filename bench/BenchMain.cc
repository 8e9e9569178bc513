#include "BenchApp.h"
#include "RunBenchmarks.h"

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv, new BenchApp, "the toolkit failed to start\n");
}
