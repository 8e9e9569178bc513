/*
 * Runs one processRequest call on its own thread and hands the reply over through done_.
 */
#include "RequestThread.h"

#include "IPCServer.h"

RequestThread::RequestThread(IPCServer& server, const wxString& request, const std::optional<PeerCredentials>& peer)
    : thread_([this, &server, request, peer] {
        reply_ = server.processRequest(request, peer);
        // Set last: reply() reads reply_ only after it sees this flag.
        done_ = true;
    })
{
}

RequestThread::~RequestThread()
{
    thread_.join();
}

std::string RequestThread::reply() const
{
    return done_ ? reply_.utf8_string() : std::string("<still waiting>");
}
