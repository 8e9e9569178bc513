#include "InstancePeer.h"

#include <sstream>

#include <gtest/gtest.h>

namespace {

std::string textFromHex(const std::string& hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::vector<std::string> arguments(const std::string& socketPath, const std::vector<std::string>& replies)
{
    std::vector<std::string> all { "/usr/bin/python3", kInstancePeer, socketPath };
    all.insert(all.end(), replies.begin(), replies.end());
    return all;
}

} // namespace

InstancePeer::InstancePeer(const std::string& socketPath, const std::vector<std::string>& replies)
    : process_(arguments(socketPath, replies))
{
}

bool InstancePeer::listening()
{
    return process_.waitForOutput("LISTENING\n");
}

std::vector<std::string> InstancePeer::requests()
{
    process_.writeInput("SYNC\n");
    EXPECT_TRUE(process_.waitForOutput("SYNCED\n", std::chrono::seconds { 10 }, syncedOffset_))
        << process_.output();
    const std::string output = process_.output();
    const std::size_t synced = output.find("SYNCED\n", syncedOffset_);
    if (synced != std::string::npos)
        syncedOffset_ = synced + 1;
    std::vector<std::string> seen;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("REQUEST "))
            seen.push_back(textFromHex(line.substr(8)));
    }
    return seen;
}
