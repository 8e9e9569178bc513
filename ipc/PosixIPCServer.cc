#include "PosixIPCServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h> // for timeval
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <wx/log.h>
#include <wx/thread.h> // for wxIsMainThread

#include "LimitedLog.h"
#include "MutexLock.h"

namespace {

// Ends a socket request; the request is every byte before it.
constexpr char kRequestEnd = 0x04;
// A pipe request is one line of at most this many bytes.
constexpr std::size_t kPipeLineLimit = 1023;
// Room for a burst of scripts connecting at once; the accept thread takes
// them, or turns them away, as fast as they come.
constexpr int kListenBacklog = SOMAXCONN;
// Socket requests are read in pieces of this size; a request itself may be
// of any length.
constexpr std::size_t kReceiveChunk = 1024;
// The most of what follows a request's end byte that is read and dropped
// before the connection is closed.
constexpr std::size_t kDiscardLimit = 256 * 1024;
// Between two tries to open the response pipe while its reader has not
// opened it yet; a shell client opens it right after writing its request.
constexpr auto kResponseOpenRetry = std::chrono::milliseconds { 5 };
// After a failed accept, so that a lasting failure (no descriptors left)
// neither spins nor floods the log.
constexpr auto kAcceptRetryPause = std::chrono::milliseconds { 100 };
// The longest a blocking wait lasts before it looks at the stop flag again;
// the stop pipe normally ends it at once.
constexpr auto kWaitSlice = std::chrono::milliseconds { 1000 };

#if defined(MSG_NOSIGNAL)
constexpr int kNoSignal = MSG_NOSIGNAL;
#else
constexpr int kNoSignal = 0; // SO_NOSIGPIPE is set on the socket instead
#endif

constexpr mode_t kPipeMode = 0666;
constexpr mode_t kSocketMode = 0666;
constexpr mode_t kSocketDirectoryMode = 0755;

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

// Closes its descriptor when it dies.
class Descriptor {
public:
    explicit Descriptor(int fd)
        : fd_(fd)
    {
    }
    ~Descriptor()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    [[nodiscard]] int get() const { return fd_; }

private:
    int fd_;
};

// A named pipe opened without following a link, and only when it is a pipe
// of this user: the pipes live in a folder every user can write to, so
// whatever else is found at the path was put there by someone else.
struct OwnPipe {
    int fd = -1;
    bool refused = false; // the path holds something that is not ours; logged
    int error = 0; // of a failed open
};

OwnPipe openOwnPipe(const std::string& path, int flags)
{
    OwnPipe result;
    result.fd = open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    if (result.fd < 0) {
        result.error = errno;
        if (result.error == ELOOP) {
            wxLogError("IPC Server refuses %s: it is a symbolic link", path);
            result.refused = true;
        }
        return result;
    }
    struct stat status { };
    if (fstat(result.fd, &status) != 0 || !S_ISFIFO(status.st_mode) || status.st_uid != geteuid()) {
        wxLogError("IPC Server refuses %s: it is not a named pipe of this user", path);
        close(result.fd);
        result.fd = -1;
        result.refused = true;
    }
    return result;
}

// Creates the named pipe afresh with mode 0666; a pipe of an earlier run is
// replaced. mknodMessage names the pipe in the log.
bool createPipe(const std::string& path, const char* mknodMessage)
{
    struct stat status { };
    if (lstat(path.c_str(), &status) == 0) {
        if (S_ISLNK(status.st_mode)) {
            wxLogError("IPC Server refuses %s: it is a symbolic link", path);
            return false;
        }
        // Whatever cannot be removed is judged below, once it is opened.
        unlink(path.c_str());
    }
    if (mkfifo(path.c_str(), kPipeMode) != 0 && errno != EEXIST) {
        const int error = errno;
        wxLogError(mknodMessage, path, errorNumber(error), errorText(error));
        return false;
    }
    // Reading without blocking opens a pipe that has no writer yet.
    const OwnPipe pipe = openOwnPipe(path, O_RDONLY | O_NONBLOCK);
    if (pipe.fd < 0) {
        if (!pipe.refused)
            wxLogError("IPC Server cannot open %s, error %lu (%s)", path, errorNumber(pipe.error),
                errorText(pipe.error));
        return false;
    }
    const Descriptor guard(pipe.fd);
    // The file-creation mask took bits from the mode given to mkfifo; every
    // user must be able to write requests and read replies.
    if (fchmod(pipe.fd, kPipeMode) != 0) {
        const int error = errno;
        wxLogError("IPC Server cannot set the mode of %s, error %lu (%s)", path, errorNumber(error),
            errorText(error));
        unlink(path.c_str());
        return false;
    }
    return true;
}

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
            wxLogInfo("Failed to write ipc local response, %lu (%s)", errorNumber(error), errorText(error));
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

} // namespace

