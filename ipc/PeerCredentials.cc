/*
 * Asks the kernel for the identity behind a connected local socket, through SO_PEERCRED where it
 * is defined and getpeereid elsewhere; failure yields nothing, not a default identity.
 */
#include "PeerCredentials.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <wx/log.h>

#include "LogFront.h"

std::optional<PeerCredentials> PeerCredentials::ofSocket(int socket)
{
#if defined(SO_PEERCRED)
    ucred credentials {};
    socklen_t length = sizeof credentials;
    // length returns as the bytes written; a short answer would leave zeroed fields, and uid 0
    // means root.
    if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0
        || length != sizeof credentials) {
        QV_LOG_INFO("IPC client credentials unavailable, error %lu (%s)", static_cast<unsigned long>(errno),
            std::strerror(errno));
        return std::nullopt;
    }
    return PeerCredentials(credentials.uid, credentials.gid, credentials.pid);
#else
    uid_t uid = 0;
    gid_t gid = 0;
    if (getpeereid(socket, &uid, &gid) != 0) {
        QV_LOG_INFO("IPC client credentials unavailable, error %lu (%s)", static_cast<unsigned long>(errno),
            std::strerror(errno));
        return std::nullopt;
    }
    // getpeereid reports no process id, hence the 0.
    return PeerCredentials(uid, gid, 0);
#endif
}
