/*
 * Builds the argument lists of the client processes and decodes what the Python client prints. A
 * request goes out as hex and its reply comes back as hex after "REPLY ", so zero bytes and bytes
 * that are not text survive both ways.
 */
#include "IPCTestPeers.h"

#include <cstdio>

std::string toHex(const std::string& bytes)
{
    std::string hex;
    char digits[3];
    // As a signed char, 0xff would become a negative int and print as ffffffff.
    for (unsigned char c : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", c);
        hex += digits;
    }
    return hex;
}

namespace {

std::string fromHex(const std::string& hex)
{
    std::string bytes;
    // Takes whole pairs only; an odd last digit is dropped.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

} // namespace

std::vector<std::string> pythonClientCommand(const std::string& socketPath, const std::string& request,
    const std::string& mode, const std::string& asUser)
{
    std::vector<std::string> command;
    if (!asUser.empty())
        command = { "/usr/bin/setpriv", "--reuid=" + asUser, "--regid=" + asUser, "--init-groups" };
    command.insert(
        command.end(), { "/usr/bin/python3", QV_IPC_CLIENT_SCRIPT, socketPath, toHex(request), mode });
    return command;
}

std::string pythonClientReply(const std::string& output)
{
    const std::size_t start = output.find("REPLY ");
    if (start == std::string::npos)
        return output;
    const std::size_t end = output.find('\n', start);
    // The prefix is 6 characters long: "REPLY 4f4b" and a newline give "OK".
    return fromHex(output.substr(start + 6, end == std::string::npos ? std::string::npos : end - start - 6));
}

std::vector<std::string> shellCommand(
    const std::string& script, const std::string& requestPipe, const std::string& responsePipe)
{
    return { "/bin/sh", "-c", script, "sh", requestPipe, responsePipe };
}
