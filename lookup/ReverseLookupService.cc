#include "ReverseLookupService.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib> // for std::atoi
#include <cstring>
#include <iterator> // for std::next
#include <memory>
#include <system_error>
#include <utility>

#include "Application.h"
#include "LimitedLog.h"
#include "LogFront.h"
#include "LoggedThread.h"
#include "MutexLock.h"
#include "TCPTransport.h"

namespace {

using namespace std::chrono_literals;

// How often the listener looks at the stop request while nobody connects:
// a stop returns within about this long.
constexpr auto kAcceptWaitStep = 1000ms;
constexpr int kListenBacklog = 10;
// Buffers of the address texts, as the resolver's limits (NI_MAXHOST,
// NI_MAXSERV) have them.
constexpr std::size_t kHostTextBytes = 1025;
constexpr std::size_t kPortTextBytes = 32;
// An IPv4 peer on the dual-stack socket has an IPv4-mapped IPv6 address;
// it is reported by its plain dotted address.
const wxString kMappedPrefix = "::FFFF:";

const ReverseLookupService::Flavour kPlainFlavour {
    .name = "Reverse",
    .description = "Reverse Lookup",
    .portKey = "/General/ReverseLookupPort",
    .defaultPort = 7573,
    .secure = false,
    .className = "ReverseLookupService",
    .logFile = __FILE__,
    .addressLookupFailure = "Error '%s' trying to getaddrinfo for reverse socket server",
    .selectFailure = "Error selecting server socket, error",
    .acceptFailure = "Error %d for reverse socket accept",
    .peerAddressFailure = "Error '%s' getting bound port info",
    .noDelayFailure = "Error %d setting TCP_NODELAY for client, %s",
};

// Failures a listener survives: the peer gave up before its connection
// was taken, or a signal came.
bool isTransientAcceptFailure(int error)
{
    return error == EINTR || error == ECONNABORTED || error == EAGAIN || error == EWOULDBLOCK;
}

} // namespace

ReverseLookupService::ReverseLookupService(Application* owner, bool preferIPv6)
    : ReverseLookupService(owner, preferIPv6, kPlainFlavour, kMaxPendingHandshakes)
{
}

ReverseLookupService::ReverseLookupService(
    Application* owner, bool preferIPv6, const Flavour& flavour, std::size_t maxPendingHandshakes)
    : LookupService(owner, flavour.name, flavour.description)
    , flavour_(flavour)
    , preferIPv6_(preferIPv6)
    , maxPendingHandshakes_(maxPendingHandshakes)
{
}

ReverseLookupService::~ReverseLookupService()
{
    stop();
    std::unique_ptr<std::thread> ended;
    {
        MutexLock lock(mutex_);
        ended = std::move(workerThread_);
    }
    if (ended && ended->joinable())
        ended->join();

    std::list<Handshake> remaining;
    {
        MutexLock lock(handshakeMutex_);
        ++generation_;
        for (Handshake& handshake : handshakes_) {
            if (handshake.fd != -1)
                ::shutdown(handshake.fd, SHUT_RDWR);
        }
        // Iterators stay valid across the splice: a thread still running
        // finds its entry in the local list, which outlives it.
        remaining.splice(remaining.end(), handshakes_);
    }
    for (Handshake& handshake : remaining)
        handshake.thread.join();
}

wxString ReverseLookupService::hostText(const char* numericHost)
{
    wxString host = wxString::FromUTF8(numericHost).Upper();
    if (host.StartsWith(kMappedPrefix))
        host.Replace(kMappedPrefix, wxString());
    return host;
}

void ReverseLookupService::start()
{
    std::unique_ptr<std::thread> ended;
    {
        MutexLock lock(mutex_);
        if (runningState_ != kStopped)
            return;
        ended = std::move(workerThread_);
    }
    // A listener that ended by itself has set the state as its last step;
    // it is joined before the next one starts.
    if (ended && ended->joinable())
        ended->join();
    reapHandshakes();

    wxString failure;
    {
        MutexLock lock(mutex_);
        if (runningState_ != kStopped || workerThread_)
            return;
        workerStop_ = false;
        try {
            workerThread_ = std::make_unique<std::thread>(startLoggedThread(&ReverseLookupService::lookupThreadRoutine, this));
            runningState_ = kRunning;
            return;
        } catch (const std::system_error& error) {
            failure = error.what();
        }
    }
    // The service stays stopped, so a later start tries again.
    log(wxLOG_Error, __LINE__, __func__,
        wxString::Format("%s could not start its listener thread: %s", flavour_.className, failure));
}

void ReverseLookupService::stop()
{
    std::unique_ptr<std::thread> listener;
    {
        MutexLock lock(mutex_);
        if (runningState_ != kRunning)
            return;
        workerStop_ = true;
        listener = std::move(workerThread_);
        runningState_ = kStopped;
    }
    // Joined without the lock: the listener takes it when it ends by itself.
    if (listener && listener->joinable())
        listener->join();

    // Every handshake of that listener is registered by now. Shutting their
    // sockets down ends a handshake that waits for its peer at once; one
    // that waits for a key password ends once that is answered.
    MutexLock lock(handshakeMutex_);
    ++generation_;
    for (Handshake& handshake : handshakes_) {
        if (handshake.fd != -1)
            ::shutdown(handshake.fd, SHUT_RDWR);
    }
}

