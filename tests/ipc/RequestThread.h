#pragma once

#include <atomic>
#include <optional>
#include <thread>

#include <wx/string.h>

#include "PeerCredentials.h"

class IPCServer;

// One request handed to the server from a thread of its own, as a serving
// thread of the transport does. The test pumps the main loop until done().
class RequestThread {
public:
    // peer: who sends it; nothing, as for the named pipes.
    RequestThread(IPCServer& server, const wxString& request,
        const std::optional<PeerCredentials>& peer = std::nullopt);
    // Joins; the server must have answered (its stop answers everything).
    ~RequestThread();

    RequestThread(const RequestThread&) = delete;
    RequestThread& operator=(const RequestThread&) = delete;

    [[nodiscard]] bool done() const { return done_.load(); }
    // Once done.
    [[nodiscard]] std::string reply() const;

private:
    wxString reply_; // written before done_ is set
    std::atomic<bool> done_ { false };
    std::thread thread_;
};
