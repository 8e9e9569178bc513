#include "ClientControl.h"

#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "FakeServerProcess.h"

namespace {

// Message types as the stand-in server prints them.
constexpr int kCtrlTransfer = 13;
constexpr int kDeviceEvent = 16;

} // namespace

namespace ClientControl {

Reply control(const std::string& command)
{
    ChildProcess client({ QV_CLIENT_EXECUTABLE, "-t", command });
    const int status = client.wait();
    // Whatever the reply, "-t" ends with 0, 1 or 2: a caller that reads
    // only the output must still hear of a thread of the program still
    // running at its exit. (A crash or a sanitizer's report ends it by a
    // signal or with the sanitizers' own status, which the child's object
    // names itself.)
    EXPECT_TRUE(status >= 0 && status <= 2) << command << " ended with " << status << ": " << client.output();
    return { status, client.output() };
}

bool askUntil(const std::string& command, Reply& reply, const std::function<bool(const Reply&)>& check,
    std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        reply = control(command);
        if (check(reply))
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
    }
}

std::string uuidHex(std::uint8_t first)
{
    std::vector<std::uint8_t> bytes;
    for (std::uint8_t i = 0; i < 16; ++i)
        bytes.push_back(static_cast<std::uint8_t>(first + i));
    return hex(bytes);
}

bool reportDevice(FakeServerProcess& server, const StandInDevice& device)
{
    return server.command("send " + std::to_string(kDeviceEvent) + " " + hex(deviceRecord(device))
        + " address=" + std::to_string(device.address));
}

bool configurationSet(const FakeServerProcess& server, std::uint32_t address)
{
    for (const FakeServerProcess::Frame& frame : server.frames()) {
        // The setup packet follows 8 reserved bytes of the payload.
        if (frame.type == kCtrlTransfer && frame.deviceAddress == address && frame.payload.size() >= 16
            && frame.payload[8] == 0x00 && frame.payload[9] == 0x09)
            return true;
    }
    return false;
}

} // namespace ClientControl
