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
