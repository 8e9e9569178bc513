#pragma once

#include <string>

#include <sys/socket.h> // for socklen_t

struct sockaddr_un;

// Where the local interface lives in the file system. Every instance of the
// program uses the same places, so a script or a second start finds the
// running one; tests pass a private folder instead.
struct IPCPaths {
    // Named pipe a writer puts one request line into.
    std::string requestPipe = "/tmp/qvclient";
    // Named pipe the reply comes back through.
    std::string responsePipe = "/tmp/qvclient_response";
    // Folder of the stream socket; it holds nothing else.
    std::string socketDirectory = "/tmp/qvclient_ipc";

    [[nodiscard]] std::string socketPath() const { return socketDirectory + "/socket"; }
};

// Fills a local-socket address for path, the same way on the server and the
// client side. False when the path does not fit the address: a cut path
// would name another file.
[[nodiscard]] bool makeLocalSocketAddress(const std::string& path, sockaddr_un* address, socklen_t* length);
