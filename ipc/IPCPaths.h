#pragma once

#include <string>

#include <sys/socket.h> // for socklen_t

struct sockaddr_un;

// Where the local interface lives in the file system. Every instance of the
// program uses the same places, so a script or a second start finds the
// running one; tests pass a private folder instead.
//
// The service, run by root, keeps its socket in a folder of its own below
// the system's run folder, where no other user can create anything before
// it starts; a folder in "/tmp" could be taken first by anyone. Clients
// look there first, then in the shared folder of the other instances.
struct IPCPaths {
    // Named pipe a writer puts one request line into.
    std::string requestPipe = "/tmp/qvclient";
    // Named pipe the reply comes back through.
    std::string responsePipe = "/tmp/qvclient_response";
    // Folder of the stream socket; it holds nothing else.
    std::string socketDirectory = "/tmp/qvclient_ipc";

    // Folder of the socket of the service run by root; root's, mode 0755.
    std::string serviceDirectory = "/run/qvclient";

    [[nodiscard]] std::string socketPath() const { return socketDirectory + "/socket"; }
    [[nodiscard]] std::string serviceSocketPath() const { return serviceDirectory + "/socket"; }
};

// Fills a local-socket address for path, the same way on the server and the
// client side. False when the path does not fit the address: a cut path
// would name another file.
[[nodiscard]] bool makeLocalSocketAddress(const std::string& path, sockaddr_un* address, socklen_t* length);
