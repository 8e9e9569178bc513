#pragma once

// What the local interface server's rooms share: its descriptors, its
// error texts and the request text; for PosixIPCServer's own files only.

#include <sys/socket.h> // for MSG_NOSIGNAL

#include <chrono>
#include <optional>
#include <string>

#include <wx/string.h>

#include "PeerCredentials.h"

namespace PosixIPCServerSupport {

// The longest a blocking wait lasts before it looks at the stop flag again;
// the stop pipe normally ends it at once.
constexpr auto kWaitSlice = std::chrono::milliseconds { 1000 };

#if defined(MSG_NOSIGNAL)
constexpr int kNoSignal = MSG_NOSIGNAL;
#else
constexpr int kNoSignal = 0; // SO_NOSIGPIPE is set on the socket instead
#endif

unsigned long errorNumber(int error);
wxString errorText(int error);
bool setCloseOnExec(int fd);

// A named pipe opened without following a link, and only when it is a pipe
// of this user: the pipes live in a folder every user can write to, so
// whatever else is found at the path was put there by someone else.
struct OwnPipe {
    int fd = -1;
    bool refused = false; // the path holds something that is not ours; logged
    int error = 0; // of a failed open
};

OwnPipe openOwnPipe(const std::string& path, int flags);

wxString userText(const std::optional<PeerCredentials>& peer);

// The request text: the bytes up to the first zero byte, as UTF-8; text
// that is not UTF-8 is taken as empty.
wxString decodeRequest(const std::string& bytes);

} // namespace PosixIPCServerSupport
