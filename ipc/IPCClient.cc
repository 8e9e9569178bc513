/*
 * Carries one request to a running instance and collects the reply, on a fresh connection for each
 * call. The steps depend on their order: connect, with a second path if nothing listens at the
 * first, then check who runs the other end, then send the text and its end byte, then read until
 * the stream ends. SocketGuard owns the descriptor throughout, so each early return closes it. The
 * helpers report failure through the caller's error text or through errno.
 */
#include "IPCClient.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h> // for timeval
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <wx/log.h> // for wxSysErrorMsgStr

#include "PeerCredentials.h"

namespace {

constexpr char kRequestEnd = 0x04;
constexpr std::size_t kReadChunk = 512;

#if defined(MSG_NOSIGNAL)
// Without this flag, or the socket option that replaces it, writing to an instance that has closed
// its end would raise SIGPIPE and by default end the program, instead of returning EPIPE.
constexpr int kNoSignal = MSG_NOSIGNAL;
#else
constexpr int kNoSignal = 0; // SO_NOSIGPIPE is set on the socket instead
#endif

wxString errorText(int error)
{
    return wxSysErrorMsgStr(static_cast<unsigned long>(error));
}

// The format must hold %lu and then %s, for the error number and the system's text for it.
wxString formatError(const char* format, int error)
{
    return wxString::Format(format, static_cast<unsigned long>(error), errorText(error));
}

// Splits the limit into whole seconds and the rest in microseconds: 2500 ms becomes 2 s and 500000
// us. A limit of 0 would mean no time limit at all to the socket.
void setTimeout(int socket, int option, std::chrono::milliseconds limit)
{
    timeval value { .tv_sec = static_cast<time_t>(limit.count() / 1000),
        .tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000) };
    setsockopt(socket, SOL_SOCKET, option, &value, sizeof value);
}

// Sends all bytes; false with errno set when the peer or the time-out
// stops it.
bool sendAll(int socket, const char* data, std::size_t length)
{
    // One send may take just part of the data, so the loop moves on by what was taken. The
    // socket's time limit applies to each send call, not to the sum of them.
    while (length > 0) {
        const ssize_t sent = send(socket, data, length, kNoSignal);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0) {
            // A send that takes nothing sets no errno; giving it one keeps the caller's error text
            // from naming an older, unrelated failure.
            if (sent == 0)
                errno = EPIPE;
            return false;
        }
        data += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Sole owner of a descriptor, closed on destruction; a negative value means that there is none.
// Copying is disabled because two owners would close the same number twice, and the second close
// could hit a descriptor opened in between.
class SocketGuard {
public:
    explicit SocketGuard(int fd)
        : fd_(fd)
    {
    }
    ~SocketGuard()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    SocketGuard(const SocketGuard&) = delete;
    SocketGuard& operator=(const SocketGuard&) = delete;

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd)
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Connects a new socket to path; -1 with error set when that fails. missing
// says whether nothing listens there, so another place may be tried.
int connectTo(const std::string& path, const IPCClientOptions& options, wxString& error, bool& missing)
{
    // Cleared first, so that a path that is too long or a socket that cannot be created does not
    // send the caller to the fallback path.
    missing = false;
    sockaddr_un address {};
    socklen_t addressLength = 0;
    if (!makeLocalSocketAddress(path, &address, &addressLength)) {
        error = wxString::Format("IPC client AF_UNIX socket path %s is too long", wxString::FromUTF8(path));
        return -1;
    }
    SocketGuard socket(::socket(AF_UNIX, SOCK_STREAM, 0));
    if (socket.get() < 0) {
        error = formatError("IPC client AF_UNIX socket error %lu (%s)", errno);
        return -1;
    }
    // Keeps the connection from being inherited by a program that this process executes later.
    fcntl(socket.get(), F_SETFD, FD_CLOEXEC);
#if defined(SO_NOSIGPIPE)
    const int on = 1;
    if (setsockopt(socket.get(), SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) != 0) {
        error = formatError("IPC client AF_UNIX failed to turn on NOSIGNPIPE %lu (%s)", errno);
        return -1;
    }
#endif

    // A local connect waits only while the instance's backlog is full; the
    // send time-out bounds that wait.
    setTimeout(socket.get(), SO_SNDTIMEO, options.connectTimeout);
    int connected = -1;
    do {
        connected = connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), addressLength);
    } while (connected != 0 && errno == EINTR);
    if (connected != 0) {
        // Saved at once, since later calls may overwrite errno.
        const int failure = errno;
        // No such file, a file that nobody listens on, or a path whose parent is no folder. Other
        // failures, such as denied access or a time-out, suggest that something is there, so the
        // fallback is not tried for them.
        missing = failure == ENOENT || failure == ECONNREFUSED || failure == ENOTDIR;
        error = formatError(
            "IPC client AF_UNIX connect error %lu (%s). Make sure the client is already running "
            "before calling the IPC",
            failure);
        return -1;
    }
    return socket.release();
}

