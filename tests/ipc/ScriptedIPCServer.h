#pragma once

#include <functional>

#include <wx/string.h>

#include "PosixIPCServer.h"
#include "SyncClass.h"

// The real server with a stand-in for the command dispatcher: a script
// decides each reply (and may register waiters, as "USE" does), or, without
// one, the server's own dispatch entry point answers. Counts the requests
// that reached the dispatcher and whether each came on the main thread.
class ScriptedIPCServer : public PosixIPCServer {
public:
    using Script = std::function<wxString(const wxString& request, SyncClass& sync)>;

    ScriptedIPCServer(Application* application, Options options, Script script = {});

    // Main thread.
    [[nodiscard]] int dispatched() const { return dispatched_; }
    [[nodiscard]] bool allOnMainThread() const { return allOnMainThread_; }

protected:
    wxString dispatchRequest(const wxString& request, SyncClass& sync) override;

private:
    Script script_;
    int dispatched_ = 0;
    bool allOnMainThread_ = true;
};