PosixIPCServer::PosixIPCServer(Application* application, bool serviceMode, Options options)
    : IPCServer(application, serviceMode, options.listenWindow)
    , options_(std::move(options))
{
}

PosixIPCServer::PosixIPCServer(Application* application, bool serviceMode)
    : PosixIPCServer(application, serviceMode, Options {})
{
}

PosixIPCServer::~PosixIPCServer()
{
    stop();
}

bool PosixIPCServer::start()
{
    wxASSERT(wxIsMainThread());
    if (started_ || stopped_) {
        wxLogError("IPC Server started twice");
        return false;
    }
    if (pipe(stopPipe_) != 0) {
        const int error = errno;
        wxLogError(
            "IPC Server cannot create its stop pipe, error %lu (%s)", errorNumber(error), errorText(error));
        return false;
    }
    setCloseOnExec(stopPipe_[0]);
    setCloseOnExec(stopPipe_[1]);
    started_ = true;

    const bool pipes = createPipes();
    if (!pipes && options_.pipesRequired) {
        stop();
        return false;
    }
    if (!pipes)
        wxLogWarning("IPC Server runs without the named pipes %s and %s; the socket serves alone",
            options_.paths.requestPipe, options_.paths.responsePipe);
    if (!openSocket()) {
        stop();
        return false;
    }

    try {
        if (pipes)
            pipeThread_ = std::thread(&PosixIPCServer::connectionThreadRoutine, this);
        acceptThread_ = std::thread(&PosixIPCServer::afLocalConnectionThreadRoutine, this);
    } catch (const std::system_error& error) {
        wxLogError("IPC Server cannot start its threads: %s", error.what());
        stop();
        return false;
    }
    return true;
}

bool PosixIPCServer::createPipes()
{
    if (!createPipe(options_.paths.requestPipe, "IPC Server (mknod server pipe %s) failed, error %lu (%s)"))
        return false;
    createdRequestPipe_ = true;
    if (!createPipe(options_.paths.responsePipe,
            "IPC Server (mknod server response pipe %s) failed, error %lu (%s)")) {
        unlink(options_.paths.requestPipe.c_str());
        createdRequestPipe_ = false;
        return false;
    }
    createdResponsePipe_ = true;
    return true;
}

