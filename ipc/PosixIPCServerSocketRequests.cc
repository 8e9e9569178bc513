// One socket client's request read, handed to the main thread and answered.

#include "PosixIPCServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h> // for timeval

#include <cerrno>
#include <cstring> // for std::memchr

#include <wx/log.h>

#include "LimitedLog.h"
#include "LogFront.h"
#include "MutexLock.h"
#include "PosixIPCServerSupport.h"

using namespace PosixIPCServerSupport;

namespace {

// Ends a socket request; the request is every byte before it.
constexpr char kRequestEnd = 0x04;
// Socket requests are read in pieces of this size; a request itself may be
// of any length.
constexpr std::size_t kReceiveChunk = 1024;
// The most of what follows a request's end byte that is read and dropped
// before the connection is closed.
constexpr std::size_t kDiscardLimit = 256 * 1024;

// Sends the whole text, or as much as the peer takes before the send time-out.
void sendReply(int socket, const wxString& reply)
{
    const wxScopedCharBuffer utf8 = reply.utf8_str();
    std::size_t sent = 0;
    while (sent < utf8.length()) {
        const ssize_t count = send(socket, utf8.data() + sent, utf8.length() - sent, kNoSignal);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            const int error = count < 0 ? errno : EPIPE;
            // A client that hangs up before its reply is outside input too.
            QV_LOG_LIMITED_INFO("local socket", "Failed to write ipc local response, %lu (%s)", errorNumber(error),
                errorText(error));
            return;
        }
        sent += static_cast<std::size_t>(count);
    }
}

// What a client sent that was not read still waits in the socket, and a
// close with unread bytes resets the connection: the client would get an
// error instead of the end of the reply. It is taken and dropped, up to a
// bound, so that a client that keeps sending cannot keep the thread.
void discardUnread(int socket)
{
    char discarded[kReceiveChunk];
    std::size_t dropped = 0;
    for (ssize_t got;
         dropped < kDiscardLimit && (got = recv(socket, discarded, sizeof discarded, MSG_DONTWAIT)) > 0;)
        dropped += static_cast<std::size_t>(got);
}

} // namespace
void PosixIPCServer::afSocketHandlerThreadRoutine(Client* client)
{
    int socket = -1;
    {
        MutexLock lock(clientsMutex_);
        socket = client->socket;
    }
#if defined(SO_NOSIGPIPE)
    const int on = 1;
    if (setsockopt(socket, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) != 0) {
        const int error = errno;
        QV_LOG_INFO(
            "IPC client AF_UNIX failed to turn on NOSIGNPIPE %lu (%s)", errorNumber(error), errorText(error));
        closeClient(client);
        return;
    }
#endif
    // A client that stops reading must not keep this thread, and with it the
    // stop, waiting for ever.
    const auto timeout = std::chrono::duration_cast<std::chrono::microseconds>(options_.replySendTimeout);
    timeval sendTimeout { .tv_sec = static_cast<time_t>(timeout.count() / 1000000),
        .tv_usec = static_cast<suseconds_t>(timeout.count() % 1000000) };
    setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    const std::optional<PeerCredentials>& peer = client->peer;

    enum class Outcome { Ended, Closed, TooLong, TimedOut };
    Outcome outcome = Outcome::Closed;
    std::string request;
    request.reserve(kReceiveChunk);
    const auto deadline = std::chrono::steady_clock::now() + options_.requestTimeout;
    for (;;) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            outcome = Outcome::TimedOut;
            break;
        }
        // The stop shuts the socket for reading, which ends this wait too.
        pollfd entry { .fd = socket, .events = POLLIN, .revents = 0 };
        const int ready = poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        char chunk[kReceiveChunk];
        const ssize_t got = recv(socket, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // Closed, or failed, before the end byte: nothing is processed and
        // nothing is answered.
        if (got <= 0)
            break;
        const auto* end
            = static_cast<const char*>(std::memchr(chunk, kRequestEnd, static_cast<std::size_t>(got)));
        const std::size_t piece = end ? static_cast<std::size_t>(end - chunk) : static_cast<std::size_t>(got);
        // Checked before the bytes are kept, so a request never grows the
        // buffer beyond the limit.
        if (request.size() + piece > kMaxRequestBytes) {
            outcome = Outcome::TooLong;
            break;
        }
        // Whatever follows the end byte is ignored.
        request.append(chunk, piece);
        if (end) {
            outcome = Outcome::Ended;
            break;
        }
    }

    switch (outcome) {
    case Outcome::Ended:
        sendReply(socket, processRequest(decodeRequest(request), peer));
        discardUnread(socket);
        break;
    case Outcome::TooLong:
        QV_LOG_LIMITED_WARNING("local client of " + userText(peer).utf8_string(),
            "IPC request of %s refused: longer than %lu bytes", userText(peer),
            static_cast<unsigned long>(kMaxRequestBytes));
        sendReply(socket, kTooLongReply);
        discardUnread(socket);
        break;
    case Outcome::TimedOut:
        QV_LOG_LIMITED_INFO("local client of " + userText(peer).utf8_string(),
            "IPC client of %s sent no complete request within %lld ms", userText(peer),
            static_cast<long long>(options_.requestTimeout.count()));
        break;
    case Outcome::Closed:
        break;
    }
    // Closing tells the client that the reply is complete.
    closeClient(client);
}
