// The native peer of the USB transfer benchmark. Prints "PORT <n>" (the
// server protocol) and "ECHO-PORT <n>" (the bare baseline's echo) once it
// listens, then "READY <session>" whenever a client says it is ready to
// use devices, and runs until its standard input ends.
//
//     usb_bench_peer [--device <address>]
//
// --device plays the stand-in server's echo device at that server address.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "BenchPeer.h"

int main(int argc, char** argv)
{
    std::uint32_t deviceAddress = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--device") == 0 && i + 1 < argc) {
            deviceAddress = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 0));
        } else {
            std::fprintf(stderr, "usage: %s [--device <address>]\n", argv[0]);
            return 2;
        }
    }
    std::signal(SIGPIPE, SIG_IGN);

    BenchPeer peer(deviceAddress);
    if (!peer.listen())
        return 1;
    peer.say("PORT " + std::to_string(peer.port()));
    peer.say("ECHO-PORT " + std::to_string(peer.echoPort()));
    peer.run(STDIN_FILENO);
    return 0;
}
