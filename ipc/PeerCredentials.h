#pragma once

#include <sys/types.h>

#include <optional>

// Who is at the other end of a local socket connection, as the kernel
// recorded it when the peer connected. The peer cannot forge it, so the
// local interface decides from it which commands a requester may run.
class PeerCredentials {
public:
    PeerCredentials(uid_t uid, gid_t gid, pid_t pid)
        : uid(uid)
        , gid(gid)
        , pid(pid)
    {
    }

    // The credentials of the peer of a connected local stream socket;
    // nothing, logged, when the kernel cannot tell.
    [[nodiscard]] static std::optional<PeerCredentials> ofSocket(int socket);

    uid_t uid;
    gid_t gid; // the peer's primary group
    pid_t pid; // 0 where the platform does not say
};
