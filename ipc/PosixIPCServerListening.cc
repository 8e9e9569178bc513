// The socket's accept thread, its peer checks and the client threads it keeps.

#include "PosixIPCServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <wx/log.h>

#include "LimitedLog.h"
#include "LogFront.h"
#include "LoggedThread.h"
#include "MutexLock.h"
#include "PosixIPCServerSupport.h"

using namespace PosixIPCServerSupport;

namespace {

// After a failed accept, so that a lasting failure (no descriptors left)
// neither spins nor floods the log.
constexpr auto kAcceptRetryPause = std::chrono::milliseconds { 100 };

} // namespace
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
            client->thread = startLoggedThread(&PosixIPCServer::afSocketHandlerThreadRoutine, this, client);
        } catch (const std::system_error& error) {
            QV_LOG_ERROR("IPC Server cannot serve a client: %s", error.what());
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