bool PosixIPCServer::prepareSocketDirectory()
{
    const std::string& directory = options_.paths.socketDirectory;
    struct stat status { };
    bool created = false;
    if (lstat(directory.c_str(), &status) != 0) {
        const int error = errno;
        if (error != ENOENT) {
            wxLogError("IPC Server cannot check the socket directory %s, error %lu (%s)", directory,
                errorNumber(error), errorText(error));
            return false;
        }
        if (mkdir(directory.c_str(), kSocketDirectoryMode) == 0) {
            created = true;
        } else if (errno != EEXIST) {
            const int mkdirError = errno;
            wxLogError("IPC Server cannot create the socket directory %s, error %lu (%s)", directory,
                errorNumber(mkdirError), errorText(mkdirError));
            return false;
        }
    }

    // Judged on the folder opened without following a link: a link planted
    // here would send the socket wherever its maker likes.
    const Descriptor folder(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) {
        const int error = errno;
        if (error == ELOOP || error == ENOTDIR)
            wxLogError(
                "IPC Server refuses the socket directory %s: it is not a directory but a link or a file",
                directory);
        else
            wxLogError("IPC Server cannot open the socket directory %s, error %lu (%s)", directory,
                errorNumber(error), errorText(error));
        return false;
    }
    if (fstat(folder.get(), &status) != 0) {
        const int error = errno;
        wxLogError("IPC Server cannot check the socket directory %s, error %lu (%s)", directory,
            errorNumber(error), errorText(error));
        return false;
    }
    // Whoever may write to the folder may replace the socket in it and
    // answer in the client's name.
    if (status.st_uid != geteuid() && status.st_uid != 0) {
        wxLogError("IPC Server refuses the socket directory %s: it belongs to user %lu", directory,
            static_cast<unsigned long>(status.st_uid));
        return false;
    }
    if (created) {
        if (fchmod(folder.get(), kSocketDirectoryMode) != 0) {
            const int error = errno;
            wxLogError("IPC Server cannot set the mode of the socket directory %s, error %lu (%s)", directory,
                errorNumber(error), errorText(error));
            rmdir(directory.c_str());
            return false;
        }
    } else if ((status.st_mode & S_IWOTH) != 0) {
        wxLogError("IPC Server refuses the socket directory %s: every user may write to it", directory);
        return false;
    }
    // A folder of this user left by an earlier run is removed at the end as
    // well; one that root prepared for another user stays.
    removeSocketDirectory_ = created || status.st_uid == geteuid();
    return true;
}

