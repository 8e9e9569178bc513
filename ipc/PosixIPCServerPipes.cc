// The named pipes: one request a line, its reply written back through the second pipe.

#include "PosixIPCServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <wx/log.h>

#include "Descriptor.h"
#include "LimitedLog.h"
#include "LogFront.h"
#include "PosixIPCServerSupport.h"

using namespace PosixIPCServerSupport;

namespace {

// A pipe request is one line of at most this many bytes.
constexpr std::size_t kPipeLineLimit = 1023;
// Between two tries to open the response pipe while its reader has not
// opened it yet; a shell client opens it right after writing its request.
constexpr auto kResponseOpenRetry = std::chrono::milliseconds { 5 };

} // namespace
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
            QV_LOG_ERROR("IPC Server failed to open server pipe, error %lu (%s)", errorNumber(opened.error),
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
            QV_LOG_ERROR("IPC Server cannot wait on server pipe, error %lu (%s)", errorNumber(error),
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
