#pragma once

#include <chrono>
#include <string>

#include <wx/string.h>

#include "IPCPaths.h"

// How the client of the local interface reaches a running instance. Every
// step has a time limit, so that a hung instance cannot hang each later
// start of the program ("-t", the hand-over of a second start) with it.
struct IPCClientOptions {
    std::string socketPath = IPCPaths().socketPath();
    // Tried when nothing listens at socketPath; empty for none.
    std::string fallbackSocketPath;
    // The owner of this folder is trusted to answer besides root and this
    // user; empty for nobody else. The service's folder, whose owner is the
    // one user who could have put a socket there.
    std::string trustedFolder;
    // Connecting: only long when the instance no longer accepts.
    std::chrono::milliseconds connectTimeout { 5000 };
    // Sending the request.
    std::chrono::milliseconds sendTimeout { 5000 };
    // From the end of the request to the end of the reply; long enough for
    // a "USE" that waits for its server.
    std::chrono::milliseconds replyTimeout { 20000 };
};

// Sends one request over the local socket and reads the reply until the
// instance closes the connection.
//
// Nothing is sent before the kernel has said who listens: a request may
// carry a device password and its reply is believed, so an instance run by
// anyone but root, this user or the owner of the trusted folder is refused
// (a socket in a shared folder may have been put there by anyone).
//
// True once the whole request and its end byte were sent and the reply
// ended: reply then holds everything that came back (possibly nothing) and
// error is untouched. False on any failure before, or when the reply does
// not end in time: error then says why and reply is untouched.
[[nodiscard]] bool sendIPCCommand(
    const wxString& command, wxString& reply, wxString& error, const IPCClientOptions& options = {});