bool PosixIPCServer::openSocket()
{
    const std::string socketPath = options_.paths.socketPath();
    sockaddr_un address {};
    socklen_t length = 0;
    if (!makeLocalSocketAddress(socketPath, &address, &length)) {
        wxLogError("IPC Server socket path %s is too long for a local socket", socketPath);
        return false;
    }
    if (!prepareSocketDirectory())
        return false;

    listenSocket_ = socket(AF_UNIX, SOCK_STREAM, 0);
    if (listenSocket_ < 0) {
        const int error = errno;
        wxLogError(
            "IPC Server AF_UNIX socket create failed, error %lu (%s)", errorNumber(error), errorText(error));
        return false;
    }
    setCloseOnExec(listenSocket_);
    // The folder is this user's or root's, so whatever is at the path is a
    // socket of an earlier run.
    unlink(socketPath.c_str());
    if (bind(listenSocket_, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        const int error = errno;
        wxLogError(
            "IPC Server bind AF_LOCAL socket failed, error %lu (%s)", errorNumber(error), errorText(error));
        return false;
    }
    boundSocket_ = true;
    // Every user may connect; what each may do is decided per command.
    if (chmod(socketPath.c_str(), kSocketMode) != 0) {
        const int error = errno;
        wxLogError("IPC Server cannot set the mode of %s, error %lu (%s)", socketPath, errorNumber(error),
            errorText(error));
        return false;
    }
    if (listen(listenSocket_, kListenBacklog) != 0) {
        const int error = errno;
        wxLogError(
            "IPC Server listen AF_LOCAL socket failed, error %lu (%s)", errorNumber(error), errorText(error));
        return false;
    }
    return true;
}

void PosixIPCServer::stop()
{
    wxASSERT(wxIsMainThread());
    if (stopped_)
        return;
    stopped_ = true;
    // Unbinds the dispatcher and answers every request in flight, so no
    // thread joined below waits for the main thread.
    IPCServer::stop();
    if (!started_)
        return;

    if (stopPipe_[1] >= 0) {
        const char wake = 1;
        while (write(stopPipe_[1], &wake, 1) < 0 && errno == EINTR) { }
    }
    if (acceptThread_.joinable())
        acceptThread_.join();
    {
        // Clients still sending their request get the end of the stream;
        // a reply already on its way may still go out, bounded by the send
        // time-out. No client is added any more: the accept thread is gone.
        MutexLock lock(clientsMutex_);
        for (Client& client : clients_) {
            if (client.socket >= 0)
                shutdown(client.socket, SHUT_RD);
        }
    }
    if (pipeThread_.joinable())
        pipeThread_.join();
    std::list<Client> clients;
    {
        MutexLock lock(clientsMutex_);
        clients.swap(clients_);
    }
    for (Client& client : clients) {
        if (client.thread.joinable())
            client.thread.join();
    }

    if (listenSocket_ >= 0)
        close(listenSocket_);
    listenSocket_ = -1;
    removeFileSystemObjects();
    for (int& fd : stopPipe_) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

void PosixIPCServer::removeFileSystemObjects()
{
    if (boundSocket_)
        unlink(options_.paths.socketPath().c_str());
    if (removeSocketDirectory_)
        rmdir(options_.paths.socketDirectory.c_str());
    if (createdRequestPipe_)
        unlink(options_.paths.requestPipe.c_str());
    if (createdResponsePipe_)
        unlink(options_.paths.responsePipe.c_str());
    boundSocket_ = removeSocketDirectory_ = createdRequestPipe_ = createdResponsePipe_ = false;
}

bool PosixIPCServer::waitForStop(std::chrono::milliseconds limit) const
{
    pollfd entry { .fd = stopPipe_[0], .events = POLLIN, .revents = 0 };
    const int ready = poll(&entry, 1, static_cast<int>(limit.count()));
    return ready > 0 || stopRequested();
}

// Named pipes -------------------------------------------------------------

void PosixIPCServer::connectionThreadRoutine()
{
    // A reader that goes away before the reply is written must not end the
    // process; the write then fails with EPIPE and is logged.
    sigset_t brokenPipe;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);

    while (!stopRequested() && servePipeRequest()) { }
}

bool PosixIPCServer::servePipeRequest()
{
    std::string line;
    if (!readPipeRequest(&line))
        return false;
    if (line.empty())
        return true;
    const wxString reply = processRequest(decodeRequest(line));
    if (!stopRequested())
        writePipeReply(reply);
    return true;
}

bool PosixIPCServer::readPipeRequest(std::string* line)
{
    // Opened without blocking, so that the stop pipe can end the wait for
    // a writer; the wait itself is the poll below. Closed again before the
    // request is served: the next writer's open then waits until this
    // exchange is over instead of writing into a pipe nobody reads.
    const OwnPipe opened = openOwnPipe(options_.paths.requestPipe, O_RDONLY | O_NONBLOCK);
    if (opened.fd < 0) {
        if (!opened.refused)
            wxLogError("IPC Server failed to open server pipe, error %lu (%s)", errorNumber(opened.error),
                errorText(opened.error));
        return false;
    }
    const Descriptor requestPipe(opened.fd);

    int readError = 0;
    for (;;) {
        pollfd entries[2] = {
            { .fd = requestPipe.get(), .events = POLLIN, .revents = 0 },
            { .fd = stopPipe_[0], .events = POLLIN, .revents = 0 },
        };
        const int ready = poll(entries, 2, static_cast<int>(kWaitSlice.count()));
        if (ready < 0 && errno != EINTR) {
            const int error = errno;
            wxLogError("IPC Server cannot wait on server pipe, error %lu (%s)", errorNumber(error),
                errorText(error));
            return false;
        }
        if (entries[1].revents != 0 || stopRequested())
            return false;
        if (ready <= 0 || entries[0].revents == 0)
            continue;
        char buffer[kPipeLineLimit];
        const ssize_t got = read(requestPipe.get(), buffer, kPipeLineLimit - line->size());
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0) {
            // The writer closed the pipe: what came so far is the line.
            readError = got < 0 ? errno : 0;
            break;
        }
        line->append(buffer, static_cast<std::size_t>(got));
        // The newline stays part of the request; the rest of what the writer
        // sent in this opening is not read.
        const std::size_t newline = line->find('\n');
        if (newline != std::string::npos) {
            line->resize(newline + 1);
            break;
        }
        if (line->size() >= kPipeLineLimit)
            break;
    }
    if (line->empty())
        QV_LOG_LIMITED_INFO("named pipe", "IPC Server fgets failed, error %lu (%s)", errorNumber(readError),
            errorText(readError));
    return true;
}

