#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <thread>

#include "IPCPaths.h"
#include "IPCServer.h"
#include "Mutex.h"
#include "PeerCredentials.h"
#include "ThreadAnnotations.h"

// The local interface over a UNIX stream socket and a pair of named pipes.
//
// Socket: a client connects, sends the request text ended by one 0x04 byte
// and reads the reply until the server closes the connection. Each accepted
// connection is served on a thread of its own, which knows from the kernel
// who the client is. Pipes: a writer puts one request line into the request
// pipe, then reads the reply from the response pipe; one exchange at a time,
// and with no credentials, so a pipe request is never privileged.
//
// Every object is created with an explicit mode, whatever the process's
// file-creation mask: the pipes and the socket 0666, the socket's folder
// 0755. The places are in a folder every user can write to, so a link at
// one of them, a socket folder that another user owns or everyone may
// write to, and a pipe of another user are refused rather than used.
//
// A socket client is held to a time limit for sending its request and to a
// size limit for it, and only so many clients are served at once, in all
// and per user: a user who opens connections and sends nothing, or sends
// without end, must not take the descriptors, threads and memory the
// client needs for its servers.
//
// Threads: the pipe thread, the accept thread and one per client
// connection. stop ends and joins them all: a stop pipe wakes the first
// two, and the clients' sockets are shut for reading.
class PosixIPCServer : public IPCServer {
public:
    struct Options {
        IPCPaths paths;
        // How long a request waits for a server's answer ("USE").
        std::chrono::milliseconds listenWindow = kListenWindow;
        // How long the pipe thread waits for the writer of a request to open
        // the response pipe, and then for the reply to go out.
        std::chrono::milliseconds responseWait { 5000 };
        // How long a socket reply may take to go out to a client that does
        // not read it.
        std::chrono::milliseconds replySendTimeout { 10000 };
        // How long a client may take from its connect to the end of its
        // request; a script sends it at once.
        std::chrono::milliseconds requestTimeout { 10000 };
        // Clients of other users served at once, in all and per user. Root
        // and the user the client runs as have a budget of maxClients of
        // their own, so that a crowd of other users cannot lock the owner
        // out; at most twice maxClients are served at once.
        std::size_t maxClients = 64;
        std::size_t maxClientsPerUser = 16;
        // Whether start fails when the pipes cannot be set up safely. The
        // service of root, whose socket nobody can take, goes on without
        // them rather than let a link planted in "/tmp" keep it down.
        bool pipesRequired = true;
        // Takes the next connection off the listening socket, as accept
        // does (errno set on failure); tests make it fail for a while.
        std::function<int(int listenSocket)> acceptConnection;
    };

    // The longest socket request taken; a longer one is answered with an
    // error and the connection closed. Real requests are a line or two.
    static constexpr std::size_t kMaxRequestBytes = 1024 * 1024;
    static constexpr const char* kTooLongReply = "ERROR: Request longer than 1048576 bytes";
    static constexpr const char* kTooManyReply = "ERROR: Too many local connections, try again later";

    // Main thread. Binds the bus handlers; opens nothing yet.
    PosixIPCServer(Application* application, bool serviceMode, Options options);
    PosixIPCServer(Application* application, bool serviceMode);
    // Stops the server if its owner has not.
    ~PosixIPCServer() override;

    PosixIPCServer(const PosixIPCServer&) = delete;
    PosixIPCServer& operator=(const PosixIPCServer&) = delete;
    PosixIPCServer(PosixIPCServer&&) = delete;
    PosixIPCServer& operator=(PosixIPCServer&&) = delete;

    // Creates the pipes and the socket and starts the threads. False, with
    // the reason logged and nothing left behind, when any of them cannot be
    // set up safely.
    [[nodiscard]] bool start() override;
    // Ends every thread, answers what is in flight and removes the pipes,
    // the socket and its folder.
    void stop() override;
    void connectionThreadRoutine() override;

    [[nodiscard]] const IPCPaths& paths() const { return options_.paths; }

private:
    struct Client {
        std::thread thread;
        int socket = -1; // guarded by clientsMutex_; -1 once closed
        bool finished = false; // guarded by clientsMutex_
        // Who connected, as the kernel says; set before the thread starts.
        std::optional<PeerCredentials> peer;
    };

    void afLocalConnectionThreadRoutine();
    void afSocketHandlerThreadRoutine(Client* client);

    [[nodiscard]] bool openSocket();
    // Creates both pipes; false, with nothing left behind, when either
    // cannot be created safely.
    [[nodiscard]] bool createPipes();
    [[nodiscard]] bool prepareSocketDirectory();
    // One pass of the pipe loop; false when the loop must end.
    [[nodiscard]] bool servePipeRequest();
    // The next request line; empty when the writer sent nothing. False when
    // the loop must end.
    [[nodiscard]] bool readPipeRequest(std::string* line);
    void writePipeReply(const wxString& reply);
    void joinFinishedClients();
    // Whether one more client of peer may be served now; counts it in when
    // it may. The accept thread only.
    [[nodiscard]] bool admit(const std::optional<PeerCredentials>& peer) QV_REQUIRES(clientsMutex_);
    // Accept thread: failures and refusals come in bursts, and each burst
    // is logged once, with its count when it ends.
    void noteAcceptFailure(int error);
    void noteRefusal(const std::optional<PeerCredentials>& peer);
    void endBursts();
    void closeClient(Client* client);
    // Waits up to limit for the stop; true once it is requested.
    [[nodiscard]] bool waitForStop(std::chrono::milliseconds limit) const;
    void removeFileSystemObjects();

    const Options options_;
    bool started_ = false;
    bool stopped_ = false;
    // What this server put into the file system, and removes again.
    bool createdRequestPipe_ = false;
    bool createdResponsePipe_ = false;
    bool boundSocket_ = false;
    bool removeSocketDirectory_ = false;
    int listenSocket_ = -1;
    // Written once by stop; every thread polls the read end.
    int stopPipe_[2] = { -1, -1 };
    std::thread acceptThread_;

    Mutex clientsMutex_;
    std::list<Client> clients_ QV_GUARDED_BY(clientsMutex_);

    // The accept thread's alone.
    std::size_t acceptFailures_ = 0;
    std::size_t refusals_ = 0;
};