// Whether the instance at the other end may be told a request: root, this
// user, or the owner of the trusted folder.
bool trustedPeer(int socket, const std::string& path, const IPCClientOptions& options, wxString& error)
{
    const std::optional<PeerCredentials> peer = PeerCredentials::ofSocket(socket);
    if (!peer) {
        error = wxString::Format(
            "IPC client refuses the instance at %s: the system does not say who runs it", wxString::FromUTF8(path));
        return false;
    }
    if (peer->uid == 0 || peer->uid == geteuid())
        return true;
    struct stat folder { };
    // Using lstat means a symbolic link is judged as itself and fails the folder test, so the
    // owner of a link's target gains no trust through it.
    if (!options.trustedFolder.empty() && lstat(options.trustedFolder.c_str(), &folder) == 0
        && S_ISDIR(folder.st_mode) && folder.st_uid == peer->uid)
        return true;
    error = wxString::Format("IPC client refuses the instance at %s: it runs as user %lu, not as root or this user",
        wxString::FromUTF8(path), static_cast<unsigned long>(peer->uid));
    return false;
}

} // namespace

bool sendIPCCommand(
    const wxString& command, wxString& reply, wxString& error, const IPCClientOptions& options)
{
    // Follows the path really connected to, so that the peer check names the right socket when it
    // refuses.
    std::string path = options.socketPath;
    bool missing = false;
    SocketGuard socket(connectTo(path, options, error, missing));
    if (socket.get() < 0 && missing && !options.fallbackSocketPath.empty()) {
        path = options.fallbackSocketPath;
        socket.reset(connectTo(path, options, error, missing));
    }
    if (socket.get() < 0)
        return false;
    if (!trustedPeer(socket.get(), path, options, error))
        return false;

    // Replaces the connect limit, which used the same socket option.
    setTimeout(socket.get(), SO_SNDTIMEO, options.sendTimeout);
    const wxScopedCharBuffer utf8 = command.utf8_str();
    if (!sendAll(socket.get(), utf8.data(), utf8.length())) {
        error = formatError("IPC AF_UNIX client write error %lu (%s)", errno);
        return false;
    }
    if (!sendAll(socket.get(), &kRequestEnd, 1)) {
        error = formatError("IPC AF_UNIX client writing delim error %lu (%s)", errno);
        return false;
    }

    std::string received;
    // One deadline covers the whole reply, so an instance that sends a byte now and then cannot
    // stretch the wait. The steady clock keeps changes of the system time out of it.
    const auto deadline = std::chrono::steady_clock::now() + options.replyTimeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Less than a millisecond left is cut to 0 and counts as expired. The test also keeps a
        // negative number from poll, which would wait without end.
        if (left.count() <= 0) {
            error = wxString::Format("IPC AF_UNIX client got no complete reply within %lld ms",
                static_cast<long long>(options.replyTimeout.count()));
            return false;
        }
        pollfd entry { .fd = socket.get(), .events = POLLIN, .revents = 0 };
        const int ready = poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR)
            break;
        // A time-out or an interrupting signal goes back to the deadline test, which decides
        // whether to wait again.
        if (ready <= 0)
            continue;
        char chunk[kReadChunk];
        const ssize_t got = recv(socket.get(), chunk, sizeof chunk, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // The end of the stream ends the reply; so does a failed receive,
        // with what came before it.
        if (got <= 0)
            break;
        received.append(chunk, static_cast<std::size_t>(got));
    }
    // Converted after the last chunk, because a multi-byte character may be split between two of
    // them.
    reply = wxString::FromUTF8(received.data(), received.size());
    return true;
}
