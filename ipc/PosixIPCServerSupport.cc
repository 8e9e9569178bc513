#include "PosixIPCServerSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <wx/log.h>

#include "LogFront.h"

namespace PosixIPCServerSupport {

unsigned long errorNumber(int error)
{
    return static_cast<unsigned long>(error);
}

wxString errorText(int error)
{
    return wxSysErrorMsgStr(static_cast<unsigned long>(error));
}

bool setCloseOnExec(int fd)
{
    const int flags = fcntl(fd, F_GETFD);
    return flags != -1 && fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

OwnPipe openOwnPipe(const std::string& path, int flags)
{
    OwnPipe result;
    result.fd = open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    if (result.fd < 0) {
        result.error = errno;
        if (result.error == ELOOP) {
            QV_LOG_ERROR("IPC Server refuses %s: it is a symbolic link", path);
            result.refused = true;
        }
        return result;
    }
    struct stat status { };
    if (fstat(result.fd, &status) != 0 || !S_ISFIFO(status.st_mode) || status.st_uid != geteuid()) {
        QV_LOG_ERROR("IPC Server refuses %s: it is not a named pipe of this user", path);
        close(result.fd);
        result.fd = -1;
        result.refused = true;
    }
    return result;
}

wxString userText(const std::optional<PeerCredentials>& peer)
{
    return peer ? wxString::Format("user %lu", static_cast<unsigned long>(peer->uid)) : wxString("an unknown user");
}

// The request text: the bytes up to the first zero byte, as UTF-8; text
// that is not UTF-8 is taken as empty.
wxString decodeRequest(const std::string& bytes)
{
    const std::size_t end = bytes.find('\0');
    return wxString::FromUTF8(bytes.data(), end == std::string::npos ? bytes.size() : end);
}

} // namespace PosixIPCServerSupport
