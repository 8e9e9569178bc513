#include "PosixIPCServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <wx/log.h>
#include <wx/thread.h> // for wxIsMainThread

#include "Descriptor.h"
#include "LogFront.h"
#include "LoggedThread.h"
#include "MutexLock.h"
#include "PosixIPCServerSupport.h"

using namespace PosixIPCServerSupport;

namespace {

// Room for a burst of scripts connecting at once; the accept thread takes
// them, or turns them away, as fast as they come.
constexpr int kListenBacklog = SOMAXCONN;

constexpr mode_t kPipeMode = 0666;
constexpr mode_t kSocketMode = 0666;
constexpr mode_t kSocketDirectoryMode = 0755;

// Creates the named pipe afresh with mode 0666; a pipe of an earlier run is
// replaced. mknodMessage names the pipe in the log.
bool createPipe(const std::string& path, const char* mknodMessage)
{
    struct stat status { };
    if (lstat(path.c_str(), &status) == 0) {
        if (S_ISLNK(status.st_mode)) {
            QV_LOG_ERROR("IPC Server refuses %s: it is a symbolic link", path);
            return false;
        }
        // Whatever cannot be removed is judged below, once it is opened.
        unlink(path.c_str());
    }
    if (mkfifo(path.c_str(), kPipeMode) != 0 && errno != EEXIST) {
        const int error = errno;
        QV_LOG_ERROR(mknodMessage, path, errorNumber(error), errorText(error));
        return false;
    }
    // Reading without blocking opens a pipe that has no writer yet.
    const OwnPipe pipe = openOwnPipe(path, O_RDONLY | O_NONBLOCK);
    if (pipe.fd < 0) {
        if (!pipe.refused)
            QV_LOG_ERROR("IPC Server cannot open %s, error %lu (%s)", path, errorNumber(pipe.error),
                errorText(pipe.error));
        return false;
    }
    const Descriptor guard(pipe.fd);
    // The file-creation mask took bits from the mode given to mkfifo; every
    // user must be able to write requests and read replies.
    if (fchmod(pipe.fd, kPipeMode) != 0) {
        const int error = errno;
        QV_LOG_ERROR("IPC Server cannot set the mode of %s, error %lu (%s)", path, errorNumber(error),
            errorText(error));
        unlink(path.c_str());
        return false;
    }
    return true;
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
        QV_LOG_ERROR("IPC Server started twice");
        return false;
    }
    if (pipe(stopPipe_) != 0) {
        const int error = errno;
        QV_LOG_ERROR(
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
        QV_LOG_WARNING("IPC Server runs without the named pipes %s and %s; the socket serves alone",
            options_.paths.requestPipe, options_.paths.responsePipe);
    if (!openSocket()) {
        stop();
        return false;
    }

    try {
        if (pipes)
            pipeThread_ = startLoggedThread(&PosixIPCServer::connectionThreadRoutine, this);
        acceptThread_ = startLoggedThread(&PosixIPCServer::afLocalConnectionThreadRoutine, this);
    } catch (const std::system_error& error) {
        QV_LOG_ERROR("IPC Server cannot start its threads: %s", error.what());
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
            QV_LOG_ERROR("IPC Server cannot check the socket directory %s, error %lu (%s)", directory,
                errorNumber(error), errorText(error));
            return false;
        }
        if (mkdir(directory.c_str(), kSocketDirectoryMode) == 0) {
            created = true;
        } else if (errno != EEXIST) {
            const int mkdirError = errno;
            QV_LOG_ERROR("IPC Server cannot create the socket directory %s, error %lu (%s)", directory,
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
            QV_LOG_ERROR(
                "IPC Server refuses the socket directory %s: it is not a directory but a link or a file",
                directory);
        else
            QV_LOG_ERROR("IPC Server cannot open the socket directory %s, error %lu (%s)", directory,
                errorNumber(error), errorText(error));
        return false;
    }
    if (fstat(folder.get(), &status) != 0) {
        const int error = errno;
        QV_LOG_ERROR("IPC Server cannot check the socket directory %s, error %lu (%s)", directory,
            errorNumber(error), errorText(error));
        return false;
    }
    // Whoever may write to the folder may replace the socket in it and
    // answer in the client's name.
    if (status.st_uid != geteuid() && status.st_uid != 0) {
        QV_LOG_ERROR("IPC Server refuses the socket directory %s: it belongs to user %lu", directory,
            static_cast<unsigned long>(status.st_uid));
        return false;
    }
    if (created) {
        if (fchmod(folder.get(), kSocketDirectoryMode) != 0) {
            const int error = errno;
            QV_LOG_ERROR("IPC Server cannot set the mode of the socket directory %s, error %lu (%s)",
                directory, errorNumber(error), errorText(error));
            rmdir(directory.c_str());
            return false;
        }
    } else if ((status.st_mode & S_IWOTH) != 0) {
        QV_LOG_ERROR("IPC Server refuses the socket directory %s: every user may write to it", directory);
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
        QV_LOG_ERROR("IPC Server socket path %s is too long for a local socket", socketPath);
        return false;
    }
    if (!prepareSocketDirectory())
        return false;

    listenSocket_ = socket(AF_UNIX, SOCK_STREAM, 0);
    if (listenSocket_ < 0) {
        const int error = errno;
        QV_LOG_ERROR(
            "IPC Server AF_UNIX socket create failed, error %lu (%s)", errorNumber(error), errorText(error));
        return false;
    }
    setCloseOnExec(listenSocket_);
    // The folder is this user's or root's, so whatever is at the path is a
    // socket of an earlier run.
    unlink(socketPath.c_str());
    if (bind(listenSocket_, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        const int error = errno;
        QV_LOG_ERROR(
            "IPC Server bind AF_LOCAL socket failed, error %lu (%s)", errorNumber(error), errorText(error));
        return false;
    }
    boundSocket_ = true;
    // Every user may connect; what each may do is decided per command.
    if (chmod(socketPath.c_str(), kSocketMode) != 0) {
        const int error = errno;
        QV_LOG_ERROR("IPC Server cannot set the mode of %s, error %lu (%s)", socketPath, errorNumber(error),
            errorText(error));
        return false;
    }
    if (listen(listenSocket_, kListenBacklog) != 0) {
        const int error = errno;
        QV_LOG_ERROR(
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
