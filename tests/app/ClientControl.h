#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "StandInDeviceRecord.h"

class FakeServerProcess;

// Driving a client started as a service from other processes, the way
// scripts drive it: "-t" commands, and the stand-in server's side of a
// device that is reported and used.
namespace ClientControl {

struct Reply {
    int status = -1;
    std::string output;
};

// One "-t" command to the running client, waited for to its end. An exit
// status that "-t" never gives (a crash, a thread left running at the
// program's exit) fails the calling test.
Reply control(const std::string& command);

// Sends the command until the reply passes the check (true) or the limit
// passes (false); the last reply is left in reply. The service tells no one
// when a reported device has entered its list, so the test asks again; each
// ask waits for its whole round trip through the service's main thread,
// which is what spaces the asks.
bool askUntil(const std::string& command, Reply& reply, const std::function<bool(const Reply&)>& check,
    std::chrono::milliseconds limit);

// A server's 16-byte identity counting up from first, in hexadecimal.
std::string uuidHex(std::uint8_t first);

// The server reports the device to its client.
bool reportDevice(FakeServerProcess& server, const StandInDevice& device);

// Whether the client has asked the device for its configuration to be set:
// the last step of enumerating it, which the stand-in host of the client
// only takes after reading the device's descriptors.
bool configurationSet(const FakeServerProcess& server, std::uint32_t address);

} // namespace ClientControl
