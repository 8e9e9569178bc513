#pragma once

#include <cstddef> // for size_t
#include <cstdint>

// The values the process entry fixes before the toolkit starts and that live
// for the whole process: the paths of the local interface's named pipes and
// the exit status of the process.
//
// One block, cleared as a whole, so the bytes after each path text are zero:
// the local interface hands the buffers to the system as they are.
struct ProcessOptions {
    static constexpr std::size_t kPathSize = 64;

    char ipcRequestFifoPath[kPathSize];
    char ipcResponseFifoPath[kPathSize];
    // What main returns; only the "-t" action changes it (to 1 or 2).
    std::int32_t processExitCode;
};

// The one record of the process. Zero until fillProcessOptions runs.
extern ProcessOptions processOptions;

// Clears the record, then sets the pipe paths "/tmp/qvclient" and
// "/tmp/qvclient_response" and the exit status 0. Main thread, before the
// toolkit starts.
void fillProcessOptions();