void PosixIPCServer::writePipeReply(const wxString& reply)
{
    // The writer of the request opens the response pipe once it has written;
    // it gets a while to do so, since an open for writing cannot wait for a
    // reader without blocking the stop.
    auto deadline = std::chrono::steady_clock::now() + options_.responseWait;
    OwnPipe opened;
    for (;;) {
        opened = openOwnPipe(options_.paths.responsePipe, O_WRONLY | O_NONBLOCK);
        if (opened.fd >= 0 || opened.refused)
            break;
        if (opened.error != ENXIO || std::chrono::steady_clock::now() >= deadline) {
            QV_LOG_LIMITED_INFO("named pipe", "IPC Server failed to open client pipe, error %lu (%s)",
                errorNumber(opened.error), errorText(opened.error));
            return;
        }
        if (waitForStop(kResponseOpenRetry))
            return;
    }
    if (opened.fd < 0)
        return;
    const Descriptor responsePipe(opened.fd);

    const wxScopedCharBuffer utf8 = reply.utf8_str();
    const std::size_t expected = utf8.length();
    std::size_t written = 0;
    int writeError = 0;
    deadline = std::chrono::steady_clock::now() + options_.responseWait;
    while (written < expected) {
        const ssize_t count = write(responsePipe.get(), utf8.data() + written, expected - written);
        if (count > 0) {
            written += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && errno != EAGAIN) {
            writeError = errno;
            break;
        }
        // The reader has not taken what fits into the pipe yet.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            writeError = ETIMEDOUT;
            break;
        }
        pollfd entries[2] = {
            { .fd = responsePipe.get(), .events = POLLOUT, .revents = 0 },
            { .fd = stopPipe_[0], .events = POLLIN, .revents = 0 },
        };
        if (poll(entries, 2, static_cast<int>(left.count())) > 0 && entries[1].revents != 0) {
            writeError = ECANCELED;
            break;
        }
    }
    if (written < expected)
        QV_LOG_LIMITED_INFO("named pipe",
            "IPC Server fwrite failed (%d bytes written, %d expected), error %lu (%s)",
            static_cast<int>(written), static_cast<int>(expected), errorNumber(writeError),
            errorText(writeError));
}

// Socket ------------------------------------------------------------------

