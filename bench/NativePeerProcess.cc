/*
 * Starts the peer program and learns its two ports from the lines it prints, waiting for PORT
 * before ECHO-PORT.
 */
#include "NativePeerProcess.h"

#include <string>

#include "ChildProcess.h"

NativePeerProcess::NativePeerProcess(std::uint32_t deviceAddress)
    : process_(std::make_unique<ChildProcess>(
          std::vector<std::string> { QV_BENCH_PEER, "--device", std::to_string(deviceAddress) }))
{
    const std::string port = process_->waitForLine("PORT ");
    const std::string echoPort = process_->waitForLine("ECHO-PORT ");
    // Both ports are taken or neither, so one missing line leaves both at 0.
    if (!port.empty() && !echoPort.empty()) {
        port_ = std::stoi(port);
        echoPort_ = std::stoi(echoPort);
    }
}

NativePeerProcess::~NativePeerProcess() = default;

bool NativePeerProcess::clientReady() const
{
    return process_->output().find("READY ") != std::string::npos;
}
