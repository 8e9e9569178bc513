#include "RequestThread.h"

#include "IPCServer.h"

RequestThread::RequestThread(IPCServer& server, const wxString& request)
    : thread_([this, &server, request] {
        reply_ = server.processRequest(request);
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