void PosixIPCServer::afLocalConnectionThreadRoutine()
{
    while (!stopRequested()) {
        pollfd entries[2] = {
            { .fd = listenSocket_, .events = POLLIN, .revents = 0 },
            { .fd = stopPipe_[0], .events = POLLIN, .revents = 0 },
        };
        const int ready = poll(entries, 2, static_cast<int>(kWaitSlice.count()));
        if (entries[1].revents != 0)
            break;
        if (ready <= 0 || entries[0].revents == 0)
            continue;
        const int socket = options_.acceptConnection ? options_.acceptConnection(listenSocket_)
                                                     : accept(listenSocket_, nullptr, nullptr);
        if (socket < 0) {
            const int error = errno;
            if (error == EINTR || error == ECONNABORTED)
                continue;
            noteAcceptFailure(error);
            if (waitForStop(kAcceptRetryPause))
                break;
            continue;
        }
        setCloseOnExec(socket);
        joinFinishedClients();

        const std::optional<PeerCredentials> peer = PeerCredentials::ofSocket(socket);
        Client* client = nullptr;
        {
            MutexLock lock(clientsMutex_);
            if (admit(peer)) {
                client = &clients_.emplace_back();
                client->socket = socket;
                client->peer = peer;
            }
        }
        if (!client) {
            noteRefusal(peer);
            // A short answer that never waits: a client that does not read
            // it loses nothing it could have had.
            const std::size_t length = std::strlen(kTooManyReply);
            (void)!send(socket, kTooManyReply, length, MSG_DONTWAIT | kNoSignal);
            close(socket);
            continue;
        }
        endBursts();
        try {
            client->thread = std::thread(&PosixIPCServer::afSocketHandlerThreadRoutine, this, client);
        } catch (const std::system_error& error) {
            wxLogError("IPC Server cannot serve a client: %s", error.what());
            closeClient(client);
        }
    }
    endBursts();
}

bool PosixIPCServer::admit(const std::optional<PeerCredentials>& peer)
{
    // Root and the user the client runs as could stop the client anyway;
    // they share a budget of their own, which nobody else can use up.
    const auto isOwner = [](const std::optional<PeerCredentials>& who) {
        return who && (who->uid == 0 || who->uid == geteuid());
    };
    // A peer the kernel could not name counts as one more user.
    const auto uidOf = [](const std::optional<PeerCredentials>& who) {
        return who ? static_cast<long long>(who->uid) : -1LL;
    };
    const bool owner = isOwner(peer);
    std::size_t sameBudget = 0;
    std::size_t sameUser = 0;
    for (const Client& client : clients_) {
        if (client.finished || isOwner(client.peer) != owner)
            continue;
        ++sameBudget;
        if (uidOf(client.peer) == uidOf(peer))
            ++sameUser;
    }
    if (sameBudget >= options_.maxClients)
        return false;
    return owner || sameUser < options_.maxClientsPerUser;
}

void PosixIPCServer::noteAcceptFailure(int error)
{
    // With no descriptor left the same failure repeats until one is freed.
    if (acceptFailures_++ == 0)
        QV_LOG_LIMITED_INFO("local socket", "IPC Server accept AF_LOCAL socket failed, error %lu (%s)",
            errorNumber(error), errorText(error));
}

void PosixIPCServer::noteRefusal(const std::optional<PeerCredentials>& peer)
{
    if (refusals_++ == 0)
        QV_LOG_LIMITED_WARNING("local socket",
            "IPC Server refuses a connection of %s: too many local connections are open", userText(peer));
}

void PosixIPCServer::endBursts()
{
    if (acceptFailures_ > 1)
        QV_LOG_LIMITED_INFO("local socket", "IPC Server accept AF_LOCAL socket failed %lu times in a row",
            static_cast<unsigned long>(acceptFailures_));
    if (refusals_ > 1)
        QV_LOG_LIMITED_INFO("local socket", "IPC Server refused %lu connections in a row",
            static_cast<unsigned long>(refusals_));
    acceptFailures_ = 0;
    refusals_ = 0;
}

void PosixIPCServer::joinFinishedClients()
{
    std::list<Client> finished;
    {
        MutexLock lock(clientsMutex_);
        for (auto it = clients_.begin(); it != clients_.end();) {
            const auto next = std::next(it);
            if (it->finished)
                finished.splice(finished.end(), clients_, it);
            it = next;
        }
    }
    for (Client& client : finished) {
        if (client.thread.joinable())
            client.thread.join();
    }
}

void PosixIPCServer::closeClient(Client* client)
{
    // Under the lock, so that stop never shuts down a descriptor number that
    // has been closed and given to someone else.
    MutexLock lock(clientsMutex_);
    if (client->socket >= 0)
        close(client->socket);
    client->socket = -1;
    client->finished = true;
}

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
        wxLogInfo(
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
