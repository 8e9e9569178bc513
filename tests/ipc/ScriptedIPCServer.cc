/*
 * Counts each dispatched request and notes its thread, then answers from the script or, when that
 * is empty, from PosixIPCServer.
 */
#include "ScriptedIPCServer.h"

#include <wx/thread.h> // for wxIsMainThread

ScriptedIPCServer::ScriptedIPCServer(Application* application, Options options, Script script)
    : PosixIPCServer(application, false, std::move(options))
    , script_(std::move(script))
{
}

wxString ScriptedIPCServer::dispatchRequest(const wxString& request, SyncClass& sync)
{
    ++dispatched_;
    // Once false, it stays false.
    allOnMainThread_ = allOnMainThread_ && wxIsMainThread();
    return script_ ? script_(request, sync) : PosixIPCServer::dispatchRequest(request, sync);
}
