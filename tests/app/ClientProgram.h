#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// The built program, as the tests that start it as a child process share
// it: where it is, its command line, what a stand-in server sees of it and
// how long a step of such a test may take.

inline const std::string kClient = QV_CLIENT_EXECUTABLE;

// The program's command line with these arguments.
inline std::vector<std::string> withClient(const std::vector<std::string>& arguments)
{
    std::vector<std::string> all { kClient };
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
}

// Message types as the stand-in server prints them.
inline constexpr int kClientReady = 9;

// A device's state in a server's report once a client uses it.
inline constexpr std::uint8_t kDeviceInUse = 3;

// How long a step may take before the test gives up on it; the steps
// themselves end as soon as their condition holds.
inline constexpr auto kStepLimit = std::chrono::seconds { 30 };
