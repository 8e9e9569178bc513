#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "ChildProcess.h"

// The clients the tests drive the local interface with: the Python socket
// client beside the tests and shell commands over the named pipes, each a
// real process. The test pumps its main loop while they wait for replies.

// How long a client process may take to end while the test pumps.
inline constexpr auto kPeerLimit = std::chrono::seconds { 30 };

// Starts the Python client on the socket (modes: see ipc_client.py),
// optionally under another user through setpriv.
std::vector<std::string> pythonClientCommand(const std::string& socketPath, const std::string& request,
    const std::string& mode = "ended", const std::string& asUser = {});

// The reply the Python client printed, decoded; or "ERROR ..." as it printed it.
std::string pythonClientReply(const std::string& output);

// A shell command line run by /bin/sh with the request pipe as $1 and the
// response pipe as $2.
std::vector<std::string> shellCommand(
    const std::string& script, const std::string& requestPipe, const std::string& responsePipe);

std::string toHex(const std::string& bytes);
