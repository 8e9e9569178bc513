#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ChildProcess.h"

// The stand-in running instance's script.
inline const std::string kInstancePeer = QV_APP_PEER_DIR "/running_instance.py";

// The stand-in running instance on the local interface's socket: answers
// each request from its table (peer/running_instance.py) and tells which
// requests it was sent.
class InstancePeer {
public:
    // replies: REQUEST=REPLY pairs, as the script takes them.
    InstancePeer(const std::string& socketPath, const std::vector<std::string>& replies);

    [[nodiscard]] bool listening();

    // Every request it was sent so far, in order.
    std::vector<std::string> requests();

private:
    ChildProcess process_;
    // Where the answer to the next synchronisation is looked for.
    std::size_t syncedOffset_ = 0;
};
