/*
 * Fills the process-wide record that holds the pipe paths.
 */
#include "ProcessOptions.h"

#include <cstring>

namespace {

constexpr char kRequestFifoPath[] = "/tmp/qvclient";
constexpr char kResponseFifoPath[] = "/tmp/qvclient_response";

// sizeof counts the terminating zero, so a path may have at most 63 characters for the copies
// below to fit.
static_assert(sizeof kRequestFifoPath <= ProcessOptions::kPathSize);
static_assert(sizeof kResponseFifoPath <= ProcessOptions::kPathSize);

} // namespace

ProcessOptions processOptions {};

void fillProcessOptions()
{
    std::memset(&processOptions, 0, sizeof processOptions);
    std::memcpy(processOptions.ipcRequestFifoPath, kRequestFifoPath, sizeof kRequestFifoPath);
    std::memcpy(processOptions.ipcResponseFifoPath, kResponseFifoPath, sizeof kResponseFifoPath);
}
