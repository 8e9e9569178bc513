#pragma once

#include <chrono>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "IPCPaths.h"
#include "IPCServer.h"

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
    };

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
    };

    void afLocalConnectionThreadRoutine();
    void afSocketHandlerThreadRoutine(Client* client);

    [[nodiscard]] bool openSocket();
    [[nodiscard]] bool prepareSocketDirectory();
    // One pass of the pipe loop; false when the loop must end.
    [[nodiscard]] bool servePipeRequest();
    // The next request line; empty when the writer sent nothing. False when
    // the loop must end.
    [[nodiscard]] bool readPipeRequest(std::string* line);
    void writePipeReply(const wxString& reply);
    void joinFinishedClients();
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

    std::mutex clientsMutex_;
    std::list<Client> clients_; // guarded by clientsMutex_
};
