// The parent of a peer, for the test that a peer ends with the process that
// started it: starts the command of its arguments as a ChildProcess,
// passes on the peer's "PEER <pid>" line and then waits on its standard
// input until the test kills it.

#include <cstdio>
#include <string>
#include <vector>

#include "ChildProcess.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: tied_peer_parent command...\n");
        return 2;
    }
    ChildProcess peer(std::vector<std::string>(argv + 1, argv + argc));
    const std::string pid = peer.waitForLine("PEER ");
    if (pid.empty()) {
        std::fprintf(stderr, "the peer did not report itself: %s\n", peer.output().c_str());
        return 1;
    }
    std::printf("PEER %s\n", pid.c_str());
    std::fflush(stdout);
    (void)std::getchar();
    return 0;
}