void ReverseLookupService::refresh() { }

bool ReverseLookupService::isRunning()
{
    MutexLock lock(mutex_);
    return runningState_ == kRunning;
}

std::size_t ReverseLookupService::pendingHandshakeCount()
{
    MutexLock lock(handshakeMutex_);
    std::size_t pending = 0;
    for (const Handshake& handshake : handshakes_)
        pending += handshake.done ? 0 : 1;
    return pending;
}

void ReverseLookupService::lookupThreadRoutine()
{
    std::uint64_t generation = 0;
    {
        MutexLock lock(handshakeMutex_);
        generation = generation_;
    }
    bool failed = true;
    const int listener = setupTCPServer();
    if (listener != -1) {
        failed = serveSockets(listener, generation);
        ::shutdown(listener, SHUT_RDWR);
        ::close(listener);
        log(wxLOG_Message, __LINE__, __func__, wxString::Format("%s stopped", flavour_.className));
    }
    // A listener that ended by itself leaves the service stopped, so that a
    // later start tries again; a stop has set that already.
    if (failed) {
        MutexLock lock(mutex_);
        if (!workerStop_)
            runningState_ = kStopped;
    }
}

int ReverseLookupService::setupTCPServer()
{
    const auto port = static_cast<std::int32_t>(owner_->configReadLong(flavour_.portKey, flavour_.defaultPort));
    char portText[kPortTextBytes] = {};
    std::snprintf(portText, sizeof portText, "%d", port);
    const wxString initFailure = wxString::Format("Failed to initialize the %s due to an error", flavour_.className);

    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_PASSIVE | AI_ADDRCONFIG | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    // Port 0 gives no service at all, so the look-up fails: the listener is
    // never put on a port the system picks, which no server would know.
    const int lookup = getaddrinfo(nullptr, port == 0 ? nullptr : portText, &hints, &list);
    if (lookup != 0) {
        log(wxLOG_Message, __LINE__, __func__, wxString::Format(flavour_.addressLookupFailure, gai_strerror(lookup)));
        log(wxLOG_Error, __LINE__, __func__, initFailure);
        return -1;
    }

    const addrinfo* candidate = list;
    if (preferIPv6_) {
        for (const addrinfo* address = list; address; address = address->ai_next) {
            if (address->ai_family == AF_INET6) {
                candidate = address;
                break;
            }
        }
    }

    int listener = -1;
    char boundPort[kPortTextBytes] = {};
    bool dualStack = false;
    for (; candidate && listener == -1; candidate = candidate->ai_next) {
        // Close-on-exec: the user's hook commands must not inherit the port.
        const int fd = ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC, candidate->ai_protocol);
        if (fd == -1)
            continue;
        const int off = 0;
        const int on = 1;
        sockaddr_storage bound {};
        socklen_t boundLength = sizeof bound;
        // IPv6 on its own would leave out IPv4 servers; with it off they
        // come in as IPv4-mapped addresses.
        const bool ready
            = (candidate->ai_family != AF_INET6 || setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0)
            && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0
            && ::bind(fd, candidate->ai_addr, candidate->ai_addrlen) == 0 && ::listen(fd, kListenBacklog) == 0
            && getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength) == 0
            && getnameinfo(reinterpret_cast<sockaddr*>(&bound), boundLength, nullptr, 0, boundPort,
                   sizeof boundPort, NI_NUMERICSERV)
                == 0;
        if (!ready) {
            ::close(fd);
            continue;
        }
        listener = fd;
        dualStack = bound.ss_family == AF_INET6;
    }
    freeaddrinfo(list);

    if (listener == -1) {
        log(wxLOG_Error, __LINE__, __func__, initFailure);
        return -1;
    }
    log(wxLOG_Message, __LINE__, __func__,
        wxString::Format("%s listening on port %s %s", flavour_.className, boundPort,
            dualStack ? "(IPv6 dual-stack)" : ""));
    return listener;
}

bool ReverseLookupService::serveSockets(int listener, std::uint64_t generation)
{
    while (!workerStop_) {
        reapHandshakes();
        // poll rather than select: select cannot watch a descriptor numbered
        // at or above FD_SETSIZE, which a busy process reaches.
        pollfd entry { listener, POLLIN, 0 };
        const int ready = ::poll(&entry, 1, static_cast<int>(kAcceptWaitStep.count()));
        if (ready == 0 || (ready < 0 && errno == EINTR))
            continue;
        if (ready < 0) {
            log(wxLOG_Error, __LINE__, __func__, flavour_.selectFailure);
            return true;
        }

        sockaddr_storage peer {};
        socklen_t peerLength = sizeof peer;
        const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
        if (fd == -1) {
            const int error = errno;
            if (isTransientAcceptFailure(error))
                continue;
            log(wxLOG_Error, __LINE__, __func__, wxString::Format(flavour_.acceptFailure, error));
            return true;
        }
        acceptOne(fd, reinterpret_cast<const sockaddr*>(&peer), peerLength, generation);
    }
    return false;
}

void ReverseLookupService::acceptOne(int fd, const sockaddr* address, socklen_t length, std::uint64_t generation)
{
    char host[kHostTextBytes] = {};
    char service[kPortTextBytes] = {};
    const int named
        = getnameinfo(address, length, host, sizeof host, service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV);
    if (named != 0) {
        log(wxLOG_Message, __LINE__, __func__, wxString::Format(flavour_.peerAddressFailure, gai_strerror(named)));
        ::close(fd);
        return;
    }
    const int on = 1;
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
        const int error = errno;
        log(wxLOG_Message, __LINE__, __func__,
            wxString::Format(flavour_.noDelayFailure, error, std::strerror(error)));
        ::close(fd);
        return;
    }

    const std::int32_t port = std::atoi(service);
    const wxString peer = hostText(host);
    if (flavour_.secure) {
        startHandshake(fd, peer, port, generation);
        return;
    }
    // The transport owns the socket from here on.
    postLookupStateChange(std::make_unique<TCPTransport>(fd, owner_, peer, port, false), peer);
}

void ReverseLookupService::startHandshake(int fd, const wxString& host, std::int32_t port, std::uint64_t generation)
{
    std::size_t pending = 0;
    bool started = false;
    wxString failure;
    {
        MutexLock lock(handshakeMutex_);
        for (const Handshake& handshake : handshakes_)
            pending += handshake.done ? 0 : 1;
        if (pending < maxPendingHandshakes_) {
            const auto entry = handshakes_.emplace(handshakes_.end());
            entry->fd = fd;
            try {
                // Started under the lock, so the thread finds its entry
                // complete.
                entry->thread
                    = startLoggedThread(&ReverseLookupService::handshakeThreadRoutine, this, entry, host, port, generation);
                started = true;
            } catch (const std::system_error& error) {
                handshakes_.erase(entry);
                failure = error.what();
            }
        }
    }
    if (started)
        return;
    ::close(fd);
    if (!failure.empty()) {
        log(wxLOG_Error, __LINE__, __func__,
            wxString::Format("%s could not start a handshake with %s:%d: %s", flavour_.className, host, port, failure),
            host);
    } else {
        log(wxLOG_Warning, __LINE__, __func__,
            wxString::Format("%s closed the connection from %s:%d: %zu handshakes are waiting already",
                flavour_.className, host, port, pending),
            host);
    }
}

void ReverseLookupService::handshakeThreadRoutine(
    std::list<Handshake>::iterator self, wxString host, std::int32_t port, std::uint64_t generation)
{
    int fd = -1;
    {
        MutexLock lock(handshakeMutex_);
        fd = self->fd;
    }
    // The handshake runs in the constructor; its failures are logged there.
    auto transport = std::make_unique<TCPTransport>(fd, owner_, host, port, true);
    bool handOn = false;
    {
        MutexLock lock(handshakeMutex_);
        // From here stop leaves the socket alone: the transport closes it.
        self->fd = -1;
        self->done = true;
        handOn = generation == generation_;
    }
    if (!transport->setupSucceeded())
        return; // the transport closes the socket
    if (!handOn) {
        log(wxLOG_Message, __LINE__, __func__,
            wxString::Format("%s closed the connection from %s:%d: its handshake ended after the listener stopped",
                flavour_.className, host, port),
            host);
        transport->close();
        return;
    }
    postLookupStateChange(std::move(transport), host);
}

void ReverseLookupService::reapHandshakes()
{
    std::list<Handshake> ended;
    {
        MutexLock lock(handshakeMutex_);
        for (auto it = handshakes_.begin(); it != handshakes_.end();) {
            const auto next = std::next(it);
            if (it->done)
                ended.splice(ended.end(), handshakes_, it);
            it = next;
        }
    }
    // Done is the thread's last step under the lock; what remains of it is
    // quick.
    for (Handshake& handshake : ended)
        handshake.thread.join();
}

void ReverseLookupService::log(
    wxLogLevel level, int line, const char* function, const wxString& text, const wxString& peer) const
{
    if (!LogFront::enabled(level, wxLOG_COMPONENT))
        return;
    // The records of the TLS listener name its own source file; a line of
    // this file would mislead there.
    const bool ownFile = std::strcmp(flavour_.logFile, __FILE__) == 0;
    // Peers decide how often most of these lines come: each line has its
    // rate, per peer where one caused it (as its handshake's own failures,
    // which the transport logs), so that one peer's flood leaves another's
    // lines in the log.
    LimitedLog::write(level, peer.empty() ? std::string(flavour_.className) : "peer " + peer.utf8_string(),
        std::to_string(line),
        wxLogRecordInfo(flavour_.logFile, ownFile ? line : 0, function, wxLOG_COMPONENT),
        [&] { return text; });
}
